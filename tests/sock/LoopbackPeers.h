// Loopback peers for the socket-layer tests: listeners, accepted ends, resets.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "SockBase.h"

namespace peers {

// Owns one descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int fd_;
};

// A TCP listener with SO_REUSEADDR on ip:port (port 0: any free one).
Fd listenOn(const char* ip, uint16_t port = 0, int backlog = 16);
uint16_t localPort(int fd);
// Waits up to 5 s for a connection; -1 when none came.
Fd acceptOne(int listener);
// Closes with SO_LINGER 0, so that the peer sees a reset.
void resetClose(Fd& fd);
// Waits (bounded) until the descriptor reports a hang-up or an error.
bool waitHangUp(int fd, int ms = 5000);
void writeAll(int fd, const std::string& bytes);
std::string readAll(int fd, size_t count);
bool descriptorOpen(int fd);
in_addr_t address(const char* ip);

// Connects `sock` (through create and connect_s) to a fresh listener on ip and
// returns the accepted far end.
Fd connectPair(SockBase& sock, const char* ip, bool nonBlocking = false);

}  // namespace peers
