// The built library file: its four exports, its run-time dependencies, and the
// banners that loading and unloading write.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "HostHarness.h"
#include "LogFile.h"

namespace {

// Runs a shell command and returns all it wrote to standard output; if the pipe cannot be opened
// the text is empty, which the tests below see as no symbols or no dependencies.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// ">>>>>>>>>>>>>>library loaded, ver:2.64, date : Mmm dd yyyy hh:mm:ss-----------",
// the day right-aligned in two places.
bool isLoadBanner(const std::string& line) {
    // The line must be exactly head, a 20-character stamp and 11 dashes; any other length fails
    // before the characters are looked at.
    const std::string head = std::string(14, '>') + "library loaded, ver:2.64, date : ";
    const std::string tail(11, '-');
    if (line.size() != head.size() + 20 + tail.size()) return false;
    if (line.compare(0, head.size(), head) != 0 || line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string stamp = line.substr(head.size(), 20);  // "Jan  4 2025 09:05:01"
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // A month must match at a multiple of three: "anF" is found at offset 1 and is rejected.
    size_t month = months.find(stamp.substr(0, 3));
    if (month == std::string::npos || month % 3 != 0) return false;
    auto digit = [&](size_t i) { return stamp[i] >= '0' && stamp[i] <= '9'; };
    // A single-digit day is a space then 1 to 9 (" 4"); otherwise the first digit is 1 to 3
    // followed by any digit ("31"), so "40" fails.
    bool day = stamp[4] == ' ' ? stamp[5] >= '1' && stamp[5] <= '9' : stamp[4] >= '1' && stamp[4] <= '3' && digit(5);
    return stamp[3] == ' ' && day && stamp[6] == ' ' && digit(7) && digit(8) && digit(9) && digit(10) &&
           stamp[11] == ' ' && digit(12) && digit(13) && stamp[14] == ':' && digit(15) && digit(16) &&
           stamp[17] == ':' && digit(18) && digit(19);
}

TEST(LibraryFile, ExportsExactlyTheFourEntryPoints) {
#ifdef ADDIN_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime adds its own symbols";
#endif
    // With --defined-only, imported symbols are left out; the name is the third field, and a line
    // with fewer fields adds nothing.
    std::istringstream in(run(std::string("nm -D --defined-only ") + ADDIN_LIBRARY_PATH));
    std::set<std::string> names;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string address, kind, name;
        if (fields >> address >> kind >> name) names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"DestroyObject", "GetClassNames", "GetClassObject",
                                            "SetPlatformCapabilities"}));
}

TEST(LibraryFile, NeedsOnlyTheCLibraryAndTheLoader) {
#ifdef ADDIN_SANITIZED
    GTEST_SKIP() << "the sanitized build needs its runtime";
#endif
    std::istringstream in(run(std::string("readelf -d ") + ADDIN_LIBRARY_PATH));
    std::set<std::string> needed;
    std::string line;
    while (std::getline(in, line)) {
        size_t open = line.find('[');
        size_t close = line.rfind(']');
        // Only "(NEEDED)" entries count, and the library name is the text between the first '['
        // and the last ']'.
        if (line.find("(NEEDED)") != std::string::npos && open != std::string::npos && close > open)
            needed.insert(line.substr(open + 1, close - open - 1));
    }
#if defined(__x86_64__)
    const char* loader = "ld-linux-x86-64.so.2";
#else
    const char* loader = "ld-linux.so.2";
#endif
    EXPECT_EQ(needed, (std::set<std::string>{"libc.so.6", loader}));
}

// Each load writes one line and each unload another, so the log grows 1, 2, then 3, 4; even
// positions hold load banners and odd ones unload banners.
TEST(LibraryFile, LoadAndUnloadWriteTheTwoBanners) {
    logfile::clear();
    for (int round = 1; round <= 2; ++round) {
        AddInLibrary library;
        ASSERT_TRUE(library.loaded()) << library.error();
        ASSERT_EQ(logfile::bodies().size(), 2u * round - 1);
        library.unload();
        ASSERT_EQ(logfile::bodies().size(), 2u * round);
    }
    std::vector<std::string> lines = logfile::bodies();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i % 2 == 0)
            EXPECT_TRUE(isLoadBanner(lines[i])) << lines[i];
        else
            EXPECT_EQ(lines[i], "<<<<<<<<<<<<<library unloaded-----------");
    }
    // Both loads log the same banner, because the stamp is fixed when the library is built and not
    // when it is loaded.
    EXPECT_EQ(lines[0], lines[2]);  // fixed at build time
}

}  // namespace
