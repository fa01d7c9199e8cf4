/*
 * Provides the loopback helpers for the socket-layer tests: listeners on a chosen IPv4 address, a
 * bounded accept, reads and writes that loop over partial transfers, a reset-on-close, and hang-up
 * polling. All of them use the Fd owner, so each descriptor is closed when its Fd goes.
 * connectPair ties these helpers to a SockBase. It opens a listener on a free port and drives
 * create and connect_s against that port. It then accepts the far end and returns it; the listener
 * closes on return, leaving only the two connected ends.
 */
#include "LoopbackPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace peers {

// Closes any held descriptor before adopting the new one, so replacing never leaks the old one; -1
// is the empty value and is never closed.
void Fd::reset(int fd) {
    if (fd_ != -1) ::close(fd_);
    fd_ = fd;
}

in_addr_t address(const char* ip) {
    return inet_addr(ip);
}

Fd listenOn(const char* ip, uint16_t port, int backlog) {
    Fd fd(::socket(AF_INET, SOCK_STREAM, 0));
    if (fd.get() == -1) throw std::runtime_error("socket");
    // SO_REUSEADDR lets a test bind a port again even when a just-closed socket left it in
    // TIME_WAIT.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = address(ip);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
    if (::listen(fd.get(), backlog) != 0) throw std::runtime_error("listen");
    return fd;
}

uint16_t localPort(int fd) {
    struct sockaddr_in a {};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

Fd acceptOne(int listener) {
    struct pollfd p = {listener, POLLIN, 0};
    // Anything other than exactly one ready descriptor means a 5 s timeout (0) or an error (-1),
    // and yields an empty Fd whose get() is -1.
    if (::poll(&p, 1, 5000) != 1) return Fd();
    return Fd(::accept(listener, nullptr, nullptr));
}

void resetClose(Fd& fd) {
    // l_onoff 1 with l_linger 0 makes close discard unsent data and send an RST instead of a FIN.
    struct linger l = {1, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
    fd.reset();
}

bool waitHangUp(int fd, int ms) {
    struct pollfd p = {fd, POLLIN | POLLRDHUP, 0};
    // Polls in 10 ms slices, so the default 5000 gives at most 500 attempts; POLLRDHUP also
    // catches an orderly FIN from the peer.
    for (int waited = 0; waited < ms; waited += 10) {
        p.revents = 0;
        if (::poll(&p, 1, 10) == 1 && (p.revents & (POLLHUP | POLLERR | POLLRDHUP))) return true;
    }
    return false;
}

void writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a reset peer into an EPIPE error instead of a SIGPIPE that
        // would end the test process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send");
        done += static_cast<size_t>(n);
    }
}

std::string readAll(int fd, size_t count) {
    std::string out(count, '\0');
    size_t done = 0;
    while (done < count) {
        struct pollfd p = {fd, POLLIN, 0};
        // Stops early on 5 s of silence, end of stream or an error; the string is then shrunk to
        // the bytes read, so a short result shows data was missing.
        if (::poll(&p, 1, 5000) != 1) break;
        ssize_t n = ::recv(fd, &out[done], count - done, 0);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
}

bool descriptorOpen(int fd) {
    // F_GETFD fails only when the number names no open descriptor, which is how the tests see that
    // a socket was closed.
    return ::fcntl(fd, F_GETFD) != -1;
}

Fd connectPair(SockBase& sock, const char* ip, bool nonBlocking) {
    // Port 0 lets the system pick a free port; localPort reads it back so create can aim at it.
    Fd listener = listenOn(ip);
    if (!sock.create(0, localPort(listener.get()), ip, nonBlocking, 6, 1)) throw std::runtime_error("create");
    if (!sock.connect_s()) throw std::runtime_error("connect_s");
    // acceptOne waits up to 5 s, so a connection that never arrives throws instead of hanging the
    // test.
    Fd peer = acceptOne(listener.get());
    if (peer.get() == -1) throw std::runtime_error("accept");
    return peer;
}

}  // namespace peers
