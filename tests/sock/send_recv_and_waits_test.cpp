// Data transfer: send, the exact read, the single read, the readiness waits,
// the locks, and descriptors above the select() range.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "SockBase.h"
#include "LoopbackPeers.h"

using namespace peers;

namespace {

// All ones: send turns it into a -1 wait, which the wait refuses, so there is no pause before the
// write.
const unsigned kNoLimit = 0xFFFFFFFFu;

// Atomic because it is changed inside the signal handler and read by the test.
std::atomic<int> g_sigpipes{0};

void countSigpipe(int) {
    g_sigpipes.fetch_add(1);
}

// Counts SIGPIPE instead of dying of it, for the life of the guard.
struct SigpipeCounter {
    struct sigaction old {};
    SigpipeCounter() {
        struct sigaction sa {};
        sa.sa_handler = countSigpipe;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGPIPE, &sa, &old);
        g_sigpipes = 0;
    }
    ~SigpipeCounter() { sigaction(SIGPIPE, &old, nullptr); }
};

const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Fills the send path of a non-blocking socket until the system takes no more.
void fillSendBuffer(int fd) {
    std::vector<char> block(65536, 'f');
    for (int i = 0; i < 100000; ++i) {
        if (::send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) return;
    }
}

// The small buffers let a few sends fill the path, so timeouts and partial sends show up quickly.
void shrinkBuffers(int fd) {
    int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

}  // namespace

// Without a descriptor each operation returns -1 with its own code and no system error. Only the
// two reads take at least 1 ms, since they pause before checking.
TEST(SockBaseTransfer, NoDescriptor) {
    struct Case {
        const char* what;
        int code;
    };
    const Case cases[] = {{"send", -18}, {"recv", -16}, {"recvAny", -17}};
    for (const Case& c : cases) {
        SockBase s;
        unsigned char buffer[4] = {};
        int result = 0;
        auto start = std::chrono::steady_clock::now();
        if (std::string(c.what) == "send") result = s.send(buffer, 4, kNoLimit);
        if (std::string(c.what) == "recv") result = s.recv(buffer, 4, kNoLimit);
        if (std::string(c.what) == "recvAny") result = s.recvAny(buffer, 4);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_EQ(result, -1) << c.what;
        EXPECT_EQ(s.getError(), c.code) << c.what;
        EXPECT_EQ(s.getWSAError(), 0) << c.what;
        if (c.code != -18) {
            EXPECT_GE(ms.count(), 1) << c.what;  // the reads pause 1 ms first
        }
    }
}

// With any of the three limits the whole message goes out in one call. A zero-length send returns
// 0 and records nothing.
TEST(SockBaseSend, SendsAllBytesAtOnce) {
    SockBase s;
    Fd peer = connectPair(s, "127.0.0.6");
    const std::string message = "ping\x00\xFF pong";
    for (unsigned limit : {kNoLimit, 0u, 1000u}) {
        EXPECT_EQ(s.send(bytes(message), message.size(), limit), static_cast<int>(message.size())) << limit;
        EXPECT_EQ(readAll(peer.get(), message.size()), message) << limit;
    }
    EXPECT_EQ(s.send(bytes(message), 0, kNoLimit), 0);
    EXPECT_EQ(s.getError(), 0);
}

// Both cases must fail with -12, leave state 0 and the descriptor closed, and raise no SIGPIPE,
// which the counter confirms.
TEST(SockBaseSend, PeerGoneFailsWithoutSignal) {
    struct Case {
        const char* what;
        bool clearPendingError;  // then the send meets EPIPE, the one that signals
    };
    const Case cases[] = {{"reset pending", false}, {"broken pipe", true}};
    for (const Case& c : cases) {
        SigpipeCounter counter;
        SockBase s;
        Fd peer = connectPair(s, "127.0.0.6");
        resetClose(peer);
        ASSERT_TRUE(waitHangUp(s.descriptor)) << c.what;
        if (c.clearPendingError) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(s.descriptor, SOL_SOCKET, SO_ERROR, &err, &len);
        }
        const std::string message = "after reset";
        EXPECT_EQ(s.send(bytes(message), message.size(), kNoLimit), -1) << c.what;
        EXPECT_EQ(s.getError(), -12) << c.what;
        EXPECT_EQ(s.descriptor, -1) << c.what;
        EXPECT_EQ(s.state, 0) << c.what;
        EXPECT_EQ(g_sigpipes.load(), 0) << c.what;
    }
}

