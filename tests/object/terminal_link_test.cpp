// The add-in object's terminal link, linked from its code: open with the adb
// route and without it, close, Done and destruction, with their log lines.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <memory>

#include "AddInNative.h"
#include "FakeAdb.h"
#include "LogFile.h"
#include "TerminalSimulator.h"

namespace {

// True when the only network interface is the loopback (an isolated test).
bool privateNetwork() {
    // Lines for interfaces have a colon after the name and the header lines do not. A missing or
    // empty file gives 0 interfaces, so the result is false.
    std::ifstream in("/proc/net/dev");
    std::string line;
    int interfaces = 0;
    bool onlyLo = true;
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // Names are right-aligned with leading spaces, which are removed before comparing with
        // "lo".
        name.erase(0, name.find_first_not_of(' '));
        ++interfaces;
        if (name != "lo") onlyLo = false;
    }
    return interfaces > 0 && onlyLo;
}

// Set by a test to make the setsockopt hook below refuse TCP_NODELAY. `refusals` counts how often
// it did so.
std::atomic<bool> refuseNoDelay{false};
std::atomic<int> refusals{0};
}  // namespace

// Lets a test have the system refuse TCP_NODELAY.
extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t length) noexcept {
    using Fn = int (*)(int, int, int, const void*, socklen_t);
    // Looked up once. Only TCP_NODELAY at the TCP level is refused; every other option reaches the
    // real call.
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "setsockopt"));
    if (refuseNoDelay && level == IPPROTO_TCP && name == TCP_NODELAY) {
        ++refusals;
        errno = ENOPROTOOPT;
        return -1;
    }
    return real(fd, level, name, value, length);
}

namespace {

// `status` is the raw wait status, so an exit code of 1 appears as 256 (1 << 8), and 32512 is 127
// << 8.
std::string adbFailure(const std::string& arguments, int status) {
    return "adb " + arguments + " ERROR exec adb result: " + std::to_string(status) + ", commad: adb " + arguments;
}

// Each test clears the log and gets a FakeAdb that records every adb call.
class LinkTest : public testing::Test {
protected:
    void SetUp() override { logfile::clear(); }
    // A log position to pass to `logfile::since`, which returns only the lines logged after it.
    size_t mark() const { return logfile::bodies().size(); }

