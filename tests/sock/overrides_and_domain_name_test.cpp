// A derived class changes the callers of the operations it overrides; the
// destructor never reaches an override. Also the domain name, through a
// host record of the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "SockBase.h"
#include "LoopbackPeers.h"

using namespace peers;

namespace {

// Keeps the names of the overridden hooks in call order; joined() gives them as one string so a
// whole sequence is checked at once, e.g. {"close", "deinit"} gives "close deinit".
struct Calls {
    std::vector<std::string> log;
    void add(const std::string& s) { log.push_back(s); }
    std::string joined() const {
        std::string out;
        // A space goes only between entries, so an empty log joins to "" and one entry has no
        // leading space.
        for (const std::string& s : log) out += (out.empty() ? "" : " ") + s;
        return out;
    }
};

// Logs every hook that SockBase calls through its virtual methods, then either runs the base
// version or returns the result the test set. This shows which overrides a base operation reaches
// and in what order.
class Probe : public SockBase {
public:
    explicit Probe(Calls& calls) : calls(calls) {}

    bool closeResult = true;
    bool initResult = true;
    bool deinitResult = true;
    bool aliveResult = false;
    bool overrideAlive = false;
    std::string hostName = "localhost";
    bool hostNameResult = true;
    hostent* hostRecord = nullptr;
    bool overrideHostInformation = false;

    // The base close still runs, so the descriptor is closed even when closeResult makes this
    // return false.
    bool close() override {
        calls.add("close");
        bool r = SockBase::close();
        return closeResult && r;
    }
    // init and deinit never call the base; they only log and return the configured result.
    bool init() override {
        calls.add("init");
        return initResult;
    }
    bool deinit() override {
        calls.add("deinit");
        return deinitResult;
    }
    void setError(int code) override {
        calls.add("setError(" + std::to_string(code) + ")");
        SockBase::setError(code);
    }
    bool isAlive() override {
        calls.add("isAlive");
        return overrideAlive ? aliveResult : SockBase::isAlive();
    }
    // The size is logged before the null check, so a call with a null buffer still shows up as
    // "getHostName(0)" and returns false.
    bool getHostName(char* buffer, int size) override {
        calls.add("getHostName(" + std::to_string(size) + ")");
        if (buffer == nullptr) return false;
        std::strncpy(buffer, hostName.c_str(), static_cast<size_t>(size));
        return hostNameResult;
    }
    // With overrideHostInformation set, hostRecord is returned as it stands, including null, and
    // the base lookup is never reached.
    struct hostent* getHostInformation(const char* name) override {
        calls.add(std::string("getHostInformation(") + (name ? name : "null") + ")");
        return overrideHostInformation ? hostRecord : SockBase::getHostInformation(name);
    }
    bool waitForWriteData(int ms) override {
        calls.add("waitForWriteData(" + std::to_string(ms) + ")");
        return SockBase::waitForWriteData(ms);
    }

private:
    // A reference: each test declares its Calls before the Probe, so the log outlives the object
    // that writes to it.
    Calls& calls;
};

}  // namespace

// Each case fixes what the close and init overrides return, then checks which hooks create reached
// and in what order. For "close refuses", the override returns false, so create stops after "close
// deinit" and the -21 set beforehand stays. For "init refuses", it stops after "init", again
// without touching the code.
TEST(SockBaseOverrides, CreateRunsCloseInitAndSetError) {
    struct Case {
        const char* what;
        bool closeResult;
        bool initResult;
        const char* address;
        bool result;
        const char* calls;
        int code;  // errorCode afterwards, -21 standing before
    };
    const Case cases[] = {
        {"success", true, true, "127.0.0.1", true, "close deinit init setError(0)", 0},
        {"close refuses", false, true, "127.0.0.1", false, "close deinit", -21},
        {"init refuses", true, false, "127.0.0.1", false, "close deinit init", -21},
        {"lookup fails through setError", true, true, "no-such-host.invalid", false,
         "close deinit init setError(0) setError(-1)", -1},
        {"socket fails without setError", true, true, "127.0.0.1", false, "close deinit init setError(0)", -4},
    };
    for (const Case& c : cases) {
        Calls calls;
        Probe p(calls);
        p.closeResult = c.closeResult;
        p.initResult = c.initResult;
        p.errorCode = -21;
        // Protocol 99 makes socket creation fail after setError(0). The -4 it records does not
        // pass through setError, so the log ends at "setError(0)".
        int protocol = c.code == -4 ? 99 : 6;
        EXPECT_EQ(p.create(0, 80, c.address, false, protocol, 1), c.result) << c.what;
        EXPECT_EQ(calls.joined(), c.calls) << c.what;
        EXPECT_EQ(p.getError(), c.code) << c.what;
    }
}

