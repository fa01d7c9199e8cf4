// One command exchange on a real socket to the terminal simulator: request frames,
// reply frames, every failure location with its log lines, and replies cut short
// at every byte. The add-in sources are built into this binary, so sends on the
// object's descriptor and reply allocations can be made to fail.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "AddInNative.h"
#include "FakeAdb.h"
#include "LogFile.h"
#include "TerminalSimulator.h"

namespace inject {
// Stays -1 whenever no test is watching, because the hook also requires fd >= 0. TearDown and the
// failed-send cases reset it so that a later socket given the same number is not counted.
std::atomic<int> fd{-1};          // the descriptor whose sends are watched
std::atomic<int> sendCalls{0};    // sends on it so far
// Holds -1 when off: send indexes start at 0, so -1 never matches.
std::atomic<int> failSend{-1};    // this send (by index) fails with EPIPE
std::atomic<int> shortSend{-1};   // this send (by index) takes one byte less
std::vector<size_t> sendSizes;    // sizes asked for, in order (the test thread only sends on fd)
// Holds 0 when off, since the hook skips zero-sized requests.
std::atomic<size_t> refuseNew{0}; // a nothrow array allocation of exactly this size gets null

// The counters and sizes are cleared before `fd` is set, so the hook never matches with the last
// test's indexes still in place.
void watch(int descriptor) {
    sendCalls = 0;
    failSend = -1;
    shortSend = -1;
    sendSizes.clear();
    fd = descriptor;
}
}  // namespace inject

// Calls on the watched descriptor are counted from 0, so index 0 is the 5-byte header and index 1
// the payload. `real` is looked up once, on the first call. Every other descriptor, including the
// simulator's own sockets, passes straight through.
extern "C" ssize_t send(int fd, const void* buf, size_t n, int flags) {
    using Fn = ssize_t (*)(int, const void*, size_t, int);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "send"));
    if (fd >= 0 && fd == inject::fd) {
        // Post-increment: the value compared below is this send's own index.
        int call = inject::sendCalls++;
        inject::sendSizes.push_back(n);
        // A refused send writes nothing and reports EPIPE, as a link the peer has dropped would.
        if (call == inject::failSend) {
            errno = EPIPE;
            return -1;
        }
        // Passes one byte fewer to the real send, so the caller gets back n - 1. The `n > 0` check
        // keeps an empty payload send from wrapping to SIZE_MAX.
        if (call == inject::shortSend && n > 0) return real(fd, buf, n - 1, flags);
    }
    return real(fd, buf, n, flags);
}

// Replaces the nothrow array new for the whole binary. Only a request of exactly `refuseNew` bytes
// is refused. Every other size goes to the throwing form, and a throw becomes null, as the nothrow
// form requires.
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    if (n != 0 && n == inject::refuseNew) return nullptr;
    try {
        return ::operator new[](n);
    } catch (...) {
        return nullptr;
    }
}

namespace {

using Lines = std::vector<std::string>;
using End = TerminalReply::End;
using Sim = TerminalSimulator;

// Formats a pointer the way the entry line is expected to: null as "0", otherwise lowercase hex
// with a 0x prefix.
std::string pointerText(const void* p) {
    if (!p) return "0";
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return buf;
}

// Builds the expected failure line. For example, doError(2, 257, -12) gives "DO_ERROR: 2, line:
// 257, socket error: -12, WSA :0".
std::string doError(long code, int location, int socketError = 0) {
    return "DO_ERROR: " + std::to_string(code) + ", line: " + std::to_string(location) +
           ", socket error: " + std::to_string(socketError) + ", WSA :0";
}

// What one sendCommand call returned, stored and logged.
struct Outcome {
    bool ok = false;
    bool stored = false;  // something was stored through the out-parameters
    bool nullReply = false;
    std::string reply;
    // Only meaningful when `stored` is true.
    unsigned size = 0;
    Lines lines;  // after the entry line
};

// Each test gets a fresh FakeAdb and a simulator listening on 127.0.0.1.
class ExchangeTest : public testing::Test {
protected:
    // Clearing the log lets `since(m)` return only this test's lines.
    void SetUp() override {
        logfile::clear();
        ASSERT_TRUE(sim.listening());
    }
    void TearDown() override { inject::fd = -1; }

