/*
 * Runs every registered benchmark through a console reporter that also keeps, by benchmark name,
 * each run's byte rate and real time per iteration, then prints one line per ratio row comparing
 * our run with the best of its rivals. A row is left out when its own run or every rival is
 * missing, failed or measured zero.
 */
#include "BenchReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

struct Figures {
    double bytesPerSecond = 0;      // 0: the run set no byte count
    double secondsPerIteration = 0;
};

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, Figures> figures;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // Only runs that measured something are kept; a name run again overwrites the earlier
            // figures.
            if (r.error_occurred || r.iterations == 0) continue;  // nothing measured
            Figures f;
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) f.bytesPerSecond = it->second;
            // Real time, not CPU time, so the latency rows include time spent waiting on sockets.
            f.secondsPerIteration = r.real_accumulated_time / double(r.iterations);
            figures[r.benchmark_name()] = f;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int runBenchmarksWithRatios(int argc, char** argv, const std::vector<RatioRow>& rows, Measure measure) {
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool latency = measure == Measure::Latency;
    // In the unit the column shows; "µ" takes two bytes, hence the wider fields.
    auto value = [&](const Figures& f) { return latency ? f.secondsPerIteration * 1e6 : f.bytesPerSecond / 1e6; };
    if (latency)
        std::printf("\n%-44s %11s %11s %8s %8s\n", "comparison", "ours µs", "best µs", "ratio", "target");
    else
        std::printf("\n%-44s %10s %10s %8s %8s\n", "comparison", "ours MB/s", "best MB/s", "ratio", "target");
    for (const RatioRow& row : rows) {
        auto ours = reporter.figures.find(row.ours);
        // A row with no usable figure of its own prints nothing rather than a ratio against zero.
        if (ours == reporter.figures.end() || value(ours->second) <= 0) continue;
        double best = 0;
        for (const std::string& name : row.against) {
            auto it = reporter.figures.find(name);
            if (it == reporter.figures.end() || value(it->second) <= 0) continue;
            double v = value(it->second);
            // The best rival is the highest rate for throughput and the lowest time for latency.
            if (best <= 0 || (latency ? v < best : v > best)) best = v;
        }
        if (best <= 0) continue;
        // For example, ours at 900 MB/s against a best of 750 MB/s gives 1.20, which meets a
        // throughput target of 1.2; ours at 30 µs against 20 µs gives 1.50, within a latency
        // target of 2.0.
        double ratio = value(ours->second) / best;
        // Microseconds show one decimal and MB/s none.
        std::printf("%-44s %10.*f %10.*f %8.2f", row.label.c_str(), latency ? 1 : 0, value(ours->second),
                    latency ? 1 : 0, best, ratio);
        if (row.target) {
            bool met = latency ? ratio <= *row.target : ratio >= *row.target;
            std::printf(" %s%5.2fx %s", latency ? "<=" : ">=", *row.target,
                        met ? "ok" : latency ? "ABOVE TARGET" : "BELOW TARGET");
        }
        std::printf("\n");
    }
    benchmark::Shutdown();
    return 0;
}
