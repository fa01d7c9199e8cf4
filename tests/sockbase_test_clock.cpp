// A clock read that fails (a 32-bit time after January 2038, say): the tick counter
// gives a defined value instead of whatever the stack held.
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
    // The real clock again: milliseconds since 1970 are far from 0 modulo 2^32
    // only by chance, so compare with the clock itself.
    struct timespec now;
    ASSERT_EQ(realClock()(CLOCK_REALTIME, &now), 0);
    uint32_t expected = static_cast<uint32_t>(uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u);
    EXPECT_LT(static_cast<uint32_t>(GetTickCount() - expected), 1000u);
}