    // A new object with an open link to the simulator.
    std::unique_ptr<CAddInNative> connected() {
        // Watching starts after open, so the counters and sizes begin at the first request's
        // header, not at anything the connect does.
        auto object = std::make_unique<CAddInNative>();
        object->address = "127.0.0.1";
        EXPECT_TRUE(object->open());
        inject::watch(object->sock.descriptor);
        return object;
    }

    // Sends one command and records the result and the log lines after the entry line. It also
    // records whether either out-parameter was written.
    Outcome exchange(CAddInNative& object, uint8_t code, const std::string& payload, bool wantReply = true) {
        // The out-parameters start at a local sentinel and 12345, so any write changes at least
        // one of them. A reply stored as null therefore still counts as stored.
        unsigned char sentinel = 0;
        unsigned char* reply = &sentinel;
        unsigned size = 12345;
        size_t m = logfile::bodies().size();
        Outcome out;
        // An empty payload is passed as null data, as a caller with nothing to send would pass it.
        const unsigned char* data =
            payload.empty() ? nullptr : reinterpret_cast<const unsigned char*>(payload.data());
        out.ok = object.sendCommand(code, data, static_cast<unsigned>(payload.size()), wantReply ? &reply : nullptr,
                                    wantReply ? &size : nullptr);
        Lines lines = logfile::since(m);
        EXPECT_FALSE(lines.empty());
        if (!lines.empty()) {
            // rfind with position 0 checks only that the line starts with the entry text, since
            // the pointers in it vary from call to call.
            EXPECT_EQ(lines[0].rfind("12CAddInNative->sendCommand, data=", 0), 0u) << lines[0];
            out.lines.assign(lines.begin() + 1, lines.end());
        }
        out.stored = reply != &sentinel || size != 12345;
        if (out.stored) {
            out.nullReply = reply == nullptr;
            out.size = size;
            // A null reply, which is stored when the answer has no payload, is left empty. Either
            // way the caller owns the buffer and frees it with delete[].
            if (reply) out.reply.assign(reinterpret_cast<char*>(reply), size);
            delete[] reply;
        }
        return out;
    }

