/*
 * Wraps recv and send in loops until the whole buffer has moved, and opens IPv4 TCP client
 * sockets.
 */
#include "SocketIO.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sockio {

bool readExact(int fd, void* buf, size_t n, int stopFd) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
        if (stopFd >= 0) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            // This waits without a timeout; any event on stopFd ends the read, even when data is
            // waiting on fd.
            if (poll(fds, 2, -1) < 0 || fds[1].revents) return false;
        }
        ssize_t r = ::recv(fd, p, n, 0);
        // Zero means the peer closed; a short read only advances the cursor.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool sendAll(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail instead of raising SIGPIPE.
        ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

int connectTcp(const std::string& address, uint16_t port, bool noDelay) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // inet_pton accepts only dotted IPv4 text; a host name fails here and the socket is closed.
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    if (noDelay) {
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

}  // namespace sockio
