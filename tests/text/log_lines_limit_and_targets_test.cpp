// The log file: line format, argument kinds, the size limit, and a planted link,
// FIFO or device.
// Runs in its own mount namespace, so /tmp is private.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogToFile.h"

namespace {

const char* const kLog = "/tmp/1C_qv.log";

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::stringstream ss(readFile(kLog));
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    return lines;
}

// The text of a line after its stamp and TAB.
std::string body(const std::string& line) {
    size_t tab = line.find('\t');
    return tab == std::string::npos ? std::string("<no tab>") : line.substr(tab + 1);
}

class LogToFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        unlink(kLog);
        rmdir(kLog);
    }
};

}  // namespace

TEST_F(LogToFileTest, PathAndStamp) {
    EXPECT_EQ(LogToFile::getPath(), "/tmp/1C_qv.log");
    EXPECT_TRUE(std::regex_match(LogToFile::getCurrentDateTime("now"),
                                 std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    EXPECT_TRUE(std::regex_match(LogToFile::getCurrentDateTime("date"), std::regex(R"(\d{4}-\d\d-\d\d)")));
}

TEST_F(LogToFileTest, FirstLineCreatesTheFileInTheLineFormat) {
    LogToFile::log("hello", ", ", "world");
    std::string content = readFile(kLog);
    EXPECT_TRUE(std::regex_match(content, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\thello, world\n)")))
        << content;
    LogToFile::log("second");
    ASSERT_EQ(logLines().size(), 2u);
    EXPECT_EQ(body(logLines()[1]), "second");
}

TEST_F(LogToFileTest, ArgumentKinds) {
    U16String cyrillic("\xD0\x9D\xD0\xB5\xD1\x82");
    U16String withZero("a\0b", 3);
    U16String invalid;
    invalid.str = std::u16string({0xDC00});
    void* some = reinterpret_cast<void*>(static_cast<uintptr_t>(0xABCDEF0));
    LogToFile::log(-1);
    LogToFile::log(4294967295u);
    LogToFile::log(-5L, ",", 7UL);
    LogToFile::log(static_cast<AppCapabilities>(-3));
    LogToFile::log(static_cast<void*>(nullptr), "|", nullptr);
    LogToFile::log(some, "|", static_cast<const void*>(some), "|", reinterpret_cast<void**>(some), "|",
                   reinterpret_cast<unsigned char**>(some), "|", reinterpret_cast<unsigned int*>(some));
    LogToFile::log("before", static_cast<const char*>(nullptr), "after");
    LogToFile::log(std::string("a\0b", 3));
    LogToFile::log(cyrillic);
    LogToFile::log(withZero, "|");
    LogToFile::log("x", invalid, "y");
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(body(lines[0]), "-1");
    EXPECT_EQ(body(lines[1]), "4294967295");
    EXPECT_EQ(body(lines[2]), "-5,7");
    EXPECT_EQ(body(lines[3]), "-3");
    EXPECT_EQ(body(lines[4]), "0|0");
    EXPECT_EQ(body(lines[5]), "0xabcdef0|0xabcdef0|0xabcdef0|0xabcdef0|0xabcdef0");
    EXPECT_EQ(body(lines[6]), "beforeafter");
    EXPECT_EQ(body(lines[7]), std::string("a\0b", 3));
    EXPECT_EQ(body(lines[8]), "\xD0\x9D\xD0\xB5\xD1\x82");
    EXPECT_EQ(body(lines[9]), "a|");
    EXPECT_EQ(body(lines[10]).front(), 'x');  // an unconvertible text still leaves a whole line
    EXPECT_EQ(body(lines[10]).back(), 'y');
}

TEST_F(LogToFileTest, SizeLimit) {
    for (off_t size : {off_t(10485760), off_t(10485761)}) {
        {
            std::ofstream f(kLog, std::ios::binary | std::ios::trunc);
            std::string filler(static_cast<size_t>(size) - 1, 'f');
            f << filler << '\n';
        }
        LogToFile::log("next");
        struct stat st;
        ASSERT_EQ(stat(kLog, &st), 0);
        if (size == 10485760) {
            EXPECT_GT(st.st_size, size) << "a file of exactly the limit is not emptied";
        } else {
            std::vector<std::string> lines = logLines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(body(lines[0]), "next");
        }
    }
}

TEST_F(LogToFileTest, UnopenableFileLosesTheLineQuietly) {
    ASSERT_EQ(mkdir(kLog, 0755), 0);  // the path names a directory
    LogToFile::log("lost");
    rmdir(kLog);

    ASSERT_EQ(system("mount -o remount,ro /tmp"), 0);
    LogToFile::log("lost");
    ASSERT_EQ(system("mount -o remount,rw /tmp"), 0);
    EXPECT_NE(access(kLog, F_OK), 0);
    LogToFile::log("kept");
    EXPECT_EQ(logLines().size(), 1u);
}

TEST_F(LogToFileTest, PlantedLinkOrFifoIsNeverWritten) {
    const std::string target = "/tmp/victim";
    {
        std::ofstream f(target, std::ios::binary | std::ios::trunc);
        f << std::string(10485770, 'v');
    }
    ASSERT_EQ(symlink(target.c_str(), kLog), 0);
    LogToFile::log("through the link");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 10485770) << "the linked file was neither emptied nor appended to";
    unlink(kLog);
    unlink(target.c_str());

    ASSERT_EQ(mkfifo(kLog, 0666), 0);
    LogToFile::log("into a fifo");  // must neither block nor write
    unlink(kLog);
}

TEST_F(LogToFileTest, ConcurrentWritersLeaveWholeLines) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) LogToFile::log("writer ", t, " line ", i, " end");
        });
    }
    for (auto& th : threads) th.join();
    std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 800u);
    std::regex shape(R"(writer \d line \d+ end)");
    for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(body(l), shape)) << l;
}