    FakeAdb adb;
    Sim sim{"127.0.0.1"};
};

// The entry line shows the data pointer, the size, and the addresses of the two out-parameters. A
// call with everything null prints each of them as 0.
TEST_F(ExchangeTest, EntryLineShowsTheArguments) {
    auto object = connected();
    const unsigned char data[3] = {1, 2, 3};
    unsigned char* reply = nullptr;
    unsigned size = 0;
    size_t m = logfile::bodies().size();
    ASSERT_TRUE(object->sendCommand(0x80, data, 3, &reply, &size));
    Lines lines = logfile::since(m);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "12CAddInNative->sendCommand, data=" + pointerText(data) + ", size=3, reply=" +
                            pointerText(&reply) + ", replySize=" + pointerText(&size));
    m = logfile::bodies().size();
    ASSERT_TRUE(object->sendCommand(0x20, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(logfile::since(m)[0], "12CAddInNative->sendCommand, data=0, size=0, reply=0, replySize=0");
}

// Covers an empty payload, a short one, one of 258 bytes whose length needs two non-zero bytes,
// and a single NUL byte. The last checks that embedded zeros are sent in full.
TEST_F(ExchangeTest, RequestIsHeaderThenPayloadInTwoSends) {
    auto object = connected();
    std::string big(258, '\0');
    // i * 7 truncated to char gives varied byte values, with 0 among them.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    struct Case {
        uint8_t code;
        std::string payload;
    };
    for (const Case& c : {Case{0x20, ""}, Case{0x80, "Default"}, Case{0x13, big}, Case{0x11, std::string("\0", 1)}}) {
        SCOPED_TRACE(c.payload.size());
        // Re-watching per case keeps `sendSizes` down to this case's two sends.
        inject::watch(object->sock.descriptor);
        size_t before = sim.requests().size();
        Outcome out = exchange(*object, c.code, c.payload);
        EXPECT_TRUE(out.ok);
        // A send of 0 bytes follows an empty request's header too.
        EXPECT_EQ(inject::sendSizes, (std::vector<size_t>{5, c.payload.size()}));
        // The simulator records requests on its own thread, so the test waits for the new request
        // to arrive.
        ASSERT_TRUE(sim.waitForRequests(before + 1));
        TerminalRequest got = sim.requests()[before];
        EXPECT_EQ(got.code, c.code);
        EXPECT_EQ(got.announced, c.payload.size());  // big-endian on the wire: 258 is 00 00 01 02
        EXPECT_EQ(got.payload, c.payload);
    }
}

// One scripted reply and what the exchange must give back for it.
struct ReplyCase {
    const char* name;
    uint8_t code;
    std::string reply;
    // Size of the pieces the simulator writes. In the 700 case, the 3000-byte payload arrives over
    // several writes but is still logged as one read.
    size_t chunk;
    bool ok;
    int32_t lastError;  // 5 is what the object held before: unchanged
    Lines lines;
    std::string payload;  // what is stored on success (null for none)
};

// The expected lastError after a device error is the device code plus 4 in 32 bits: 0 gives 4, 100
// gives 104, and 4294967295 + 4 wraps to 3.
TEST_F(ExchangeTest, RepliesGiveTheirOutcomeAndLines) {
    // The length 10 is given so the embedded NUL does not end the string. The text also holds two
    // non-ASCII bytes.
    std::string table("tab\0le \xD0\x96\n", 10);
    std::string large(3000, 'x');
    // The length limit is 536870912 (0x20000000). 0x20000001 is one above it, and 0xFFFFFFFF is
    // the largest value the length field can hold.
    const std::vector<ReplyCase> cases = {
        {"empty answer", 0x20, Sim::frame(0x20), 0, true, 5, {"Success command"}, ""},
        {"answer with payload", 0x80, Sim::frame(0x80, table), 0, true, 5,
         {"Await uint8_ts: 10", "Read uint8_ts: 10", "Success command"}, table},
        {"wait frames, one with a length, are skipped", 0x80,
         Sim::waitFrame() + Sim::waitFrame() + Sim::waitFrame(7) + Sim::frame(0x80, "abc"), 0, true, 5,
         {"Await uint8_ts: 3", "Read uint8_ts: 3", "Success command"}, "abc"},
        {"payload in pieces is one read", 0x80, Sim::frame(0x80, large), 700, true, 5,
         {"Await uint8_ts: 3000", "Read uint8_ts: 3000", "Success command"}, large},
        {"device error 0", 0x20, Sim::errorFrame(0), 0, false, 4, {"Has Error read: 0", doError(4, 281)}, ""},
        {"device error 3", 0x20, Sim::errorFrame(3), 0, false, 7, {"Has Error read: 3", doError(7, 281)}, ""},
        {"device error 100", 0x11, Sim::errorFrame(100), 0, false, 104,
         {"Has Error read: 100", doError(104, 281)}, ""},
        {"device error sum wraps", 0x20, Sim::errorFrame(0xFFFFFFFFu), 0, false, 3,
         {"Has Error read: 4294967295", doError(3, 281)}, ""},
        {"error frame length is not looked at", 0x40, Sim::header(0x08, 999) + Sim::errorFrame(9).substr(5), 0,
         false, 13, {"Has Error read: 9", doError(13, 281)}, ""},
        {"error after wait frames", 0x80, Sim::waitFrame() + Sim::errorFrame(2), 0, false, 6,
         {"Has Error read: 2", doError(6, 281)}, ""},
        {"answer to another code, payload dropped", 0x20, Sim::frame(0x40, "xyz"), 0, false, 5,
         {"Await uint8_ts: 3", "Read uint8_ts: 3", doError(5, 311)}, ""},
        {"answer to another code, no payload", 0x20, Sim::frame(0x11), 0, false, 5, {doError(5, 311)}, ""},
        {"announced length above 512 MiB", 0x80, Sim::header(0x80, 0x20000001u), 0, false, 7,
         {"ERROR Answer too long: 536870913 uint8_ts announced, limit 536870912", doError(7, 290)}, ""},
        {"largest announced length", 0x40, Sim::header(0x12, 0xFFFFFFFFu), 0, false, 7,
         {"ERROR Answer too long: 4294967295 uint8_ts announced, limit 536870912", doError(7, 290)}, ""},
    };
    // Each case gets a new connection, because a failed exchange closes the link.
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = connected();
        // Starting from 5 shows which outcomes leave lastError alone.
        object->lastError = 5;
        // Keep leaves the connection open after the reply, so any close that follows comes from
        // the object.
        sim.queue({c.reply, End::Keep, c.chunk});
        // 0x80 requests carry "Default" and all other codes carry an empty payload.
        Outcome out = exchange(*object, c.code, c.code == 0x80 ? "Default" : "");
        EXPECT_EQ(out.ok, c.ok);
        EXPECT_EQ(object->lastError, c.lastError);
        EXPECT_EQ(out.lines, c.lines);
        // The link stays open exactly when the exchange succeeded.
        EXPECT_EQ(object->sock.isAlive(), c.ok);
        if (c.ok) {
            EXPECT_TRUE(out.stored);
            // Success with an empty payload stores a null reply and a size of 0.
            EXPECT_EQ(out.nullReply, c.payload.empty());
            EXPECT_EQ(out.reply, c.payload);
            EXPECT_EQ(out.size, c.payload.size());
        } else {
            EXPECT_FALSE(out.stored);
            // A failed exchange closes the link, and the simulator sees the disconnect.
            EXPECT_TRUE(sim.waitForDisconnect());
        }
    }
}

