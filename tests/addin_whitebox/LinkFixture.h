// Shared pieces of the link tests: the stand-in adb first on PATH, and a check
// that the test runs on a private loopback (so no name lookup leaves the machine).
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "LogFile.h"
#include "TerminalSimulator.h"

// Puts tests/support/fake-adb first on PATH for its lifetime; records the calls
// in a file of its own and sets per-command exit statuses.
class FakeAdb {
public:
    // With `only`, PATH becomes `dir` alone (an empty directory: adb is missing).
    explicit FakeAdb(const std::string& dir = ADDIN_SOURCE_DIR "/tests/support/fake-adb", bool only = false) {
        const char* path = std::getenv("PATH");
        if (path) oldPath_ = path;
        std::string newPath = dir + (oldPath_ && !only ? ":" + *oldPath_ : std::string());
        setenv("PATH", newPath.c_str(), 1);
        setenv("FAKE_ADB_LOG", kCallLog, 1);
        std::remove(kCallLog);
    }
    ~FakeAdb() {
        if (oldPath_)
            setenv("PATH", oldPath_->c_str(), 1);
        else
            unsetenv("PATH");
        unsetenv("FAKE_ADB_LOG");
        for (const std::string& k : keys_) unsetenv(k.c_str());
        std::remove(kCallLog);
    }
    FakeAdb(const FakeAdb&) = delete;
    FakeAdb& operator=(const FakeAdb&) = delete;

    // Exit status of the call with these arguments.
    void exitWith(const std::string& arguments, int status) {
        std::string key = "FAKE_ADB_EXIT_";
        for (char c : arguments) key += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        setenv(key.c_str(), std::to_string(status).c_str(), 1);
        keys_.push_back(key);
    }

    // The arguments of every call so far, in order.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(kCallLog);
        std::string line;
        while (std::getline(in, line)) out.push_back(line);
        return out;
    }

private:
    static constexpr const char* kCallLog = "/tmp/fake-adb-calls.txt";
    std::optional<std::string> oldPath_;
    std::vector<std::string> keys_;
};

// True when the only network interface is the loopback (an isolated test).
inline bool privateNetwork() {
    std::ifstream in("/proc/net/dev");
    std::string line;
    int interfaces = 0;
    bool onlyLo = true;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        ++interfaces;
        if (name != "lo") onlyLo = false;
    }
    return interfaces > 0 && onlyLo;
}

// The simulator accepts on its own thread: wait until it has taken `count` connections.
inline bool waitForConnections(TerminalSimulator& sim, int count, int ms = 5000) {
    for (int waited = 0; waited < ms; waited += 5) {
        if (sim.connections() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return sim.connections() >= count;
}
