// The terminal simulator answers as scripted on a real socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "TerminalSimulator.h"

namespace {

// Returns a TCP socket connected to port 9004 at the given IPv4 address, or -1 if connect fails;
// the socket is closed on that path so no descriptor leaks.
int connectTo(const char* address) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(9004);
    inet_pton(AF_INET, address, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until recv returns 0 or an error, so it returns only once the simulator closes the
// connection, which the scripted Close reply makes it do.
std::string readAll(int fd) {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) s.append(buf, size_t(n));
    return s;
}

}  // namespace

TEST(TerminalSimulator, AnswersScriptedRepliesAndRecordsRequests) {
    TerminalSimulator sim("127.0.0.2");
    ASSERT_TRUE(sim.listening());
    // Keep leaves the connection open after this reply, so the second scripted reply goes out on
    // the same socket.
    sim.queue({TerminalSimulator::waitFrame() + TerminalSimulator::frame(0x80, "tab"), TerminalReply::End::Keep, 1});
    sim.queue({TerminalSimulator::errorFrame(3), TerminalReply::End::Close});
    int fd = connectTo("127.0.0.2");
    ASSERT_GE(fd, 0);
    // Both request frames go out in one send, so the simulator has to split them: code 0x80 with
    // payload "Default", then code 0x20 with no payload.
    std::string req = TerminalSimulator::frame(0x80, "Default") + TerminalSimulator::frame(0x20);
    ASSERT_EQ(::send(fd, req.data(), req.size(), 0), ssize_t(req.size()));
    std::string got = readAll(fd);
    ::close(fd);
    EXPECT_EQ(got, TerminalSimulator::waitFrame() + TerminalSimulator::frame(0x80, "tab") +
                       TerminalSimulator::errorFrame(3));
    ASSERT_TRUE(sim.waitForRequests(2));
    auto r = sim.requests();
    EXPECT_EQ(r[0].code, 0x80);
    EXPECT_EQ(r[0].payload, "Default");
    EXPECT_EQ(r[1].code, 0x20);
    EXPECT_EQ(r[1].announced, 0u);
    // The header is the code byte followed by the length in four big-endian bytes: 258 is
    // 0x00000102, so the bytes are 00 00 01 02.
    EXPECT_EQ(TerminalSimulator::header(0x11, 258), std::string("\x11\x00\x00\x01\x02", 5));
}
