// Socket object basics: the sticky error code, create and its address rule,
// close and the state record.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>

#include <cstring>
#include <optional>
#include <string>

#include "SockBase.h"
#include "LoopbackPeers.h"

using peers::address;
using peers::descriptorOpen;

namespace {

// Formats four bytes as a dotted quad so parseDottedQuad's output can be compared with expected
// text.
std::string dotted(const unsigned char b[4]) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// Returns -1 when getsockopt fails, which no SO_TYPE or SO_PROTOCOL value equals.
int socketOption(int fd, int level, int name) {
    int value = -1;
    socklen_t len = sizeof value;
    if (::getsockopt(fd, level, name, &value, &len) != 0) return -1;
    return value;
}

}  // namespace

// setError stores a code only while none is stored, so the first failure survives later ones. A 0
// clears errorCode and wsaError together, and a nonzero code leaves wsaError as it was.
TEST(SockBaseErrors, StickyRule) {
    struct Case {
        const char* what;
        int before;
        int wsaBefore;
        int code;
        int after;
        int wsaAfter;
    };
    const Case cases[] = {
        {"first error is stored", 0, 0, -5, -5, 0},
        {"later error is ignored", -5, 0, -12, -5, 0},
        {"zero clears both codes", -5, 7, 0, 0, 0},
        {"zero without an error still clears the secondary code", 0, 7, 0, 0, 0},
        {"error without an error before keeps the secondary code", 0, 7, -3, -3, 7},
        {"positive code is stored like any other", 0, 0, 4, 4, 0},
    };
    for (const Case& c : cases) {
        SockBase s;
        s.errorCode = c.before;
        s.wsaError = c.wsaBefore;
        s.setError(c.code);
        EXPECT_EQ(s.getError(), c.after) << c.what;
        EXPECT_EQ(s.getWSAError(), c.wsaAfter) << c.what;
    }
    // clearError lets a new error become the first one again, as the -9 after it shows.
    SockBase s;
    s.setError(-21);
    s.clearError();
    EXPECT_EQ(s.getError(), 0);
    s.setError(-9);
    EXPECT_EQ(s.getError(), -9);
}

TEST(SockBaseAddressRule, DottedQuad) {
    // The two cases with an overflowing last segment depend on the width of long, hence this flag.
    const bool longIs64 = sizeof(long) == 8;
    struct Case {
        const char* text;
        std::optional<std::string> address;  // nullopt: left to the host lookup
    };
    // The rule, as the cases show: strtol reads four dot-separated segments. Leading spaces and
    // signs are allowed, trailing text is ignored and an empty segment reads as 0. The first
    // number must be 1 to 255 and each number at most 255, and the first two segments may have at
    // most three characters. nullopt means rejected.
    const Case cases[] = {
        {"10.1.2.3", "10.1.2.3"},
        {"10.1.2.3xyz", "10.1.2.3"},
        {"10.1..3", "10.1.0.3"},
        {"10.1.2.", "10.1.2.0"},
        {"1.a.b.c", "1.0.0.0"},
        {"10.1.2.3.4", "10.1.2.3"},
        {"255.255.255.255", "255.255.255.255"},
        {"001.2.3.4", "1.2.3.4"},
        {" 1.2.3.4", "1.2.3.4"},
        {"+1.2.3.4", "1.2.3.4"},
        {"1. 5.3.4", "1.5.3.4"},
        {"1.2.3.0004", "1.2.3.4"},  // the last segment has no length test
        {"1.2.3.-0", "1.2.3.0"},
        {"127.0.0.1", "127.0.0.1"},
        {"10.1.2", std::nullopt},
        {"0.1.2.3", std::nullopt},
        {"256.1.2.3", std::nullopt},
        {"1234.1.2.3", std::nullopt},
        {"0001.2.3.4", std::nullopt},  // first number 1 but a four-character segment
        {"1.0002.3.4", std::nullopt},  // second number 2 but a four-character segment
        {"10.1.2.300", std::nullopt},
        {"1.-2.3.4", std::nullopt},  // negative reads as a large unsigned number
        {"-1.2.3.4", std::nullopt},
        {"a.1.2.3", std::nullopt},
        {"localhost", std::nullopt},
        {"10", std::nullopt},
        {"", std::nullopt},
        // strtol's low 32 bits: with a 64-bit long these wrap to 1, with a 32-bit
        // long they saturate and fail the range test.
        {"1.2.3.4294967297", longIs64 ? std::optional<std::string>("1.2.3.1") : std::nullopt},
        {"1.2.3.-4294967295", longIs64 ? std::optional<std::string>("1.2.3.1") : std::nullopt},
        {"1.4294967297.3.4", std::nullopt},  // a long second segment fails its length test
        {"1.2.3.9223372036854775809", std::nullopt},  // saturates at LONG_MAX, low bits all ones
    };
    for (const Case& c : cases) {
        // The bytes start as 9, so a parse that wrote nothing would match no expected address.
        unsigned char bytes[4] = {9, 9, 9, 9};
        bool accepted = SockBase::parseDottedQuad(c.text, bytes);
        EXPECT_EQ(accepted, c.address.has_value()) << c.text;
        // Bytes are compared only for accepted texts; after a rejection they are not checked.
        if (accepted && c.address) {
            EXPECT_EQ(dotted(bytes), *c.address) << c.text;
        }
    }
}

