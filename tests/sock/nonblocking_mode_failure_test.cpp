// create when the non-blocking mode cannot be read or set: this program puts
// its own fcntl in front of the C library's, so that a chosen call fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include "SockBase.h"
#include "LoopbackPeers.h"

namespace {
int g_failCommand = -1;  // the fcntl command that fails, -1 for none
}

extern "C" int fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    long arg = va_arg(args, long);
    va_end(args);
    if (cmd == g_failCommand) {
        errno = EBADF;
        return -1;
    }
#ifdef SYS_fcntl64
    return static_cast<int>(syscall(SYS_fcntl64, fd, cmd, arg));
#else
    return static_cast<int>(syscall(SYS_fcntl, fd, cmd, arg));
#endif
}

TEST(SockBaseCreate, NonBlockingModeFails) {
    for (int command : {F_GETFL, F_SETFL}) {
        SockBase s;
        s.errorCode = -5;
        g_failCommand = command;
        bool created = s.create(0, 80, "127.0.0.1", true, 6, 1);
        g_failCommand = -1;
        EXPECT_FALSE(created) << command;
        EXPECT_EQ(s.getError(), -19) << command;
        // The new descriptor stays open, but the object is not created.
        EXPECT_TRUE(s.isAlive()) << command;
        EXPECT_TRUE(peers::descriptorOpen(s.descriptor)) << command;
        EXPECT_FALSE(s.created.load()) << command;
        EXPECT_TRUE(s.nonBlocking) << command;
        EXPECT_FALSE(s.connect_s()) << command;
        EXPECT_EQ(s.getError(), -19) << command;
        // The next create closes it and starts afresh.
        int old = s.descriptor;
        ASSERT_TRUE(s.create(0, 80, "127.0.0.1", true, 6, 1));
        EXPECT_EQ(s.getError(), 0);
        if (s.descriptor != old) {
            EXPECT_FALSE(peers::descriptorOpen(old));
        }
    }
    // Blocking sockets never touch the mode.
    SockBase s;
    g_failCommand = F_GETFL;
    EXPECT_TRUE(s.create(0, 80, "127.0.0.1", false, 6, 1));
    g_failCommand = -1;
}