// 8 MiB cannot fit into the shrunken buffers of the third-argument-true pair. The send returns the
// count it managed, records -15, and leaves the socket open.
TEST(SockBaseSend, PartialSendIsReported) {
    SockBase s;
    Fd peer = connectPair(s, "127.0.0.6", true);
    shrinkBuffers(s.descriptor);
    shrinkBuffers(peer.get());
    std::vector<unsigned char> big(8 << 20, 'b');
    int sent = s.send(big.data(), big.size(), 0);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, static_cast<int>(big.size()));
    EXPECT_EQ(s.getError(), -15);
    EXPECT_TRUE(s.isAlive());
}

// The send buffer is full, so the wait before the send cannot succeed; the send then fails and
// closes the descriptor.
TEST(SockBaseSend, WaitBeforeTheSend) {
    struct Case {
        const char* what;
        unsigned limit;
        int code;  // the first code recorded
    };
    const Case cases[] = {
        // The wait times out (-20) and the send then fails: the first code stays.
        {"wait times out, send fails", 0, -20},
        {"short wait times out, send fails", 30, -20},
        // 0xFFFFFFFF becomes -1: the wait is refused, nothing recorded for it.
        {"no wait at all", kNoLimit, -12},
    };
    for (const Case& c : cases) {
        SockBase s;
        Fd peer = connectPair(s, "127.0.0.6", true);
        shrinkBuffers(s.descriptor);
        shrinkBuffers(peer.get());
        fillSendBuffer(s.descriptor);
        const std::string message = "more";
        EXPECT_EQ(s.send(bytes(message), message.size(), c.limit), -1) << c.what;
        EXPECT_EQ(s.getError(), c.code) << c.what;
        EXPECT_EQ(s.getWSAError(), 0) << c.what;
        EXPECT_EQ(s.descriptor, -1) << c.what;
    }
}

