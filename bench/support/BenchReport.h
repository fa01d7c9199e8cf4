// Runs the registered benchmarks and prints ratios between named runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

// What the rows compare: bytes per second (throughput, higher is better) or real
// time per iteration (latency, lower is better).
enum class Measure { Throughput, Latency };

struct RatioRow {
    std::string label;
    std::string ours;                   // benchmark name of our implementation
    std::vector<std::string> against;   // compared with the fastest of these
    std::optional<double> target;       // wanted ratio ours / fastest: at least for throughput,
                                        // at most for latency; none: the ratio is only shown
};

int runBenchmarksWithRatios(int argc, char** argv, const std::vector<RatioRow>& rows,
                            Measure measure = Measure::Throughput);