// The qualified call p.SockBase::close() skips the close override, so the log holds only "deinit".
// The result follows deinitResult, yet the descriptor becomes -1 either way.
TEST(SockBaseOverrides, CloseReturnsDeinit) {
    for (bool deinitResult : {true, false}) {
        Calls calls;
        Probe p(calls);
        ASSERT_TRUE(p.create(0, 80, "127.0.0.1", false, 6, 1));
        p.deinitResult = deinitResult;
        calls.log.clear();
        EXPECT_EQ(p.SockBase::close(), deinitResult);
        EXPECT_EQ(calls.joined(), "deinit");
        EXPECT_EQ(p.descriptor, -1);  // closed all the same
    }
}

TEST(SockBaseOverrides, FailuresCloseThroughTheOverride) {
    struct Case {
        const char* what;
        int code;
    };
    const Case cases[] = {
        {"connect refused", -5},
        {"bind in use", -6},
        {"accept on a bad descriptor", -7},
        {"recv on a reset link", -10},
        {"recvAny on a reset link", -11},
        {"send on a reset link", -12},
    };
    for (const Case& c : cases) {
        Calls calls;
        Probe p(calls);
        Fd listener = listenOn("127.0.0.11");
        uint16_t port = localPort(listener.get());
        Fd peer;
        // Codes -10 to -12 need a connected socket whose peer has reset. waitHangUp makes sure the
        // reset has arrived before the call under test runs.
        if (c.code <= -10) {
            peer = connectPair(p, "127.0.0.11");
            resetClose(peer);
            ASSERT_TRUE(waitHangUp(p.descriptor));
        } else {
            // Dropping the listener first leaves nothing on the port, so connect_s is refused.
            if (c.code == -5) listener.reset();
            ASSERT_TRUE(p.create(0, port, "127.0.0.11", false, 6, 1));
            p.setSockTimeout(3000, 20, 3000);
        }
        calls.log.clear();
        unsigned char buffer[8] = {};
        switch (c.code) {
            case -5: EXPECT_FALSE(p.connect_s()); break;
            case -6: EXPECT_FALSE(p.bind_s()); break;
            case -7: EXPECT_FALSE(p.accept_s(0x7FFF)); break;
            case -10: EXPECT_EQ(p.recv(buffer, 8, 0xFFFFFFFFu), 0); break;
            case -11: EXPECT_EQ(p.recvAny(buffer, 8), -1); break;
            case -12: EXPECT_EQ(p.send(buffer, 8, 0xFFFFFFFFu), -1); break;
        }
        EXPECT_EQ(p.getError(), c.code) << c.what;
        // accept_s closes first and again on its failure.
        const char* expected = c.code == -7   ? "close deinit close deinit"
                               : c.code == -12 ? "waitForWriteData(-1) close deinit"
                                               : "close deinit";
        EXPECT_EQ(calls.joined(), expected) << c.what;
    }
}

// The send limit reaches waitForWriteData as an int: 0xFFFFFFFF becomes -1, while 250 and 0 pass
// through unchanged.
TEST(SockBaseOverrides, SendPassesItsLimitToTheWait) {
    struct Case {
        unsigned limit;
        const char* call;
    };
    const Case cases[] = {
        {0xFFFFFFFFu, "waitForWriteData(-1)"}, {250, "waitForWriteData(250)"}, {0, "waitForWriteData(0)"}};
    for (const Case& c : cases) {
        Calls calls;
        Probe p(calls);
        Fd peer = connectPair(p, "127.0.0.11");
        calls.log.clear();
        const unsigned char data[] = {1, 2, 3};
        EXPECT_EQ(p.send(data, 3, c.limit), 3);
        EXPECT_EQ(calls.joined(), c.call);
    }
}

// There is no descriptor, so each query's true comes only from the isAlive override. That proves
// every one of the four asks isAlive when state holds its value (1 to 4).
TEST(SockBaseOverrides, StateQueriesAskIsAlive) {
    Calls calls;
    Probe p(calls);
    p.overrideAlive = true;
    p.aliveResult = true;  // no descriptor, yet the override says alive
    struct Case {
        int state;
        // A pointer to a SockBase member function, called on p through .* below.
        bool (SockBase::*query)();
    };
    const Case cases[] = {{1, &SockBase::bonnected}, {2, &SockBase::binded}, {3, &SockBase::listened},
                          {4, &SockBase::accepted}};
    for (const Case& c : cases) {
        p.state = c.state;
        calls.log.clear();
        EXPECT_TRUE((p.*c.query)()) << c.state;
        EXPECT_EQ(calls.joined(), "isAlive");
    }
    // With the override now reporting dead, the same state query gives false.
    p.aliveResult = false;
    p.state = 1;
    EXPECT_FALSE(p.bonnected());
}

