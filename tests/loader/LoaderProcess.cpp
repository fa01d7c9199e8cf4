/*
 * Runs a child program in a given directory with its standard input, output and error on pipes.
 * The constructor spawns the child. A test then writes and closes input, uses readOutputUntil to
 * wait for text, and calls finish to drain both streams and collect the exit status. pump does all
 * the reading for readOutputUntil and finish. reap records the end exactly once, so the destructor
 * only kills and waits for a child that has not ended yet.
 */
#include "LoaderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

extern char** environ;

namespace {

void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& directory) {
    signal(SIGPIPE, SIG_IGN);  // a child that ended must not take the test with it
    int in[2], out[2], err[2];
    // A failed pipe returns early, before anything is spawned.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicated descriptors do not carry O_CLOEXEC, so the child keeps 0, 1 and 2. The
    // original pipe ends close when the program starts.
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // args[0] is taken as a path, and PATH is not searched.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so reads see end of file once the child exits. Without
    // this, pump would wait for the full timeout.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
}

ChildProcess::~ChildProcess() {
    if (started() && !ended_) {
        kill(pid_, SIGKILL);
        reap(0);
    }
    closeFd(in_);
    closeFd(out_);
    closeFd(err_);
}

void ChildProcess::reap(int options) {
    if (!started() || ended_) return;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, which leaves ended_ false.
    if (waitpid(pid_, &status, options) != pid_) return;
    ended_ = true;
    // A child ended by a signal, such as the destructor's SIGKILL, reports -1.
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ChildProcess::running() {
    reap(WNOHANG);
    return started() && !ended_;
}

bool ChildProcess::writeInput(const std::string& data) {
    // A single write is made, and a short write counts as failure.
    return in_ >= 0 && write(in_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

void ChildProcess::closeInput() { closeFd(in_); }

// Reads both streams until `until` shows in the output, both streams end, or time runs out.
bool ChildProcess::pump(int timeoutMs, const std::string* until) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out_ >= 0 || err_ >= 0) {
        // The output is checked before each poll, so text that is already read returns at once.
        if (until && out.find(*until) != std::string::npos) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) return false;
        int* fdOf[2] = {&out_, &err_};
        std::string* textOf[2] = {&out, &err};
        for (int s = 0; s < 2; ++s) {
            // POLLHUP counts as readable, so the read returns 0 and the stream is closed. poll
            // ignores a closed descriptor because it is -1.
            if (*fdOf[s] < 0 || !(fds[s].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = read(*fdOf[s], buf, sizeof buf);
            if (got > 0) {
                textOf[s]->append(buf, static_cast<size_t>(got));
            } else {
                closeFd(*fdOf[s]);
            }
        }
    }
    // Once both streams end, the result is true unless the awaited text never appeared.
    return until ? out.find(*until) != std::string::npos : true;
}

bool ChildProcess::readOutputUntil(const std::string& text, int timeoutMs) { return pump(timeoutMs, &text); }

bool ChildProcess::finish(int timeoutMs) {
    if (!started()) return false;
    // A timeout kills the child and waits for it, so it never outlives the call.
    if (!pump(timeoutMs, nullptr)) {
        kill(pid_, SIGKILL);
        reap(0);
        return false;
    }
    reap(0);
    return true;
}