namespace {

// What arrives at `fd` up to and including `sentinel`, which the test writes after
// the line under test: whatever comes before it came from the log.
std::string readThrough(int fd, const std::string& sentinel) {
    std::string got;
    char buf[256];
    while (got.size() < sentinel.size() || got.compare(got.size() - sentinel.size(), sentinel.size(), sentinel) != 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10000) <= 0 || !(p.revents & POLLIN)) break;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

}  // namespace

// With a reader on the FIFO a non-blocking open succeeds, so only the file-type
// check keeps the line out of it.
TEST_F(LogToFileTest, FifoWithAReaderGetsNothing) {
    ASSERT_EQ(mkfifo(kLog, 0666), 0);
    int reader = ::open(kLog, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    LogToFile::log("into a fifo that is read");
    int writer = ::open(kLog, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    ASSERT_EQ(::write(writer, "|end", 4), 4);
    EXPECT_EQ(readThrough(reader, "|end"), "|end");
    ::close(writer);
    ::close(reader);
    unlink(kLog);
}

// A terminal's device planted at the path: what the log wrote to it would show at
// the terminal's master side. A node made with mknod would not do: a terminal's
// slave opens only through its own devpts entry, so that entry is bound onto the path.
TEST_F(LogToFileTest, TerminalDeviceGetsNothing) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0) << std::strerror(errno);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slavePath = ptsname(master);
    // Held open for the whole test, so the terminal never hangs up.
    int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0) << std::strerror(errno);
    struct Cleanup {
        int master, slave;
        bool mounted = false;
        ~Cleanup() {
            if (mounted) umount2(kLog, MNT_DETACH);
            unlink(kLog);
            ::close(slave);
            ::close(master);
        }
    } cleanup{master, slave};
    { std::ofstream mountPoint(kLog); }
    if (mount(slavePath.c_str(), kLog, nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "the terminal cannot be bound onto the log path (" << std::strerror(errno) << ")";
    cleanup.mounted = true;
    struct stat st;
    ASSERT_EQ(stat(kLog, &st), 0);
    ASSERT_TRUE(S_ISCHR(st.st_mode));
    // The path must really lead to the master, or silence below would prove nothing.
    int probe = ::open(kLog, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(probe, 0) << std::strerror(errno);
    ASSERT_EQ(::write(probe, "probe", 5), 5);
    ::close(probe);
    ASSERT_EQ(readThrough(master, "probe"), "probe");

    LogToFile::log("into a terminal");
    ASSERT_EQ(::write(slave, "|end", 4), 4);
    EXPECT_EQ(readThrough(master, "|end"), "|end");
}
