// The terminal simulator answers as scripted on a real socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "TerminalSimulator.h"

namespace {

// A TCP client to port 9004 at the given address, without timeouts; -1 when the connection is
// refused.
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

// This returns only when the peer closes or an error occurs, so the simulator must end the link
// (End::Close) or the call blocks.
std::string readAll(int fd) {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) s.append(buf, size_t(n));
    return s;
}

// `n` bytes from `fd`; fewer if the peer stays silent for long (a simulator that
// does not serve the link would otherwise hang the test).
std::string readBytes(int fd, size_t n) {
    // After 10 silent seconds recv fails and the loop returns what it has, so the comparison fails
    // instead of hanging.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string s;
    char buf[256];
    while (s.size() < n) {
        // It asks for no more than the bytes still wanted, so bytes of a following frame stay
        // unread.
        ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - s.size()), 0);
        if (r <= 0) break;
        s.append(buf, size_t(r));
    }
    return s;
}

}  // namespace

TEST(TerminalSimulator, AnswersScriptedRepliesAndRecordsRequests) {
    TerminalSimulator sim("127.0.0.2");
    ASSERT_TRUE(sim.listening());
    // The reply is a 5-byte wait frame plus the 8-byte 0x80 frame, sent with chunk 1: 13 single
    // bytes with 12 pauses, and the link stays open.
    sim.queue({TerminalSimulator::waitFrame() + TerminalSimulator::frame(0x80, "tab"), TerminalReply::End::Keep, 1});
    // Closing after this reply ends the link, which lets readAll return.
    sim.queue({TerminalSimulator::errorFrame(3), TerminalReply::End::Close});
    int fd = connectTo("127.0.0.2");
    ASSERT_GE(fd, 0);
    // Both requests go in one send; the simulator splits them by length: 5 + 7 bytes, then 5.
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
    // 258 is 0x0102, so the length bytes read 00 00 01 02.
    EXPECT_EQ(TerminalSimulator::header(0x11, 258), std::string("\x11\x00\x00\x01\x02", 5));
}

TEST(TerminalSimulator, ServesSeveralConnectionsAtOnce) {
    TerminalSimulator sim("127.0.0.2");
    ASSERT_TRUE(sim.listening());
    int first = connectTo("127.0.0.2");
    ASSERT_GE(first, 0);
    // It waits up to 5 s (500 × 10 ms) for the first accept, so this link is number 1 and the next
    // one is number 2.
    for (int i = 0; i < 500 && sim.connections() < 1; ++i) usleep(10000);  // accepted first
    int second = connectTo("127.0.0.2");
    ASSERT_GE(second, 0);
    // The second link is answered while the first one is open and silent.
    std::string req = TerminalSimulator::frame(0x80, "two");
    ASSERT_EQ(::send(second, req.data(), req.size(), 0), ssize_t(req.size()));
    // With no queue and no handler, the reply is the request's code with an empty payload: 5
    // bytes.
    EXPECT_EQ(readBytes(second, 5), TerminalSimulator::frame(0x80));
    req = TerminalSimulator::frame(0x20, "one");
    ASSERT_EQ(::send(first, req.data(), req.size(), 0), ssize_t(req.size()));
    EXPECT_EQ(readBytes(first, 5), TerminalSimulator::frame(0x20));
    ::close(first);
    ::close(second);
    EXPECT_TRUE(sim.waitForDisconnect());
    auto r = sim.requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].payload, "two");
    // Records follow arrival order, not connection number: the second link spoke first.
    EXPECT_EQ(r[0].connection, 2);
    EXPECT_EQ(r[1].payload, "one");
    EXPECT_EQ(r[1].connection, 1);
    EXPECT_EQ(sim.connections(), 2);
}

// Without recording, links that overlap still each get their own payloads back, and
// nothing is kept.
TEST(TerminalSimulator, RecordingNothingServesOverlappingLinks) {
    TerminalSimulator sim("127.0.0.2", 9004, TerminalSimulator::Recording::None);
    ASSERT_TRUE(sim.listening());
    // The handler echoes code and payload, so each reply shows which payload its link's record
    // held.
    sim.setHandler([](const TerminalRequest& r) {
        TerminalReply reply;
        reply.bytes = TerminalSimulator::frame(r.code, r.payload);
        return reply;
    });
    int first = connectTo("127.0.0.2");
    int second = connectTo("127.0.0.2");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    for (int round = 0; round < 3; ++round) {
        // Sizes differ by link and by round. In round 0 the first link sends 1000 'a' and the
        // second 10 'A'; in round 2 they send 1002 'c' and 8 'C'.
        const std::string a(1000 + round, char('a' + round)), b(10 - round, char('A' + round));
        // Both requests go out before either reply is read, so the two links are served at the
        // same time.
        for (auto [fd, payload] : {std::pair{first, a}, std::pair{second, b}}) {
            std::string req = TerminalSimulator::frame(0x11, payload);
            ASSERT_EQ(::send(fd, req.data(), req.size(), 0), ssize_t(req.size()));
        }
        EXPECT_EQ(readBytes(first, 5 + a.size()), TerminalSimulator::frame(0x11, a)) << round;
        EXPECT_EQ(readBytes(second, 5 + b.size()), TerminalSimulator::frame(0x11, b)) << round;
    }
    ::close(first);
    ::close(second);
    EXPECT_TRUE(sim.waitForDisconnect());
    // Recording::None keeps no request, so the list stays empty.
    EXPECT_TRUE(sim.requests().empty());
}