// Without out-parameters the payload is still read, so the next frame starts in the right place.
// The same holds when only one of the two is given: size keeps its 77.
TEST_F(ExchangeTest, PayloadIsReadAndReleasedWithoutOutParameters) {
    auto object = connected();
    sim.queue({Sim::frame(0x80, "released"), End::Keep});
    Outcome out = exchange(*object, 0x80, "Default", false);
    EXPECT_TRUE(out.ok);
    EXPECT_FALSE(out.stored);
    EXPECT_EQ(out.lines, (Lines{"Await uint8_ts: 8", "Read uint8_ts: 8", "Success command"}));

    unsigned size = 77;
    sim.queue({Sim::frame(0x80, "released"), End::Keep});
    EXPECT_TRUE(object->sendCommand(0x80, nullptr, 0, nullptr, &size));
    EXPECT_EQ(size, 77u);
    unsigned char* reply = nullptr;
    sim.queue({Sim::frame(0x80, "released"), End::Keep});
    EXPECT_TRUE(object->sendCommand(0x80, nullptr, 0, &reply, nullptr));
    EXPECT_EQ(reply, nullptr);
    // Still the same link: three requests on one connection.
    EXPECT_TRUE(sim.waitForRequests(3));
    // One connection for the three requests shows that none of the calls closed or reopened the
    // link.
    EXPECT_EQ(sim.connections(), 1);
}

// An object that was never opened fails with code 2 at location 250 before any send.
TEST_F(ExchangeTest, ClosedLinkFailsAtOnceAndSendsNothing) {
    CAddInNative object;
    object.lastError = 5;
    Outcome out = exchange(object, 0x20, "");
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.stored);
    EXPECT_EQ(object.lastError, 2);
    EXPECT_EQ(out.lines, (Lines{doError(2, 250)}));

    // After a failure the link stays closed: the next exchange fails at 250 too.
    auto opened = connected();
    // The error frame fails the first exchange and closes the link. The second exchange then never
    // reaches the simulator, which is why only one request is recorded.
    sim.queue({Sim::errorFrame(1), End::Keep});
    EXPECT_FALSE(exchange(*opened, 0x20, "").ok);
    out = exchange(*opened, 0x20, "");
    EXPECT_EQ(out.lines, (Lines{doError(2, 250)}));
    EXPECT_EQ(opened->lastError, 2);
    EXPECT_EQ(sim.requests().size(), 1u);
}

