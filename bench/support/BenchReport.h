// Runs the registered benchmarks and prints throughput ratios between named runs.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct RatioRow {
    std::string label;
    std::string ours;                   // benchmark name of our implementation
    std::vector<std::string> against;   // compared with the fastest of these
    double target;                      // wanted ratio (ours / fastest of `against`)
};

// Bytes per second of every finished run, by benchmark name.
int runBenchmarksWithRatios(int argc, char** argv, const std::vector<RatioRow>& rows);
