// The 32-bit test loader run as a process in a scratch directory: without a library,
// with stand-ins that lack exports, and with the real library and its log lines.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LogFile.h"
#include "LoaderProcess.h"

namespace {

namespace fs = std::filesystem;

const int kHangGuardMs = 60000;  // only stops a loader that hangs; not a speed limit
const char* const kLibraryName = "Korvanel_2_64_i686.so";
const std::string kPointer = "0x[0-9a-f]+";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.push_back(line);
    return out;
}

// Each line matches its pattern, and there are as many lines as patterns.
void expectLines(const std::string& text, const std::vector<std::string>& patterns) {
    SCOPED_TRACE("text:\n" + text);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is not ended";
    std::vector<std::string> got = lines(text);
    ASSERT_EQ(got.size(), patterns.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(std::regex_match(got[i], std::regex(patterns[i]))) << got[i] << "  !~  " << patterns[i];
}

// `s` as a regular expression that matches just itself.
std::string literal(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (std::strchr(".^$|()[]{}*+?\\", c)) r += '\\';
        r += c;
    }
    return r;
}

class Loader : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/loader_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    void placeLibrary(const char* from) {
        std::error_code ec;
        fs::copy_file(from, fs::path(dir_) / kLibraryName, ec);
        ASSERT_FALSE(ec) << "cannot copy " << from << ": " << ec.message();
    }

    std::vector<std::string> command() const {
        std::vector<std::string> c;
        if (std::strlen(LOADER_EMULATOR) > 0) c.push_back(LOADER_EMULATOR);
        c.push_back(LOADER_PROGRAM);
        return c;
    }

    // Runs the loader with end of input from the start.
    void runToEnd(ChildProcess& p) {
        ASSERT_TRUE(p.started());
        p.closeInput();
        ASSERT_TRUE(p.finish(kHangGuardMs)) << "the loader did not end; output:\n" << p.out;
    }

    std::string dir_;
};

const std::vector<std::string> kRealRun = {
    "ext_library=" + kPointer,
    "GetClassNames=" + kPointer,
    "GetClassNames=Korvanel",
    "GetClassObject=1",
    "pInterface->Init=1",
    "That's all folks",
};

}  // namespace

TEST_F(Loader, NoLibraryFile) {
    ChildProcess p(command(), dir_);
    runToEnd(p);
    EXPECT_EQ(p.exitStatus, 1);
    EXPECT_EQ(p.out, "");
    expectLines(p.err, {literal("library open() \"./Korvanel_2_64_i686.so\" error: ") + ".*" +
                        literal(kLibraryName) + ".+"});
}

TEST_F(Loader, LibraryWithoutExports) {
    ASSERT_NO_FATAL_FAILURE(placeLibrary(LOADER_FAKE_NO_EXPORTS_PATH));
    ChildProcess p(command(), dir_);
    runToEnd(p);
    EXPECT_EQ(p.exitStatus, 1);
    expectLines(p.out, {"ext_library=" + kPointer});
    expectLines(p.err, {literal("get GetClassNames() error: ") + ".*GetClassNames.*"});
}

TEST_F(Loader, LibraryWithoutGetClassObject) {
    ASSERT_NO_FATAL_FAILURE(placeLibrary(LOADER_FAKE_NAMES_ONLY_PATH));
    ChildProcess p(command(), dir_);
    runToEnd(p);
    EXPECT_EQ(p.exitStatus, 1);
    expectLines(p.out, {"ext_library=" + kPointer, "GetClassNames=" + kPointer, "GetClassNames=Заглушка"});
    expectLines(p.err, {literal("get GetClassObject() error: ") + ".*GetClassObject.*"});
}

// A class name that is not valid UTF-16 shows as empty; without an object Init is not
// called and its line stays empty; the run goes on to its end.
TEST_F(Loader, InvalidClassNameAndNoObject) {
    ASSERT_NO_FATAL_FAILURE(placeLibrary(LOADER_FAKE_NO_OBJECT_PATH));
    ChildProcess p(command(), dir_);
    runToEnd(p);
    EXPECT_EQ(p.exitStatus, 0);
    expectLines(p.out, {"ext_library=" + kPointer, "GetClassNames=" + kPointer, "GetClassNames=",
                        "GetClassObject=0", "pInterface->Init=", "That's all folks"});
    EXPECT_EQ(p.err, "");
}

TEST_F(Loader, RealLibraryWaitsForOneCharacter) {
    ASSERT_NO_FATAL_FAILURE(placeLibrary(ADDIN_LIBRARY_PATH));
    logfile::clear();
    ChildProcess p(command(), dir_);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.readOutputUntil("That's all folks\n", kHangGuardMs))
        << "output so far:\n" << p.out << "errors:\n" << p.err;
    // A loader that does not wait would end in this time; one that waits never fails here.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(p.running()) << "ended before reading its character";
    // One character ends the wait; the input stays open, so reading more would hang.
    ASSERT_TRUE(p.writeInput("xy"));
    ASSERT_TRUE(p.finish(kHangGuardMs)) << "still waiting after a character";
    EXPECT_EQ(p.exitStatus, 0);
    expectLines(p.out, kRealRun);
    EXPECT_EQ(p.err, "");

    // Load, the class names, creation, Init and unload; no Done and no destructor.
    std::string log;
    for (const std::string& l : logfile::bodies()) log += l + "\n";
    expectLines(log, {
                         ">{14}library loaded, ver:2\\.64, date : [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} "
                         "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]-{11}",
                         "GetClassNames",
                         "GetClassObject, wsName:, pInterface=" + kPointer + ", \\*pInterface=0",
                         "12CAddInNative->CAddInNative",
                         "GetClassObject, return: " + kPointer,
                         "12CAddInNative->Init",
                         "<{13}library unloaded-{11}",
                     });
}

TEST_F(Loader, RealLibraryEndOfInputAtTheWait) {
    ASSERT_NO_FATAL_FAILURE(placeLibrary(ADDIN_LIBRARY_PATH));
    ChildProcess p(command(), dir_);
    runToEnd(p);
    EXPECT_EQ(p.exitStatus, 0);
    expectLines(p.out, kRealRun);
    EXPECT_EQ(p.err, "");
}