// Send index 0 is the header and 1 the payload. A refused send is logged with -12 and a short one
// with -15. The header-short case uses an empty payload, so only the 5-byte header is cut to 4.
TEST_F(ExchangeTest, FailedSendsEndAtTheirLocations) {
    struct Case {
        const char* name;
        int failSend, shortSend;
        std::string payload;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"header refused", 0, -1, "Default", {"ERROR Send header: -12", doError(2, 257, -12)}},
        {"header short", -1, 0, "", {"ERROR Send header: -15", doError(2, 257, -15)}},
        {"payload refused", 1, -1, "Default", {"ERROR Send data : -12", doError(2, 262, -12)}},
        {"payload short", -1, 1, "Default", {"ERROR Send data : -15", doError(2, 262, -15)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto object = connected();
        inject::failSend = c.failSend;
        inject::shortSend = c.shortSend;
        Outcome out = exchange(*object, 0x80, c.payload);
        // Watching stops before the object is closed and destroyed at the end of the iteration.
        inject::fd = -1;
        EXPECT_FALSE(out.ok);
        EXPECT_FALSE(out.stored);
        EXPECT_EQ(object->lastError, 2);
        EXPECT_EQ(out.lines, c.lines);
        EXPECT_FALSE(object->sock.isAlive());
        EXPECT_TRUE(sim.waitForDisconnect());
    }
}

// The simulator answers, then resets the connection after a delay of 500. The poll confirms the
// reset has reached the object's socket before the second exchange, so that exchange's header send
// is refused (-12, location 257).
TEST_F(ExchangeTest, TerminalThatResetTheLinkFailsTheHeaderSend) {
    auto object = connected();
    // The reset waits until the exchange has made its last (empty) send.
    sim.queue({Sim::frame(0x20), End::Reset, 0, 500});
    Outcome first = exchange(*object, 0x20, "");
    EXPECT_TRUE(first.ok) << logfile::join(first.lines);
    ASSERT_TRUE(sim.waitForDisconnect());
    // POLLERR and POLLHUP are reported even though only POLLIN was asked for.
    pollfd p{object->sock.descriptor, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ASSERT_TRUE(p.revents & (POLLERR | POLLHUP));
    Outcome out = exchange(*object, 0x20, "");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.lines, (Lines{"ERROR Send header: -12", doError(2, 257, -12)}));
    EXPECT_EQ(object->lastError, 2);
}

TEST_F(ExchangeTest, ReplyAllocationThatFailsIsATransportFailure) {
    auto object = connected();
    object->lastError = 0;
    // Only the 1000-byte reply buffer is refused. The limit is cleared right after the exchange so
    // that later allocations are unaffected.
    inject::refuseNew = 1000;
    sim.queue({Sim::frame(0x80, std::string(1000, 'q')), End::Keep});
    Outcome out = exchange(*object, 0x80, "Default");
    inject::refuseNew = 0;
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.stored);
    EXPECT_EQ(object->lastError, 2);
    // "Await" is logged before the allocation, so it appears even though the allocation fails.
    EXPECT_EQ(out.lines, (Lines{"Await uint8_ts: 1000", "ERROR No memory for 1000 uint8_ts", doError(2, 291)}));
    EXPECT_FALSE(object->sock.isAlive());
}

// A length equal to the limit is accepted and awaited, where one byte more is rejected at location
// 290. Only 10 bytes follow before the close.
TEST_F(ExchangeTest, LengthAtTheBoundIsAwaited) {
    auto object = connected();
    sim.queue({Sim::header(0x80, 0x20000000u) + "only these", End::Close});
    Outcome out = exchange(*object, 0x80, "Default");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(object->lastError, 2);
    ASSERT_FALSE(out.lines.empty());
    EXPECT_EQ(out.lines[0], "Await uint8_ts: 536870912");
    // Read short (or, where 512 MiB cannot be had, not allocated): a transport failure.
    bool readShort = out.lines == Lines{"Await uint8_ts: 536870912", "Read uint8_ts: 10", doError(2, 294, -14)};
    bool noMemory = out.lines ==
                    Lines{"Await uint8_ts: 536870912", "ERROR No memory for 536870912 uint8_ts", doError(2, 291)};
    // Either outcome is a transport failure with code 2.
    EXPECT_TRUE(readShort || noMemory) << logfile::join(out.lines);
}