TEST(SockBaseCreate, AddressAndPort) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "0.0.0.0"},
        {"", "0.0.0.0"},
        {"127.0.0.2", "127.0.0.2"},
        {"10.1..3", "10.1.0.3"},
        {"localhost", "127.0.0.1"},       // by name through the system lookup
        {"10.1.2", "10.1.0.2"},           // refused by the rule; the system lookup reads it its own way
        {"0.1.2.3", "0.1.2.3"},           // refused by the rule, numeric to the lookup
    };
    for (const Case& c : cases) {
        SockBase s;
        ASSERT_TRUE(s.create(0, 9004, c.text, false, 6, 1)) << (c.text ? c.text : "null");
        EXPECT_EQ(s.sockAddr.sin_family, AF_INET);
        EXPECT_EQ(s.sockAddr.sin_port, htons(9004));
        EXPECT_EQ(s.sockAddr.sin_addr.s_addr, address(c.expected)) << (c.text ? c.text : "null");
        const unsigned char zero[8] = {};
        // create must zero sin_zero as well, so the whole sockaddr_in is defined.
        EXPECT_EQ(std::memcmp(s.sockAddr.sin_zero, zero, 8), 0);
        EXPECT_TRUE(s.isAlive());
        EXPECT_TRUE(s.created.load());
        EXPECT_EQ(s.state, 0);
        EXPECT_EQ(s.getError(), 0);
    }
}

TEST(SockBaseCreate, SocketKind) {
    struct Case {
        const char* what;
        int protocol;
        int type;
        bool nonBlocking;
        int expectedType;
        int expectedProtocol;
    };
    const Case cases[] = {
        {"the add-in's TCP stream", 6, 1, false, SOCK_STREAM, IPPROTO_TCP},
        {"UDP gives a datagram socket", 17, 1, false, SOCK_DGRAM, IPPROTO_UDP},
        {"protocol 0 with the datagram type is a stream", 0, 2, false, SOCK_STREAM, IPPROTO_TCP},
        {"non-blocking stream", 6, 1, true, SOCK_STREAM, IPPROTO_TCP},
    };
    for (const Case& c : cases) {
        SockBase s;
        // The protocol argument selects the socket kind: 17 gives SOCK_DGRAM, while 6 and 0 give a
        // TCP stream even with type 2.
        ASSERT_TRUE(s.create(7, 1234, "127.0.0.1", c.nonBlocking, c.protocol, c.type)) << c.what;
        EXPECT_EQ(socketOption(s.descriptor, SOL_SOCKET, SO_TYPE), c.expectedType) << c.what;
        EXPECT_EQ(socketOption(s.descriptor, SOL_SOCKET, SO_PROTOCOL), c.expectedProtocol) << c.what;
        // O_NONBLOCK on the descriptor and the nonBlocking member must agree.
        EXPECT_EQ((::fcntl(s.descriptor, F_GETFL) & O_NONBLOCK) != 0, c.nonBlocking) << c.what;
        EXPECT_EQ(s.nonBlocking, c.nonBlocking) << c.what;
    }
}

