// Generated table texts for benchmarks: CSV rows of barcodes, quantities and
// product names (about 40% Cyrillic), or pure ASCII.
#pragma once

#include <cstddef>
#include <string>

std::string makeTableText(size_t bytes);
std::string makeAsciiText(size_t bytes);