// A writer thread feeds 1 MiB while recv loops until it has the exact count. The i * 7 + i / 251
// pattern makes misplaced or repeated chunks show in the comparison.
TEST(SockBaseRecv, ExactCount) {
    SockBase s;
    Fd peer = connectPair(s, "127.0.0.7");
    std::string big(1 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    std::thread writer([&] { writeAll(peer.get(), big); });
    std::vector<unsigned char> got(big.size());
    int n = s.recv(got.data(), got.size(), kNoLimit);
    writer.join();
    EXPECT_EQ(n, static_cast<int>(big.size()));
    EXPECT_EQ(std::memcmp(got.data(), big.data(), big.size()), 0);
    EXPECT_EQ(s.getError(), 0);
}

// A size of 0 returns 0 with any limit and records nothing.
TEST(SockBaseRecv, ZeroSizeAndZeroLimit) {
    SockBase s;
    Fd peer = connectPair(s, "127.0.0.7");
    writeAll(peer.get(), "abcd");
    unsigned char buffer[8] = {};
    for (unsigned limit : {0u, 10u, kNoLimit}) EXPECT_EQ(s.recv(buffer, 0, limit), 0) << limit;
    EXPECT_EQ(s.getError(), 0);
    // Limit 0: the limit is tested before the first read.
    EXPECT_EQ(s.recv(buffer, 4, 0), 0);
    EXPECT_EQ(s.getError(), -13);
    EXPECT_TRUE(s.isAlive());
    s.clearError();
    EXPECT_EQ(s.recv(buffer, 4, kNoLimit), 4);  // the data was never touched
    EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
}

// A clean close returns the 4 bytes read so far with -14 and leaves the socket open. A reset
// returns them with -10 and closes it.
TEST(SockBaseRecv, PeerEnds) {
    struct Case {
        const char* what;
        bool reset;
        int code;
        bool open;
    };
    const Case cases[] = {
        {"peer closes after 4 bytes", false, -14, true},
        {"peer resets after 4 bytes", true, -10, false},
    };
    for (const Case& c : cases) {
        SockBase s;
        Fd peer = connectPair(s, "127.0.0.7");
        writeAll(peer.get(), "1234");
        // The reset comes after the bytes have arrived, so that they are read first.
        std::thread ender([&] {
            // The 100 ms delay gives the four bytes time to arrive before the peer ends.
            usleep(100000);
            if (c.reset)
                resetClose(peer);
            else
                peer.reset();
        });
        unsigned char buffer[10] = {};
        int n = s.recv(buffer, 10, kNoLimit);
        ender.join();
        EXPECT_EQ(n, 4) << c.what;
        EXPECT_EQ(std::memcmp(buffer, "1234", 4), 0) << c.what;
        EXPECT_EQ(s.getError(), c.code) << c.what;
        EXPECT_EQ(s.isAlive(), c.open) << c.what;
        if (c.open) {
            EXPECT_EQ(s.recv(buffer, 10, kNoLimit), 0) << c.what;  // end of stream again
            EXPECT_EQ(s.getError(), -14) << c.what;
        }
    }
}

// Trace: the first read gets "1234", the limit check passes, and the second read blocks about 150
// ms until "567" arrives. The next check sees more than 50 ms have passed and stops with -13,
// returning 7 and leaving the socket open.
TEST(SockBaseRecv, LimitIsTestedBeforeEveryRead) {
    SockBase s;
    Fd peer = connectPair(s, "127.0.0.7");
    writeAll(peer.get(), "1234");
    std::thread late([&] {
        usleep(150000);
        writeAll(peer.get(), "567");
    });
    unsigned char buffer[10] = {};
    // The second read waits for the late bytes (a single read is not bounded);
    // the next test of the 50 ms limit then ends the loop.
    int n = s.recv(buffer, 10, 50);
    late.join();
    EXPECT_EQ(n, 7);
    EXPECT_EQ(std::memcmp(buffer, "1234567", 7), 0);
    EXPECT_EQ(s.getError(), -13);
    EXPECT_TRUE(s.isAlive());
}

// On the non-blocking pair with nothing to read, recv returns 0 with -10 and recvAny returns -1
// with -11. Both close the descriptor.
TEST(SockBaseRecv, NonBlockingWithoutData) {
    struct Case {
        const char* what;
        bool any;
        int code;
    };
    const Case cases[] = {{"exact read", false, -10}, {"single read", true, -11}};
    for (const Case& c : cases) {
        SockBase s;
        Fd peer = connectPair(s, "127.0.0.7", true);
        unsigned char buffer[4];
        int n = c.any ? s.recvAny(buffer, 4) : s.recv(buffer, 4, kNoLimit);
        EXPECT_EQ(n, c.any ? -1 : 0) << c.what;
        EXPECT_EQ(s.getError(), c.code) << c.what;
        EXPECT_EQ(s.descriptor, -1) << c.what;
    }
}

// recvAny returns what one read gives, at most size bytes. With six bytes waiting, size 4 gives 4
// and then size 16 gives the remaining 2.
TEST(SockBaseRecvAny, OneRead) {
    SockBase s;
    Fd peer = connectPair(s, "127.0.0.8");
    writeAll(peer.get(), "abcdef");
    ASSERT_TRUE(s.waitForRecieveData(5000));
    // The pause lets all six bytes arrive, so the second recvAny finds both of the remaining two.
    usleep(20000);
    unsigned char buffer[16] = {};
    EXPECT_EQ(s.recvAny(buffer, 4), 4);
    EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
    EXPECT_EQ(s.recvAny(buffer, 16), 2);
    EXPECT_EQ(std::memcmp(buffer, "ef", 2), 0);
    EXPECT_EQ(s.getError(), 0);

    // After a clean close recvAny returns 0, records -14 and keeps the descriptor.
    peer.reset();
    EXPECT_EQ(s.recvAny(buffer, 16), 0);
    EXPECT_EQ(s.getError(), -14);
    EXPECT_TRUE(s.isAlive());
}

// A reset makes recvAny return -1, record -11 and close the descriptor.
TEST(SockBaseRecvAny, ResetPeer) {
    SockBase s;
    Fd peer = connectPair(s, "127.0.0.8");
    resetClose(peer);
    ASSERT_TRUE(waitHangUp(s.descriptor));
    unsigned char buffer[16];
    EXPECT_EQ(s.recvAny(buffer, 16), -1);
    EXPECT_EQ(s.getError(), -11);
    EXPECT_EQ(s.descriptor, -1);
}

// A read wait that times out records -21, while a write wait on an empty buffer is ready at once.
// Negative limits, down to INT32_MIN, return false without waiting or recording.
TEST(SockBaseWait, ReadinessTimeoutAndRefusal) {
    SockBase s;
    Fd peer = connectPair(s, "127.0.0.9");
    struct Case {
        const char* what;
        bool write;
        int ms;
        bool ready;
        int code;
    };
    // No data yet: readable times out, writable is ready.
    const Case idle[] = {
        {"readable, test once", false, 0, false, -21},
        {"readable, short wait", false, 20, false, -21},
        {"writable at once", true, 0, true, 0},
        {"negative limit is refused", true, -1, false, 0},
        {"negative whole seconds are refused", false, -1000, false, 0},
        {"most negative limit is refused", true, INT32_MIN, false, 0},
    };
    for (const Case& c : idle) {
        s.clearError();
        bool r = c.write ? s.waitForWriteData(c.ms) : s.waitForRecieveData(c.ms);
        EXPECT_EQ(r, c.ready) << c.what;
        EXPECT_EQ(s.getError(), c.code) << c.what;
    }
    writeAll(peer.get(), "x");
    s.clearError();
    EXPECT_TRUE(s.waitForRecieveData(5000));
    // Data is waiting here, so the false comes from the negative limit alone.
    EXPECT_FALSE(s.waitForRecieveData(-1));  // ready, yet the negative limit refuses
    EXPECT_EQ(s.getError(), 0);
}

// With descriptor -1, or a number that is no longer open, both waits return false and record
// nothing.
TEST(SockBaseWait, NoDescriptorOrBadDescriptor) {
    SockBase none;
    EXPECT_FALSE(none.waitForWriteData(0));
    EXPECT_FALSE(none.waitForRecieveData(0));
    EXPECT_EQ(none.getError(), 0);

    // A descriptor that is not open: the wait itself fails, nothing recorded.
    SockBase s;
    Fd spare(::open("/dev/null", O_RDONLY));
    s.descriptor = spare.get();
    spare.reset();
    EXPECT_FALSE(s.waitForWriteData(0));
    EXPECT_FALSE(s.waitForRecieveData(10));
    EXPECT_EQ(s.getError(), 0);
    // Set back to -1 so the destructor does not close a number that may have been reused.
    s.descriptor = -1;
}

// The write wait times out after 20 ms with -20, and unlike a failed send it leaves the socket
// open.
TEST(SockBaseWait, WriteTimesOutOnAFullBuffer) {
    SockBase s;
    Fd peer = connectPair(s, "127.0.0.9", true);
    shrinkBuffers(s.descriptor);
    shrinkBuffers(peer.get());
    fillSendBuffer(s.descriptor);
    EXPECT_FALSE(s.waitForWriteData(20));
    EXPECT_EQ(s.getError(), -20);
    EXPECT_TRUE(s.isAlive());
}

// Descriptor 1500 lies above the select() range, yet both waits and the transfers must still work
// there. The hard limit must allow it, otherwise the test is skipped. A soft limit that is
// unlimited or too low is set to 2048.
TEST(SockBaseWait, DescriptorsAboveTheSelectRange) {
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    const int high = 1500;
    if (old.rlim_max != RLIM_INFINITY && old.rlim_max <= static_cast<rlim_t>(high)) GTEST_SKIP() << "hard limit";
    struct rlimit raised = old;
    if (raised.rlim_cur == RLIM_INFINITY || raised.rlim_cur <= static_cast<rlim_t>(high)) raised.rlim_cur = 2048;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    {
        SockBase s;
        Fd peer = connectPair(s, "127.0.0.9");
        // The socket is moved to descriptor 1500 and the original closed, so the object only holds
        // the high number.
        ASSERT_EQ(::dup2(s.descriptor, high), high);
        ::close(s.descriptor);
        s.descriptor = high;

        EXPECT_FALSE(s.waitForRecieveData(0));
        EXPECT_EQ(s.getError(), -21);
        s.clearError();
        EXPECT_TRUE(s.waitForWriteData(0));
        writeAll(peer.get(), "high");
        EXPECT_TRUE(s.waitForRecieveData(5000));
        unsigned char buffer[4];
        EXPECT_EQ(s.recv(buffer, 4, kNoLimit), 4);
        const std::string back = "back";
        EXPECT_EQ(s.send(bytes(back), 4, 1000), 4);
        EXPECT_EQ(readAll(peer.get(), 4), back);
        EXPECT_EQ(s.getError(), 0);
        EXPECT_TRUE(s.close());
        EXPECT_FALSE(descriptorOpen(high));
    }
    // Restores the descriptor limit read at the start.
    setrlimit(RLIMIT_NOFILE, &old);
}

// A reader thread blocks in recv. The loop polls try_lock up to 500 times, 2 ms apart, to see
// recvMutex held. The send then proceeds because it takes sendMutex, and the peer echoes the four
// bytes back to finish the read.
TEST(SockBaseLocks, ReadHoldsItsLockAndSendIsIndependent) {
    SockBase s;
    Fd peer = connectPair(s, "127.0.0.10");
    std::atomic<bool> done{false};
    unsigned char buffer[4] = {};
    int n = 0;
    std::thread reader([&] {
        n = s.recv(buffer, 4, kNoLimit);
        done = true;
    });
    // The blocked read holds the read lock.
    bool held = false;
    for (int i = 0; i < 500 && !held; ++i) {
        if (s.recvMutex.try_lock())
            s.recvMutex.unlock();
        else
            held = true;
        if (!held) usleep(2000);
    }
    EXPECT_TRUE(held);
    // A send runs while the read waits; the peer echoes it back to the read.
    const std::string echo = "echo";
    EXPECT_EQ(s.send(bytes(echo), 4, 1000), 4);
    writeAll(peer.get(), readAll(peer.get(), 4));
    reader.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::memcmp(buffer, "echo", 4), 0);
}

