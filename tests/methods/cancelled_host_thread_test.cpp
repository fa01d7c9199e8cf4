// A host thread cancelled while it waits inside a call: only that thread ends, the
// object stays usable and nothing is left behind.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>

#include "MethodsFixture.h"

namespace methods {
namespace {

using CancelTest = ScenarioTest;

struct BlockedCall {
    IComponentBase* object;
    long method;
    std::atomic<bool> returned{false};
};

void* runCall(void* arg) {
    auto* call = static_cast<BlockedCall*>(arg);
    tVariant result = emptyValue();
    std::vector<tVariant> params(3, emptyValue());
    call->object->CallAsFunc(call->method, &result, params.data(), static_cast<long>(params.size()));
    call->returned = true;
    return nullptr;
}

// Starts `call` on a thread of its own, lets it block, cancels it and waits for it.
::testing::AssertionResult cancelWhileBlocked(BlockedCall& call, const std::function<bool()>& blocked) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, runCall, &call) != 0) return ::testing::AssertionFailure() << "no thread";
    bool reached = blocked();
    usleep(20000);  // into the system call that waits
    pthread_cancel(thread);
    void* exitValue = nullptr;
    pthread_join(thread, &exitValue);
    if (!reached) return ::testing::AssertionFailure() << "the call never blocked";
    if (exitValue != PTHREAD_CANCELED) return ::testing::AssertionFailure() << "the thread was not cancelled";
    if (call.returned) return ::testing::AssertionFailure() << "the call returned";
    return ::testing::AssertionSuccess();
}

// The terminal takes the request and never answers: the exchange waits in its read.
TEST_F(CancelTest, CancelInsideAnExchangeEndsOnlyThatThread) {
    struct Case {
        const char* method;
        uint8_t code;
    };
    for (const Case& c : {Case{"DownloadTable", 0x80}, Case{"ClearTable", 0x40}, Case{"DeviceTest", 0x20}}) {
        SCOPED_TRACE(c.method);
        if (std::string(c.method) != "DeviceTest") openAt();  // DeviceTest opens its own link
        size_t seen = requests().size();
        sim.queue({TerminalSimulator::waitFrame(), TerminalReply::End::Keep});
        BlockedCall call{object->get(), number(c.method)};
        EXPECT_TRUE(cancelWhileBlocked(call, [&] {
            return sim.waitForRequests(seen + 1) && requests().back().code == c.code;
        }));
        // The cut-off reply cannot carry another exchange: the link is closed.
        EXPECT_TRUE(sim.waitForDisconnect());
    }

    // The object goes on as before: a new link, a whole exchange, a clean end.
    openAt();
    const std::string table = "Штрихкод;Кол-во\n4600000000017;2\n";
    sim.queue({TerminalSimulator::frame(0x80, table)});
    Outcome o = call("DownloadTable");
    EXPECT_TRUE(o.returned);
    EXPECT_TRUE(isBool(o.result, true));
    EXPECT_EQ(u8(textOf(o.params[1])), table);
    object.reset();
}

// A listener whose queue is full takes no more connections: a connect to it waits.
TEST_F(CancelTest, CancelInsideAConnectLeavesNoLinkBehind) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(9004);
    at.sin_addr.s_addr = inet_addr("127.0.0.2");
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        fillers.push_back(fd);
    }
    usleep(50000);

    ASSERT_TRUE(call("SetParameter", {text("Address"), text("127.0.0.2")}).returned);
    size_t before = mark();
    BlockedCall open{object->get(), number("Open")};
    EXPECT_TRUE(cancelWhileBlocked(open, [&] {
        for (int i = 0; i < 500; ++i) {
            for (const std::string& line : logfile::since(before))
                if (line == "creating socket at address: 127.0.0.2") return true;
            usleep(10000);
        }
        return false;
    }));
    for (int fd : fillers) ::close(fd);
    ::close(listener);

    // The next Open makes a new connection rather than taking the cut-off one.
    openAt();
    EXPECT_EQ(connections(1), 1);
    sim.queue({TerminalSimulator::frame(0x40)});
    EXPECT_TRUE(isBool(call("ClearTable").result, true));
}

}  // namespace
}  // namespace methods