    FakeAdb adb;
};

// Construction logs one line. Destruction logs the destructor, Done and close, and runs
// kill-server once.
TEST_F(LinkTest, NewObjectLogsItsLifeAndHasNoLink) {
    {
        CAddInNative object;
        EXPECT_EQ(logfile::bodies(), (std::vector<std::string>{"12CAddInNative->CAddInNative"}));
        EXPECT_FALSE(object.sock.isAlive());
    }
    EXPECT_EQ(logfile::bodies(),
              (std::vector<std::string>{"12CAddInNative->CAddInNative", "12CAddInNative->~CAddInNative",
                                        "12CAddInNative->Done", "12CAddInNative->close"}));
    EXPECT_EQ(adb.calls(), (std::vector<std::string>{"kill-server"}));
}

TEST_F(LinkTest, OpenConnectsWithoutNagleAndOpenOnOpenLinkOnlyLogs) {
    TerminalSimulator sim("127.0.0.1");
    ASSERT_TRUE(sim.listening());
    CAddInNative object;
    object.address = "127.0.0.1";
    // lastError starts at 6 to show that neither open nor close changes it.
    object.lastError = 6;
    size_t m = mark();
    ASSERT_TRUE(object.open());
    EXPECT_EQ(logfile::since(m),
              (std::vector<std::string>{"12CAddInNative->open", "creating socket at address: 127.0.0.1"}));
    ASSERT_TRUE(sim.waitForConnections(1));
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    // Reads the option back from the object's socket to confirm Nagle was turned off.
    ASSERT_EQ(getsockopt(object.sock.descriptor, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);
    EXPECT_EQ(object.sock.errorCode, 0);

    // A second open on an open link only logs its entry line and keeps the same descriptor.
    int descriptor = object.sock.descriptor;
    m = mark();
    EXPECT_TRUE(object.open());
    EXPECT_EQ(logfile::since(m), (std::vector<std::string>{"12CAddInNative->open"}));
    EXPECT_EQ(object.sock.descriptor, descriptor);

    m = mark();
    EXPECT_TRUE(object.close());
    EXPECT_EQ(logfile::since(m), (std::vector<std::string>{"12CAddInNative->close"}));
    EXPECT_FALSE(object.sock.isAlive());
    EXPECT_TRUE(sim.waitForDisconnect());
    EXPECT_EQ(sim.connections(), 1);
    EXPECT_EQ(object.lastError, 6);
    EXPECT_TRUE(adb.calls().empty());
}

TEST_F(LinkTest, RefusedNoDelayIsNeitherALinkFailureNorTheSocketError) {
    TerminalSimulator sim("127.0.0.1");
    CAddInNative object;
    object.address = "127.0.0.1";
    refuseNoDelay = true;
    bool opened = object.open();
    refuseNoDelay = false;
    // One refusal shows that open asked for the option once. The link still works, and the socket
    // error is not set by the refusal.
    EXPECT_EQ(refusals, 1);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(object.sock.isAlive());
    EXPECT_EQ(object.sock.getError(), 0);
    EXPECT_TRUE(object.sendCommand(0x20, nullptr, 0, nullptr, nullptr));
}

TEST_F(LinkTest, UsbRouteRunsTheThreeAdbCommandsThenConnectsToLoopback) {
    struct Case {
        int startStatus, removeStatus, forwardStatus;
        bool terminal;  // a simulator listens on 127.0.0.1
    };
    for (const Case& c : {Case{0, 1, 1, true}, Case{3, 0, 0, true}, Case{0, 0, 0, false}, Case{1, 1, 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.startStatus << c.removeStatus << c.forwardStatus << c.terminal);
        FakeAdb fake;
        fake.exitWith("start-server", c.startStatus);
        fake.exitWith("forward --remove-all", c.removeStatus);
        fake.exitWith("forward tcp:9004 tcp:9004", c.forwardStatus);
        // Without a listening simulator, the connect fails and is logged with -5.
        std::unique_ptr<TerminalSimulator> sim;
        if (c.terminal) sim = std::make_unique<TerminalSimulator>("127.0.0.1");
        CAddInNative object;
        object.address = "USB";
        size_t m = mark();
        EXPECT_EQ(object.open(), c.terminal);

        std::vector<std::string> expected{"12CAddInNative->open"};
        if (c.startStatus) expected.push_back(adbFailure("start-server", c.startStatus << 8));
        if (c.removeStatus) expected.push_back(adbFailure("forward --remove-all", c.removeStatus << 8));
        if (c.forwardStatus) expected.push_back(adbFailure("forward tcp:9004 tcp:9004", c.forwardStatus << 8));
        expected.push_back("creating socket at address: 127.0.0.1");
        if (!c.terminal) expected.push_back("error create socket: -5, WSA :0");
        EXPECT_EQ(logfile::since(m), expected);
        EXPECT_EQ(fake.calls(),
                  (std::vector<std::string>{"start-server", "forward --remove-all", "forward tcp:9004 tcp:9004"}));
        EXPECT_EQ(object.address, "USB");
        EXPECT_EQ(object.sock.isAlive(), c.terminal);
        if (sim) {
            EXPECT_TRUE(sim->waitForConnections(1));
            // On an open link nothing of the route runs again.
            EXPECT_TRUE(object.open());
            EXPECT_EQ(fake.calls().size(), 3u);
        }
    }
}

TEST_F(LinkTest, AdbMissingFromPathLogsEachCommandAndTheConnectDecides) {
    TerminalSimulator sim("127.0.0.1");
    FakeAdb missing("/nonexistent-adb-dir", true);
    CAddInNative object;
    object.address = "USB";
    size_t m = mark();
    // Every adb command fails, yet open succeeds because the simulator accepts the connect.
    EXPECT_TRUE(object.open());
    EXPECT_EQ(logfile::since(m),
              (std::vector<std::string>{"12CAddInNative->open", adbFailure("start-server", 32512),
                                        adbFailure("forward --remove-all", 32512),
                                        adbFailure("forward tcp:9004 tcp:9004", 32512),
                                        "creating socket at address: 127.0.0.1"}));
    m = mark();
    // Done closes the link and then runs kill-server, which fails in the same way.
    object.Done();
    EXPECT_EQ(logfile::since(m), (std::vector<std::string>{"12CAddInNative->Done", "12CAddInNative->close",
                                                           adbFailure("kill-server", 32512)}));
}

TEST_F(LinkTest, OtherAddressesGoToTheSocketLayerAsTheyAre) {
    // The empty text is 0.0.0.0, which Linux connects on the loopback.
    TerminalSimulator sim("127.0.0.1");
    CAddInNative empty;
    size_t m = mark();
    EXPECT_TRUE(empty.open());
    EXPECT_EQ(logfile::since(m), (std::vector<std::string>{"12CAddInNative->open", "creating socket at address: "}));

    CAddInNative other;
    // A refused connect logs -5 and leaves lastError at 5.
    other.address = "127.0.0.3";  // nothing listens there
    other.lastError = 5;
    m = mark();
    EXPECT_FALSE(other.open());
    EXPECT_EQ(logfile::since(m),
              (std::vector<std::string>{"12CAddInNative->open", "creating socket at address: 127.0.0.3",
                                        "error create socket: -5, WSA :0"}));
    EXPECT_FALSE(other.sock.isAlive());
    EXPECT_EQ(other.lastError, 5);

    // close on a closed link keeps the socket's error codes.
    m = mark();
    // close on a closed link still returns true and keeps -5 and 0 as the socket's error codes.
    EXPECT_TRUE(other.close());
    EXPECT_EQ(logfile::since(m), (std::vector<std::string>{"12CAddInNative->close"}));
    EXPECT_EQ(other.sock.getError(), -5);
    EXPECT_EQ(other.sock.getWSAError(), 0);
    // No adb call runs for an address other than "USB", and neither object has been destroyed yet.
    EXPECT_TRUE(adb.calls().empty());
}

TEST_F(LinkTest, NamesThatAreNotUsbExactlyAreLookedUpAndFail) {
    // Skipped unless loopback is the only interface, so that lookups of these names cannot reach
    // an outside resolver.
    if (!privateNetwork()) GTEST_SKIP() << "name lookups only on a private loopback";
    // Only the exact text "USB" takes the adb route. Other case or extra spaces make a host name
    // whose lookup fails, logged as -1, where a refused connect gives -5.
    for (const char* text : {"usb", "USB ", " USB", "Usb", "no-such-terminal.invalid"}) {
        SCOPED_TRACE(text);
        CAddInNative object;
        object.address = text;
        object.lastError = 3;
        size_t m = mark();
        EXPECT_FALSE(object.open());
        EXPECT_EQ(logfile::since(m),
                  (std::vector<std::string>{"12CAddInNative->open", std::string("creating socket at address: ") + text,
                                            "error create socket: -1, WSA :0"}));
        EXPECT_EQ(object.lastError, 3);
    }
    // Only kill-server calls are allowed, from the objects destroyed inside the loop.
    for (const std::string& call : adb.calls()) EXPECT_EQ(call, "kill-server");
}

TEST_F(LinkTest, DoneClosesAndRunsKillServerOnEveryCall) {
    TerminalSimulator sim("127.0.0.1");
    CAddInNative object;
    object.address = "127.0.0.1";
    ASSERT_TRUE(object.open());
    ASSERT_TRUE(sim.waitForConnections(1));
    size_t m = mark();
    // Each Done logs close even when the link is already closed, and runs kill-server each time. A
    // successful kill-server logs nothing; an exit code of 1 is logged as 256.
    object.Done();
    EXPECT_FALSE(object.sock.isAlive());
    EXPECT_TRUE(sim.waitForDisconnect());
    adb.exitWith("kill-server", 1);
    object.Done();
    EXPECT_EQ(logfile::since(m),
              (std::vector<std::string>{"12CAddInNative->Done", "12CAddInNative->close", "12CAddInNative->Done",
                                        "12CAddInNative->close", adbFailure("kill-server", 256)}));
    EXPECT_EQ(adb.calls(), (std::vector<std::string>{"kill-server", "kill-server"}));
}

TEST_F(LinkTest, DestructionRunsDoneOnceMore) {
    TerminalSimulator sim("127.0.0.1");
    auto object = std::make_unique<CAddInNative>();
    object->address = "127.0.0.1";
    ASSERT_TRUE(object->open());
    // Done before destruction plus the Done the destructor runs make two kill-server calls.
    object->Done();
    size_t m = mark();
    object.reset();
    EXPECT_EQ(logfile::since(m), (std::vector<std::string>{"12CAddInNative->~CAddInNative", "12CAddInNative->Done",
                                                           "12CAddInNative->close"}));
    EXPECT_EQ(adb.calls(), (std::vector<std::string>{"kill-server", "kill-server"}));
}

}  // namespace
