// Socket links: connect, bind, listen and accept with their time limits;
// options, local address, host name and host lookup.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "SockBase.h"
#include "LoopbackPeers.h"

using namespace peers;

namespace {

// Uses monotonic milliseconds, unaffected by wall-clock changes, to measure how long a retrying
// call lasted.
long long monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// A listener whose accept queue is full: further SYNs are dropped, so a
// non-blocking connect to it stays in progress.
struct FullListener {
    Fd listener;
    std::vector<Fd> fillers;
    // Backlog 0 keeps the accept queue as short as the system allows; the three non-blocking
    // fillers are never accepted, so they occupy it and a later SYN gets no answer.
    explicit FullListener(const char* ip) : listener(listenOn(ip, 0, 0)) {
        struct sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(localPort(listener.get()));
        a.sin_addr.s_addr = address(ip);
        for (int i = 0; i < 3; ++i) {
            Fd f(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
            ::connect(f.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(std::move(f));
        }
        usleep(50000);  // let the first handshake land in the queue
    }
    uint16_t port() const { return localPort(listener.get()); }
};

}  // namespace

// A fresh SockBase has no socket: connect_s and bind_s return false and leave the error code at 0,
// so only an existing socket gets a failure code.
TEST(SockBaseConnect, NeedsCreate) {
    SockBase s;
    EXPECT_FALSE(s.connect_s());
    EXPECT_FALSE(s.bind_s());
    EXPECT_EQ(s.getError(), 0);
}

TEST(SockBaseConnect, BlockingAndNonBlockingConnect) {
    // connect_s must return true in the non-blocking mode too, so it finishes the in-progress
    // connect itself before returning.
    for (bool nonBlocking : {false, true}) {
        SockBase s;
        Fd peer = connectPair(s, "127.0.0.2", nonBlocking);
        EXPECT_TRUE(s.bonnected()) << nonBlocking;
        EXPECT_EQ(s.state, 1) << nonBlocking;
        EXPECT_EQ(s.getError(), 0) << nonBlocking;
        EXPECT_EQ(s.sockAddr.sin_addr.s_addr, address("127.0.0.2"));  // the target
        // getSockName replaces it with the local end, the one the peer sees.
        struct sockaddr_in far {};
        socklen_t len = sizeof far;
        ASSERT_EQ(::getpeername(peer.get(), reinterpret_cast<sockaddr*>(&far), &len), 0);
        EXPECT_TRUE(s.getSockName());
        EXPECT_EQ(s.sockAddr.sin_addr.s_addr, far.sin_addr.s_addr);
        EXPECT_EQ(s.sockAddr.sin_port, far.sin_port);
        EXPECT_EQ(s.getError(), 0);
    }
}

TEST(SockBaseConnect, Failures) {
    struct Case {
        const char* what;
        bool nonBlocking;
        bool full;  // the listener's queue is full, the connect stays in progress
        unsigned limit;
        int code;
    };
    // Every case ends with the socket torn down (descriptor -1, created false, state 0), whatever
    // code it reports. With a connect limit of 0 the wait ends at once, because limitPassed with
    // limit 0 is true, and the code is -25 instead of the -5 of a repeated attempt.
    const Case cases[] = {
        {"refused, blocking", false, false, 3000, -5},
        {"refused, non-blocking", true, false, 3000, -5},
        // A repeated connect while the first is under way reports EALREADY.
        {"still in progress at the second attempt", true, true, 3000, -5},
        {"still in progress when the limit passed", true, true, 0, -25},
    };
    for (const Case& c : cases) {
        uint16_t port;
        std::optional<FullListener> full;
        Fd closedPort;
        // The optional keeps the filler sockets alive for the whole case and closes them at the
        // end of each iteration.
        if (c.full) {
            full.emplace("127.0.0.3");
            port = full->port();
        } else {
            // Binding and then closing a listener gives a port that is free, so a loopback connect
            // to it is refused.
            closedPort = listenOn("127.0.0.3");
            port = localPort(closedPort.get());
            closedPort.reset();  // nothing listens there any more
        }
        SockBase s;
        // The first setSockTimeout value is the connect limit; bind and accept stay at 3000.
        s.setSockTimeout(c.limit, 3000, 3000);
        ASSERT_TRUE(s.create(0, port, "127.0.0.3", c.nonBlocking, 6, 1)) << c.what;
        EXPECT_FALSE(s.connect_s()) << c.what;
        EXPECT_EQ(s.getError(), c.code) << c.what;
        // A failed connect_s closes its own socket, so trying again needs a new create.
        EXPECT_EQ(s.descriptor, -1) << c.what;
        EXPECT_FALSE(s.created.load()) << c.what;
        EXPECT_EQ(s.state, 0) << c.what;
    }
}

TEST(SockBaseBind, BindsAndListens) {
    SockBase s;
    // Port 0 in create lets bind_s take a free port, found afterwards through getSockName.
    ASSERT_TRUE(s.create(0, 0, "127.0.0.4", false, 6, 1));
    ASSERT_TRUE(s.bind_s());
    EXPECT_TRUE(s.binded());
    EXPECT_EQ(s.state, 2);
    EXPECT_TRUE(s.getSockName());
    EXPECT_EQ(s.sockAddr.sin_addr.s_addr, address("127.0.0.4"));
    uint16_t port = ntohs(s.sockAddr.sin_port);
    EXPECT_NE(port, 0);
    ASSERT_TRUE(s.listen_s(5));
    EXPECT_TRUE(s.listened());
    EXPECT_EQ(s.state, 3);  // each success sets its state, whatever came before
}

TEST(SockBaseBind, AddressInUseRetriesUntilTheLimit) {
    Fd taken = listenOn("127.0.0.4");
    uint16_t port = localPort(taken.get());
    for (unsigned limit : {50u, 3000u}) {  // a short limit, and the default
        SockBase s;
        // The second setSockTimeout value is the bind limit; for 3000 nothing is set, which checks
        // the default.
        if (limit != 3000u) s.setSockTimeout(3000, limit, 3000);
        ASSERT_TRUE(s.create(0, port, "127.0.0.4", false, 6, 1));
        long long start = monotonicMs();
        EXPECT_FALSE(s.bind_s()) << limit;
        // bind_s keeps retrying while the address is in use until its limit has passed, so it
        // cannot return sooner; the 1 ms slack absorbs rounding of the two millisecond readings.
        EXPECT_GE(monotonicMs() - start, static_cast<long long>(limit) - 1) << limit;
        EXPECT_EQ(s.getError(), -6) << limit;
        EXPECT_EQ(s.descriptor, -1) << limit;
        // Like connect_s, a failed bind_s closes the socket and returns to state 0.
        EXPECT_EQ(s.state, 0) << limit;
    }
}

TEST(SockBaseListen, Failures) {
    SockBase none;
    EXPECT_FALSE(none.listen_s(1));
    EXPECT_EQ(none.getError(), 0);

    SockBase udp;
    // Protocol 17 with type 2 makes a datagram socket. On it listen fails with -8 but keeps the
    // descriptor, unlike the connect and bind failures.
    ASSERT_TRUE(udp.create(0, 0, "127.0.0.4", false, 17, 2));
    EXPECT_FALSE(udp.listen_s(1));
    EXPECT_EQ(udp.getError(), -8);
    EXPECT_TRUE(udp.isAlive());  // stays open
}

TEST(SockBaseAccept, AcceptsIntoThisObject) {
    SockBase server;
    ASSERT_TRUE(server.create(0, 0, "127.0.0.5", false, 6, 1));
    ASSERT_TRUE(server.bind_s());
    ASSERT_TRUE(server.listen_s(4));
    ASSERT_TRUE(server.getSockName());
    uint16_t port = ntohs(server.sockAddr.sin_port);

    SockBase client;
    ASSERT_TRUE(client.create(0, port, "127.0.0.5", false, 6, 1));
    ASSERT_TRUE(client.connect_s());
    ASSERT_TRUE(client.getSockName());

    SockBase accepted;
    ASSERT_TRUE(accepted.create(0, 1, "127.0.0.1", false, 6, 1));  // its old socket goes
    int old = accepted.descriptor;
    // accept_s replaces this object's descriptor with the accepted one and its sockAddr with the
    // client's address.
    ASSERT_TRUE(accepted.accept_s(server.descriptor));
    EXPECT_TRUE(accepted.accepted());
    EXPECT_EQ(accepted.state, 4);
    // created stays false after an accept, which is why connect_s and bind_s refuse below without
    // an error code.
    EXPECT_FALSE(accepted.created.load());
    EXPECT_EQ(accepted.sockAddr.sin_addr.s_addr, client.sockAddr.sin_addr.s_addr);
    EXPECT_EQ(accepted.sockAddr.sin_port, client.sockAddr.sin_port);
    // The accepted descriptor may reuse the number of the closed one, so the closed check runs
    // only when the number changed.
    if (accepted.descriptor != old) {
        EXPECT_FALSE(descriptorOpen(old));
    }

    // Not created: connect and bind refuse, the transfer works.
    EXPECT_FALSE(accepted.connect_s());
    EXPECT_FALSE(accepted.bind_s());
    EXPECT_EQ(accepted.getError(), 0);
    const unsigned char hello[] = {'h', 'i', '!'};
    // 0xFFFFFFFF is the no-limit value for limitPassed, as the clock tests show, so send and recv
    // wait as long as needed.
    EXPECT_EQ(accepted.send(hello, 3, 0xFFFFFFFFu), 3);
    unsigned char got[3] = {};
    EXPECT_EQ(client.recv(got, 3, 0xFFFFFFFFu), 3);
    EXPECT_EQ(std::memcmp(got, hello, 3), 0);
}

TEST(SockBaseAccept, Failures) {
    // The listening descriptor -1: nothing happens at all.
    {
        SockBase s;
        ASSERT_TRUE(s.create(0, 0, "127.0.0.1", false, 6, 1));
        // -1 is rejected before anything is touched: the object's own socket stays alive and no
        // code is set.
        EXPECT_FALSE(s.accept_s(-1));
        EXPECT_TRUE(s.isAlive());
        EXPECT_EQ(s.getError(), 0);
    }
    // A descriptor that is no socket fails at once.
    {
        Fd notSocket(::open("/dev/null", O_RDONLY));
        SockBase s;
        ASSERT_TRUE(s.create(0, 0, "127.0.0.1", false, 6, 1));
        // accept fails on a non-socket at once, without retrying, and the object's own socket is
        // closed.
        EXPECT_FALSE(s.accept_s(notSocket.get()));
        EXPECT_EQ(s.getError(), -7);
        EXPECT_EQ(s.descriptor, -1);
    }
    // A non-blocking listener without a connection: retries until the limit.
    {
        SockBase server;
        ASSERT_TRUE(server.create(0, 0, "127.0.0.5", true, 6, 1));
        ASSERT_TRUE(server.bind_s());
        ASSERT_TRUE(server.listen_s(4));
        SockBase s;
        // The third setSockTimeout value is the accept limit. s was never created, yet accept_s
        // still runs and times out with -7.
        s.setSockTimeout(3000, 3000, 60);
        long long start = monotonicMs();
        EXPECT_FALSE(s.accept_s(server.descriptor));
        // The retries last until the 60 ms limit passes, so the call cannot end before about 59
        // ms.
        EXPECT_GE(monotonicMs() - start, 59);
        EXPECT_EQ(s.getError(), -7);
        EXPECT_EQ(s.descriptor, -1);
        EXPECT_EQ(s.state, 0);
    }
}

// The client's blocking connect completes before accept_s runs, so the non-blocking listener has a
// connection queued, and accept_s must take it.
TEST(SockBaseAccept, NonBlockingListenerPicksUpALateConnection) {
    SockBase server;
    ASSERT_TRUE(server.create(0, 0, "127.0.0.5", true, 6, 1));
    ASSERT_TRUE(server.bind_s());
    ASSERT_TRUE(server.listen_s(4));
    ASSERT_TRUE(server.getSockName());
    uint16_t port = ntohs(server.sockAddr.sin_port);
    SockBase client;
    ASSERT_TRUE(client.create(0, port, "127.0.0.5", false, 6, 1));
    ASSERT_TRUE(client.connect_s());
    SockBase s;
    EXPECT_TRUE(s.accept_s(server.descriptor));
    EXPECT_TRUE(s.accepted());
}

TEST(SockBaseOptions, SetSockOpt) {
    int one = 1;
    SockBase none;
    // Without a descriptor, setSockOpt returns false and sets no code.
    EXPECT_FALSE(none.setSockOpt(SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
    EXPECT_EQ(none.getError(), 0);

    SockBase s;
    ASSERT_TRUE(s.create(0, 0, "127.0.0.1", false, 6, 1));
    EXPECT_TRUE(s.setSockOpt(SOL_SOCKET, SO_REUSEADDR, &one, sizeof one));
    int value = 0;
    socklen_t len = sizeof value;
    ASSERT_EQ(::getsockopt(s.descriptor, SOL_SOCKET, SO_REUSEADDR, &value, &len), 0);
    EXPECT_NE(value, 0);
    EXPECT_EQ(s.getError(), 0);
    // An option number the system does not know fails with -2 and leaves the socket open.
    EXPECT_FALSE(s.setSockOpt(SOL_SOCKET, 0x7FFF, &one, sizeof one));
    EXPECT_EQ(s.getError(), -2);
    EXPECT_TRUE(s.isAlive());
}

TEST(SockBaseOptions, GetSockName) {
    SockBase none;
    EXPECT_FALSE(none.getSockName());
    EXPECT_EQ(none.getError(), 0);

    // The system cannot name a descriptor that is no socket: still true.
    SockBase s;
    // descriptor is set by hand, skipping create; only the -3 code tells this failure apart from
    // success.
    s.descriptor = ::open("/dev/null", O_RDONLY);
    ASSERT_NE(s.descriptor, -1);
    EXPECT_TRUE(s.getSockName());
    EXPECT_EQ(s.getError(), -3);
}

TEST(SockBaseNames, GetHostName) {
    SockBase s;
    // A null buffer is refused before any system call, with no code.
    EXPECT_FALSE(s.getHostName(nullptr, 256));
    EXPECT_EQ(s.getError(), 0);
    char expected[256] = {};
    ASSERT_EQ(::gethostname(expected, sizeof expected), 0);
    char got[256] = {};
    EXPECT_TRUE(s.getHostName(got, 256));
    EXPECT_STREQ(got, expected);
    EXPECT_EQ(s.getError(), 0);
    // A non-empty host name cannot fit a one-byte buffer together with its terminator, so the
    // failure below, -9, is certain.
    ASSERT_GT(std::strlen(expected), 0u);
    char tiny[1] = {'x'};
    EXPECT_FALSE(s.getHostName(tiny, 1));
    EXPECT_EQ(s.getError(), -9);
}

TEST(SockBaseNames, HostInformation) {
    struct Case {
        const char* what;
        const char* name;
        const char* official;  // null: the lookup finds nothing
    };
    const Case cases[] = {
        {"by name", "localhost", "localhost"},
        {"reverse lookup by address", "127.0.0.1", "localhost"},
        {"the all-ones address goes by name", "255.255.255.255", "255.255.255.255"},
        {"address without a name", "127.0.0.77", nullptr},
        {"unknown name", "no-such-host.invalid", nullptr},
    };
    for (const Case& c : cases) {
        SockBase s;
        struct hostent* h = s.getHostInformation(c.name);
        if (c.official == nullptr) {
            EXPECT_EQ(h, nullptr) << c.what;
            EXPECT_EQ(s.getError(), -26) << c.what;
        } else {
            ASSERT_NE(h, nullptr) << c.what;
            EXPECT_STREQ(h->h_name, c.official) << c.what;
            EXPECT_EQ(s.getError(), 0) << c.what;
        }
        // hostNameBuffer stays null whenever a name is passed; only the own-host lookup fills it.
        EXPECT_EQ(s.hostNameBuffer, nullptr) << c.what;
    }
}

TEST(SockBaseNames, OwnHostIsFetchedOnce) {
    SockBase s;
    // A null name looks up this machine: its name goes into hostNameBuffer, which must match
    // gethostname.
    struct hostent* h = s.getHostInformation(nullptr);
    ASSERT_NE(s.hostNameBuffer, nullptr);
    char expected[256] = {};
    ASSERT_EQ(::gethostname(expected, sizeof expected), 0);
    EXPECT_STREQ(s.hostNameBuffer, expected);
    // The machine's own name may have no resolver entry, so both outcomes pass as long as the code
    // matches.
    if (h == nullptr) {
        EXPECT_EQ(s.getError(), -26);
    } else {
        EXPECT_NE(h->h_name, nullptr);
        EXPECT_EQ(s.getError(), 0);
    }
    // The second call keeps the same buffer pointer, so the name is fetched and stored once per
    // object.
    char* buffer = s.hostNameBuffer;
    s.getHostInformation(nullptr);
    EXPECT_EQ(s.hostNameBuffer, buffer);
}
