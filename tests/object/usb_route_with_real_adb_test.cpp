// The adb route with Debian's real adb and no device attached: the forward fails
// and is logged, and the link still reaches a terminal on 127.0.0.1:9004.
#include <gtest/gtest.h>
#include <unistd.h>

#include "AddInNative.h"
#include "LogFile.h"
#include "TerminalSimulator.h"

namespace {

TEST(RealAdb, UsbRouteLogsTheFailedForwardAndConnects) {
    if (access("/usr/bin/adb", X_OK) != 0) GTEST_SKIP() << "/usr/bin/adb is not installed";
    logfile::clear();
    TerminalSimulator sim("127.0.0.1");
    ASSERT_TRUE(sim.listening());
    {
        CAddInNative object;
        object.address = "USB";
        EXPECT_TRUE(object.open());
        std::vector<std::string> lines = logfile::bodies();
        EXPECT_TRUE(logfile::containsInOrder(
            lines, {"12CAddInNative->open",
                    "adb forward tcp:9004 tcp:9004 ERROR exec adb result: 256, commad: adb forward tcp:9004 tcp:9004",
                    "creating socket at address: 127.0.0.1"}))
            << logfile::join(lines);
        // The server started: "start-server" logs nothing.
        for (const std::string& l : lines) EXPECT_EQ(l.find("adb start-server"), std::string::npos) << l;
        EXPECT_TRUE(object.sendCommand(0x20, nullptr, 0, nullptr, nullptr));
        // Destruction runs "kill-server", which stops the server again.
    }
    std::vector<std::string> lines = logfile::bodies();
    for (const std::string& l : lines) EXPECT_EQ(l.find("adb kill-server"), std::string::npos) << l;
}

}  // namespace