// The test holds each operation's mutex for 400 ms and checks that the operation has not finished;
// after the unlock it must return 2. The peer sent "abcd", so recv takes "ab" and recvAny takes
// "cd".
TEST(SockBaseLocks, OperationsWaitForTheirLock) {
    SockBase s;
    Fd peer = connectPair(s, "127.0.0.10");
    writeAll(peer.get(), "abcd");
    struct Case {
        const char* what;
        std::mutex* lock;
        int kind;  // 0 send, 1 recv, 2 recvAny
    };
    const Case cases[] = {
        {"send", &s.sendMutex, 0},
        {"recv", &s.recvMutex, 1},
        {"recvAny", &s.recvMutex, 2},
    };
    for (const Case& c : cases) {
        std::atomic<bool> done{false};
        int result = 0;
        c.lock->lock();
        std::thread t([&] {
            unsigned char buffer[2];
            const std::string two = "zz";
            // recv's limit starts after its lock is taken: held far longer than 200 ms, it still reads.
            if (c.kind == 0) result = s.send(bytes(two), 2, 1000);
            if (c.kind == 1) result = s.recv(buffer, 2, 200);
            if (c.kind == 2) result = s.recvAny(buffer, 2);
            done = true;
        });
        usleep(400000);
        EXPECT_FALSE(done) << c.what;
        c.lock->unlock();
        t.join();
        EXPECT_EQ(result, 2) << c.what;
    }
    EXPECT_EQ(s.getError(), 0);
}
