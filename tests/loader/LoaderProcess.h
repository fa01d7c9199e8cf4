// A program run as a child process in a directory of its own, its standard streams on pipes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& directory);
    ~ChildProcess();  // kills a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Collects output until standard output holds `text`; false if it ends or time runs out first.
    bool readOutputUntil(const std::string& text, int timeoutMs);
    // True while the child has not ended.
    bool running();
    bool writeInput(const std::string& data);
    void closeInput();
    // Collects the rest of the output and waits for the end; false when time ran out
    // (the child is then killed).
    bool finish(int timeoutMs);

    std::string out;
    std::string err;
    int exitStatus = -1;  // -1 while running or after a signal

private:
    bool pump(int timeoutMs, const std::string* until);
    void reap(int options);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool ended_ = false;
};
