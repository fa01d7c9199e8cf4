// The stand-in adb of every test that reaches ExecADB: Done runs "adb kill-server",
// and the USB route runs three more commands.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

// Puts the stand-in adb (fake-adb/adb) first on PATH for its lifetime; records the
// calls in a file of its own and sets per-command exit statuses.
class FakeAdb {
public:
    // With `only`, PATH becomes `dir` alone (an empty directory: adb is missing).
    explicit FakeAdb(const std::string& dir = ADDIN_FAKE_ADB_DIR, bool only = false) {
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
