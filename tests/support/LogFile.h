// Reading the add-in's log file in tests (each isolated test has its own /tmp).
#pragma once

#include <string>
#include <vector>

namespace logfile {

const char* const kPath = "/tmp/1C_qv.log";

void clear();
// Every line of the file, without stamps: the text after the first TAB.
std::vector<std::string> bodies();
// Lines written since `mark` (a count returned by bodies().size()).
std::vector<std::string> since(size_t mark);
// True when `lines` holds `expected` as a subsequence, in order.
bool containsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected);
std::string join(const std::vector<std::string>& lines);

}  // namespace logfile
