// The built library file: its four exports, its run-time dependencies, and the
// banners that loading and unloading write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "HostHarness.h"
#include "LogFile.h"

namespace {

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

struct Symbol {
    uint64_t address;  // 0 for an undefined one
    char kind;
    std::string name;
};

// The library's symbols as nm lists them with `options`.
std::vector<Symbol> symbols(const std::string& options) {
    std::vector<Symbol> out;
    std::istringstream in(run("nm " + options + " " + ADDIN_LIBRARY_PATH));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string word; fields >> word;) f.push_back(word);
        if (f.size() < 2) continue;
        uint64_t address = f.size() >= 3 ? std::stoull(f[0], nullptr, 16) : 0;
        out.push_back({address, f[f.size() - 2][0], f.back()});
    }
    return out;
}

// ">>>>>>>>>>>>>>library loaded, ver:2.64, date : Mmm dd yyyy hh:mm:ss-----------",
// the day right-aligned in two places.
bool isLoadBanner(const std::string& line) {
    const std::string head = std::string(14, '>') + "library loaded, ver:2.64, date : ";
    const std::string tail(11, '-');
    if (line.size() != head.size() + 20 + tail.size()) return false;
    if (line.compare(0, head.size(), head) != 0 || line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string stamp = line.substr(head.size(), 20);  // "Jan  4 2025 09:05:01"
    const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
    size_t month = months.find(stamp.substr(0, 3));
    if (month == std::string::npos || month % 3 != 0) return false;
    auto digit = [&](size_t i) { return stamp[i] >= '0' && stamp[i] <= '9'; };
    bool day = stamp[4] == ' ' ? stamp[5] >= '1' && stamp[5] <= '9' : stamp[4] >= '1' && stamp[4] <= '3' && digit(5);
    return stamp[3] == ' ' && day && stamp[6] == ' ' && digit(7) && digit(8) && digit(9) && digit(10) &&
           stamp[11] == ' ' && digit(12) && digit(13) && stamp[14] == ':' && digit(15) && digit(16) &&
           stamp[17] == ':' && digit(18) && digit(19);
}

TEST(LibraryFile, ExportsExactlyTheFourEntryPoints) {
#ifdef ADDIN_SANITIZED
    GTEST_SKIP() << "the sanitizer runtime adds its own symbols";
#endif
    std::set<std::string> names;
    for (const Symbol& symbol : symbols("-D --defined-only")) names.insert(symbol.name);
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

// The library's initialisers in the order the loader runs them, by symbol name.
std::vector<std::string> initialisers() {
    std::map<uint64_t, std::string> names;
    for (const Symbol& symbol : symbols(""))
        if (symbol.kind == 't' || symbol.kind == 'T') names[symbol.address] = symbol.name;
    std::string line;
    // "  0x000317b8 905e0000 00000000 f05c0000 00000000 .^......": bytes in file
    // order, little-endian entries of the target's pointer size.
    std::string bytes;
    std::istringstream dump(run(std::string("readelf -x .init_array ") + ADDIN_LIBRARY_PATH));
    while (std::getline(dump, line)) {
        size_t offset = line.find("0x");
        if (offset == std::string::npos || line.find_first_not_of(' ') != offset) continue;
        size_t words = line.find(' ', offset);
        if (words == std::string::npos) continue;
        // Four words of eight digits take 35 columns; the text column follows them.
        std::istringstream fields(line.substr(words + 1, 35));
        std::string word;
        while (fields >> word && word.size() == 8)
            for (size_t b = 0; b < 8; b += 2) bytes += static_cast<char>(std::stoul(word.substr(b, 2), nullptr, 16));
    }
    std::vector<std::string> order;
    for (size_t at = 0; at + sizeof(void*) <= bytes.size(); at += sizeof(void*)) {
        uint64_t entry = 0;
        for (size_t b = 0; b < sizeof(void*); ++b) entry |= uint64_t(static_cast<unsigned char>(bytes[at + b])) << (8 * b);
        auto it = names.find(entry);
        order.push_back(it != names.end() ? it->second : "?");
    }
    return order;
}

TEST(LibraryFile, LoadHookRunsAfterEveryOtherInitialiser) {
    std::vector<std::string> order = initialisers();
    ASSERT_GE(order.size(), 2u) << "no initialiser table read";
    std::string all;
    for (const std::string& name : order) all += name + " ";
    EXPECT_EQ(order.back(), "_GLOBAL__sub_I_dllmain.cpp") << all;
    // The statically linked runtime's emergency exception pool is set up before it.
    EXPECT_NE(all.find("_GLOBAL__sub_I_eh_alloc.cc"), std::string::npos) << all;
}

// The 32-bit library works with 64-bit file offsets and 64-bit time: no entry of the
// C library that fails past 2 GiB or after January 2038.
TEST(LibraryFile, UsesTheLargeFileAndTime64Entries) {
#if defined(__x86_64__)
    GTEST_SKIP() << "offsets and time are 64 bits wide on x86-64 anyway";
#else
    std::set<std::string> imported;
    for (const Symbol& symbol : symbols("-D --undefined-only"))
        imported.insert(symbol.name.substr(0, symbol.name.find('@')));  // without its version
    for (const char* narrow : {"open", "fstat", "ftruncate", "fcntl", "time", "clock_gettime", "localtime_r"})
        EXPECT_EQ(imported.count(narrow), 0u) << narrow;
    for (const char* wide : {"open64", "__fstat64_time64", "ftruncate64", "__fcntl_time64", "__clock_gettime64", "__time64",
                             "__localtime64_r"})
        EXPECT_EQ(imported.count(wide), 1u) << wide;
#endif
}

// A log left far past the limit, beyond what a 32-bit offset can hold, is still
// emptied by the next line.
TEST(LibraryFile, LogPastTwoGibibytesIsEmptied) {
    const off_t kThreeGiB = off_t(3) << 30;
    {
        int fd = ::open(logfile::kPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, kThreeGiB), 0);  // sparse: costs nothing on tmpfs
        ::close(fd);
    }
    AddInLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    struct stat st;
    ASSERT_EQ(stat(logfile::kPath, &st), 0);
    EXPECT_LT(st.st_size, 4096);
    std::vector<std::string> lines = logfile::bodies();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(isLoadBanner(lines[0])) << lines[0];
}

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
    EXPECT_EQ(lines[0], lines[2]);  // fixed at build time
}

}  // namespace
