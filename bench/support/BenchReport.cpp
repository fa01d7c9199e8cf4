#include "BenchReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> bytesPerSecond;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) bytesPerSecond[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int runBenchmarksWithRatios(int argc, char** argv, const std::vector<RatioRow>& rows) {
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-44s %10s %10s %8s %8s\n", "comparison", "ours MB/s", "best MB/s", "ratio", "target");
    for (const RatioRow& row : rows) {
        auto ours = reporter.bytesPerSecond.find(row.ours);
        if (ours == reporter.bytesPerSecond.end()) continue;
        double best = 0;
        for (const std::string& name : row.against) {
            auto it = reporter.bytesPerSecond.find(name);
            if (it != reporter.bytesPerSecond.end() && it->second > best) best = it->second;
        }
        if (best <= 0) continue;
        double ratio = ours->second / best;
        std::printf("%-44s %10.0f %10.0f %8.2f %7.2fx %s\n", row.label.c_str(), ours->second / 1e6, best / 1e6, ratio,
                    row.target, ratio >= row.target ? "ok" : "BELOW TARGET");
    }
    benchmark::Shutdown();
    return 0;
}
