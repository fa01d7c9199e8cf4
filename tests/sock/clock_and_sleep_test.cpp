// The tick counter and the sleep: wall-clock milliseconds modulo 2^32, limits across
// the wrap, and a clock read that fails (a 32-bit time after January 2038, say),
// which gives a defined value instead of whatever the stack held.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <time.h>

#include <atomic>
#include <cstring>

#include "SockBase.h"

namespace {

std::atomic<bool> g_clockFails{false};

using ClockRead = int (*)(clockid_t, struct timespec*);

ClockRead realClock() {
    // With 64-bit time on a 32-bit target the C library's entry has its own name.
#if defined(__USE_TIME_BITS64) && __TIMESIZE == 32
    static ClockRead real = reinterpret_cast<ClockRead>(dlsym(RTLD_NEXT, "__clock_gettime64"));
#else
    static ClockRead real = reinterpret_cast<ClockRead>(dlsym(RTLD_NEXT, "clock_gettime"));
#endif
    return real;
}

// Leaves a pattern where the next call's locals will sit.
__attribute__((noinline)) void scribbleStack() {
    volatile unsigned char junk[4096];
    for (size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

}  // namespace

// Stands in for the C library's clock for the socket layer linked into this test.
extern "C" int clock_gettime(clockid_t clock, struct timespec* now) noexcept {
    if (g_clockFails) {
        errno = EOVERFLOW;
        return -1;
    }
    return realClock()(clock, now);
}

TEST(SockBaseClock, FailedClockReadGivesTheEpoch) {
    ASSERT_NE(realClock(), nullptr);
    for (int round = 0; round < 3; ++round) {
        g_clockFails = true;
        scribbleStack();
        uint32_t tick = GetTickCount();
        g_clockFails = false;
        EXPECT_EQ(tick, 0u) << "round " << round;
    }
}

TEST(SockBaseClock, TickCountIsWallClockMillisecondsModulo32Bits) {
    auto wall = [] {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                     static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
    };
    uint32_t before = wall();
    uint32_t tick = GetTickCount();
    uint32_t after = wall();
    EXPECT_LE(static_cast<uint32_t>(tick - before), static_cast<uint32_t>(after - before));
}

TEST(SockBaseClock, LimitArithmeticWraps) {
    struct Case {
        const char* what;
        uint32_t start, now, limit;
        bool passed;
    };
    const Case cases[] = {
        {"limit not yet reached", 1000, 1049, 50, false},
        {"exactly the limit ends the wait", 1000, 1050, 50, true},
        {"beyond the limit", 1000, 5000, 50, true},
        {"zero limit ends at once", 1000, 1000, 0, true},
        {"wrap, short of the limit", 0xFFFFFFF0u, 0x00000004u, 0x15, false},
        {"wrap, at the limit", 0xFFFFFFF0u, 0x00000005u, 0x15, true},
        {"full limit across the wrap", 0xFFFFFF00u, 0x00000100u, 0x200, true},
        {"clock set back wraps to a huge difference", 1000, 999, 3000, true},
        {"no limit, ordinary difference", 1000, 0x7FFFFFFFu, 0xFFFFFFFFu, false},
        {"no limit, difference of exactly 2^32-1", 1000, 999, 0xFFFFFFFFu, true},
    };
    for (const Case& c : cases) EXPECT_EQ(SockBase::limitPassed(c.start, c.now, c.limit), c.passed) << c.what;
}

TEST(SockBaseClock, SleepLastsAtLeastItsTime) {
    struct timespec a, b;
    clock_gettime(CLOCK_MONOTONIC, &a);
    Sleep(30);
    clock_gettime(CLOCK_MONOTONIC, &b);
    long long ms = (b.tv_sec - a.tv_sec) * 1000LL + (b.tv_nsec - a.tv_nsec) / 1000000;
    EXPECT_GE(ms, 29);
    Sleep(0);
}