TEST(SockBaseCreate, Failures) {
    struct Case {
        const char* what;
        const char* text;
        int protocol;
        int code;
    };
    // A failed lookup gives -1 and a protocol the system refuses gives -4; in each case the
    // earlier socket is closed.
    const Case cases[] = {
        {"name the lookup cannot resolve", "no-such-host.invalid", 6, -1},
        {"refused by the rule and unknown to the lookup", "256.1.2.3", 6, -1},
        {"protocol the system refuses", "127.0.0.1", 99, -4},
    };
    for (const Case& c : cases) {
        SockBase s;
        // A first create leaves an open socket, so the test can check that the failed create
        // closes it.
        ASSERT_TRUE(s.create(0, 80, "127.0.0.1", false, 6, 1));
        int old = s.descriptor;
        s.errorCode = -21;  // a failed create leaves exactly its own code
        EXPECT_FALSE(s.create(0, 80, c.text, false, c.protocol, 1)) << c.what;
        EXPECT_EQ(s.getError(), c.code) << c.what;
        EXPECT_EQ(s.getWSAError(), 0) << c.what;
        EXPECT_EQ(s.descriptor, -1) << c.what;
        EXPECT_FALSE(descriptorOpen(old)) << c.what;
        EXPECT_FALSE(s.created.load()) << c.what;
        // Nothing to connect: refused without a further code.
        EXPECT_FALSE(s.connect_s()) << c.what;
        EXPECT_EQ(s.getError(), c.code) << c.what;
    }
}

TEST(SockBaseCreate, ReuseClosesTheOldSocketAndClearsTheCode) {
    SockBase s;
    ASSERT_TRUE(s.create(0, 80, "127.0.0.1", true, 6, 1));
    int first = s.descriptor;
    // State and error code are set by hand to show that a second create resets both, along with
    // nonBlocking.
    s.state = SockBase::STATE_LISTENING;
    s.errorCode = -13;
    ASSERT_TRUE(s.create(0, 81, "127.0.0.3", false, 6, 1));
    EXPECT_EQ(s.getError(), 0);
    EXPECT_EQ(s.state, 0);
    EXPECT_FALSE(s.nonBlocking);
    EXPECT_EQ(s.sockAddr.sin_port, htons(81));
    EXPECT_TRUE(s.isAlive());
    // A reused number would still be open, so the closed check applies only when create got a
    // different number.
    if (s.descriptor != first) {
        EXPECT_FALSE(descriptorOpen(first));
    }
}

TEST(SockBaseClose, ResetsFlagsAndState) {
    SockBase s;
    ASSERT_TRUE(s.create(0, 80, "127.0.0.1", true, 6, 1));
    int fd = s.descriptor;
    s.state = SockBase::STATE_CONNECTED;
    s.errorCode = -20;
    // close returns true and resets descriptor, created, nonBlocking and state.
    EXPECT_TRUE(s.close());
    EXPECT_EQ(s.descriptor, -1);
    EXPECT_FALSE(descriptorOpen(fd));
    EXPECT_FALSE(s.created.load());
    EXPECT_FALSE(s.nonBlocking);
    EXPECT_EQ(s.state, 0);
    EXPECT_EQ(s.getError(), -20);  // close leaves the codes alone
    EXPECT_TRUE(s.close());        // closing twice is harmless
}

// The descriptor number is kept after the scope ends, to check that the destructor closed it.
TEST(SockBaseClose, DestructorClosesTheDescriptor) {
    int fd;
    {
        SockBase s;
        ASSERT_TRUE(s.create(0, 80, "127.0.0.1", false, 6, 1));
        fd = s.descriptor;
        ASSERT_TRUE(descriptorOpen(fd));
    }
    EXPECT_FALSE(descriptorOpen(fd));
}

TEST(SockBaseState, QueriesNeedAnOpenDescriptor) {
    struct Case {
        int state;
        bool connected, bound, listening, accepted;
    };
    // States 1 to 4 each answer exactly one query; 0 and 5 answer none.
    const Case cases[] = {
        {0, false, false, false, false}, {1, true, false, false, false}, {2, false, true, false, false},
        {3, false, false, true, false},  {4, false, false, false, true}, {5, false, false, false, false},
    };
    for (const Case& c : cases) {
        SockBase s;
        ASSERT_TRUE(s.create(0, 80, "127.0.0.1", false, 6, 1));
        s.state = c.state;
        EXPECT_EQ(s.bonnected(), c.connected) << c.state;
        EXPECT_EQ(s.binded(), c.bound) << c.state;
        EXPECT_EQ(s.listened(), c.listening) << c.state;
        EXPECT_EQ(s.accepted(), c.accepted) << c.state;
        int fd = s.descriptor;
        s.descriptor = -1;  // the same state without a descriptor
        // With descriptor -1 every query is false whatever the state, so the state alone never
        // makes a socket look connected.
        EXPECT_FALSE(s.bonnected() || s.binded() || s.listened() || s.accepted()) << c.state;
        s.descriptor = fd;
    }
}