// send and recv with no descriptor record their codes without calling setError. recv's -16 does
// not replace the -18 already there, so -18 is read back.
TEST(SockBaseOverrides, OnlyCreateAndClearErrorUseSetError) {
    Calls calls;
    Probe p(calls);
    unsigned char buffer[4];
    p.send(buffer, 4, 0);      // -18, recorded directly
    p.recv(buffer, 4, 0);      // -16 ignored, directly
    p.getHostName(nullptr, 0); // the override: no code
    EXPECT_EQ(calls.joined(), "getHostName(0)");
    EXPECT_EQ(p.getError(), -18);
    calls.log.clear();
    p.clearError();
    EXPECT_EQ(calls.joined(), "setError(0)");
    EXPECT_EQ(p.getError(), 0);
}

// The base lookup with a null name fetches the own host name once, at 256 bytes, into
// hostNameBuffer. The second lookup reuses that buffer, so changing hostName has no effect. Even
// when the first fetch reports failure, the buffer keeps "localhost" and the second lookup
// succeeds without fetching again.
TEST(SockBaseOverrides, OwnHostNameComesFromTheOverride) {
    // The override fills the buffer once; a failed fetch leaves what it wrote.
    struct Case {
        const char* what;
        bool fetched;
    };
    for (const Case& c : {Case{"fetched", true}, Case{"fetch fails", false}}) {
        Calls calls;
        Probe p(calls);
        p.hostNameResult = c.fetched;
        struct hostent* first = p.getHostInformation(nullptr);
        EXPECT_EQ(first != nullptr, c.fetched) << c.what;
        ASSERT_NE(p.hostNameBuffer, nullptr) << c.what;
        EXPECT_STREQ(p.hostNameBuffer, "localhost") << c.what;
        p.hostName = "changed";
        struct hostent* second = p.getHostInformation(nullptr);
        ASSERT_NE(second, nullptr) << c.what;
        EXPECT_STREQ(second->h_name, "localhost") << c.what;
        EXPECT_EQ(calls.joined(),
                  "getHostInformation(null) getHostName(256) getHostInformation(null)")
            << c.what;
    }
}

// The empty log shows that destruction reaches neither the close nor the deinit override, yet the
// descriptor is closed.
TEST(SockBaseOverrides, DestructorUsesItsOwnClose) {
    Calls calls;
    int fd;
    {
        Probe p(calls);
        ASSERT_TRUE(p.create(0, 80, "127.0.0.1", false, 6, 1));
        fd = p.descriptor;
        calls.log.clear();
    }
    EXPECT_EQ(calls.joined(), "");
    EXPECT_FALSE(descriptorOpen(fd));
}

// The domain is what follows the first dot when that is not empty, otherwise the whole name. For
// example, "x.y.z" gives "y.z", "a..b" gives ".b", and "x." gives "x." because nothing follows its
// dot. A 300-character name is cut to 255.
TEST(SockBaseDomainName, FromTheOfficialName) {
    struct Case {
        std::string official;
        const char* domain;
    };
    const Case cases[] = {
        {"x.y.z", "y.z"}, {"x", "x"},   {"x.", "x."}, {".x", "x"}, {"x.y.", "y."},
        {"", ""},         {"a..b", ".b"}, {std::string(300, 'h'), nullptr},
    };
    for (const Case& c : cases) {
        Calls calls;
        Probe p(calls);
        p.overrideHostInformation = true;
        std::string name = c.official;
        // Only h_name is filled in; value-initialisation leaves every other field of the record
        // zero or null.
        hostent record{};
        record.h_name = name.data();
        p.hostRecord = &record;
        const char* domain = p.getDomainName();
        ASSERT_NE(domain, nullptr) << c.official;
        if (c.domain)
            EXPECT_STREQ(domain, c.domain) << c.official;
        else
            EXPECT_EQ(std::string(domain), std::string(255, 'h'));  // cut to 255 characters
        // The returned pointer is the object's own domainNameBuffer, not the record's storage.
        EXPECT_EQ(domain, p.domainNameBuffer);
        EXPECT_EQ(calls.joined(), "getHostInformation(null)") << c.official;
        // Found once: never looked up again, never changed.
        name.assign("other.name");
        record.h_name = name.data();
        EXPECT_EQ(p.getDomainName(), domain);
        EXPECT_EQ(calls.log.size(), 1u);
    }
}

// A null host record leaves domainNameBuffer null, so the next call looks up again; the log shows
// two lookups.
TEST(SockBaseDomainName, FailedLookupTriesAgain) {
    Calls calls;
    Probe p(calls);
    p.overrideHostInformation = true;
    p.hostRecord = nullptr;
    EXPECT_EQ(p.getDomainName(), nullptr);
    EXPECT_EQ(p.domainNameBuffer, nullptr);
    std::string name = "host.example.org";
    hostent record{};
    record.h_name = name.data();
    p.hostRecord = &record;
    const char* domain = p.getDomainName();
    ASSERT_NE(domain, nullptr);
    EXPECT_STREQ(domain, "example.org");
    EXPECT_EQ(calls.joined(), "getHostInformation(null) getHostInformation(null)");
}