TEST_F(ExchangeTest, TerminalClosingAfterAWaitFrameFailsTheHeaderRead) {
    auto object = connected();
    // The wait frame is consumed, then the read of the next header gets 0 of its 5 bytes.
    sim.queue({Sim::waitFrame(), End::Close});
    Outcome out = exchange(*object, 0x20, "");
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(object->lastError, 2);
    EXPECT_EQ(out.lines, (Lines{"ERROR Read cmd 0 uint8_ts instead of 5, socket last error: -14",
                                doError(2, 269, -14)}));
    EXPECT_FALSE(object->sock.isAlive());
}

// Every proper prefix of a reply, the connection then closed or reset: false,
// transport failure, link closed, nothing stored.
TEST_F(ExchangeTest, ReplyCutAtEveryByteFails) {
    // For every byte position k, the reply is cut after k bytes and the connection then closes or
    // resets.
    struct Script {
        const char* name;
        uint8_t code;
        std::string reply;
        // The lines for a reply cut after `k` bytes and then closed.
        std::function<Lines(size_t)> closed;
    };
    // The expected line when a 5-byte header read gets only `got` bytes.
    auto readCmd = [](size_t got) {
        return "ERROR Read cmd " + std::to_string(got) + " uint8_ts instead of 5, socket last error: -14";
    };
    const std::vector<Script> scripts = {
        {"answer", 0x80, Sim::frame(0x80, "0123456789"),
         [&](size_t k) -> Lines {
             // Below 5 the cut falls in the header. After that, k - 5 of the 10 payload bytes
             // arrive.
             if (k < 5) return {readCmd(k), doError(2, 269, -14)};
             return {"Await uint8_ts: 10", "Read uint8_ts: " + std::to_string(k - 5), doError(2, 294, -14)};
         }},
        {"error frame", 0x20, Sim::errorFrame(2),
         [&](size_t k) -> Lines {
             if (k < 5) return {readCmd(k), doError(2, 269, -14)};
             // After the 5-byte header comes the 4-byte error code, of which k - 5 bytes arrive.
             return {"ERROR Read errcode " + std::to_string(k - 5) + " uint8_ts instead of 4, socket last error: -14",
                     doError(2, 277, -14)};
         }},
        {"wait frame then answer", 0x80, Sim::waitFrame(3) + Sim::frame(0x80, "abc"),
         [&](size_t k) -> Lines {
             // The expected lines count the wait frame as its 5-byte header alone, with no payload
             // bytes. So a cut at k from 5 to 9 falls in the answer's header, which then gets k -
             // 5 bytes.
             if (k < 10) return {readCmd(k < 5 ? k : k - 5), doError(2, 269, -14)};
             return {"Await uint8_ts: 3", "Read uint8_ts: " + std::to_string(k - 10), doError(2, 294, -14)};
         }},
    };
    for (const Script& s : scripts) {
        // For a reset, only the outcome is checked: the lines are compared for a close alone.
        for (End end : {End::Close, End::Reset}) {
            for (size_t k = 0; k < s.reply.size(); ++k) {
                SCOPED_TRACE(testing::Message() << s.name << (end == End::Close ? " closed" : " reset") << " after "
                                                << k);
                auto object = connected();
                object->lastError = 0;
                sim.queue({s.reply.substr(0, k), end});
                Outcome out = exchange(*object, s.code, s.code == 0x80 ? "Default" : "");
                EXPECT_FALSE(out.ok);
                EXPECT_FALSE(out.stored);
                EXPECT_EQ(object->lastError, 2);
                EXPECT_FALSE(object->sock.isAlive());
                if (end == End::Close) {
                    EXPECT_EQ(out.lines, s.closed(k));
                }
                // Waiting for the disconnect keeps it from being counted in the next iteration.
                ASSERT_TRUE(sim.waitForDisconnect());
            }
        }
    }
}

}  // namespace
