/*
 * Reads the add-in's log. bodies keeps each line's text after its first TAB, and since drops the
 * first `mark` of those lines.
 */
#include "LogFile.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace logfile {

void clear() { unlink(kPath); }

std::vector<std::string> bodies() {
    std::ifstream in(kPath, std::ios::binary);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        size_t tab = line.find('\t');
        out.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return out;
}

std::vector<std::string> since(size_t mark) {
    std::vector<std::string> all = bodies();
    // A mark at or past the end, as after clear, gives no lines.
    if (mark >= all.size()) return {};
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
}

bool containsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    size_t next = 0;
    for (const std::string& l : lines) {
        // Greedy match: lines A, X, B hold expected A, B; lines B, A do not.
        if (next < expected.size() && l == expected[next]) ++next;
    }
    return next == expected.size();
}

std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += "  | " + l + "\n";
    return s;
}

}  // namespace logfile
