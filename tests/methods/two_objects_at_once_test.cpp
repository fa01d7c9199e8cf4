// Two add-in objects on two host threads, each with its own link to one terminal,
// upload and download tables at the same time: every byte reaches its own link and
// comes back to its own object.
#include <algorithm>
#include <barrier>
#include <map>
#include <thread>

#include "MethodsFixture.h"

namespace methods {
namespace {

using TwoObjectsTest = ScenarioTest;

// Equal, or where the two first differ (the texts are too long to print).
template <typename Text>
::testing::AssertionResult sameText(const Text& got, const Text& expected) {
    if (got == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
    return ::testing::AssertionFailure() << "length " << got.size() << " where " << expected.size()
                                         << " was expected, first difference at " << at;
}

// About `bytes` bytes of table whose every line names its thread and round, so a
// line that went to the wrong link shows whose it was.
std::string tableFor(int lane, int round, size_t bytes) {
    std::string t;
    for (int line = 0; t.size() < bytes; ++line) {
        t += std::to_string(4600000000000LL + line) + ";Поток " + std::to_string(lane) + ", круг " +
             std::to_string(round) + ", строка " + std::to_string(line) + ";Кефир «Луг» €" +
             (line % 7 == 0 ? "\xF0\x9F\x98\x80" : "") + ";" + std::to_string(line % 13) + "\n";
    }
    return t;
}

// One host thread with its own object, memory manager and connection object.
struct Lane {
    int id = 0;
    TestMemoryManager memory;
    TestConnection connection;
    std::vector<TerminalRequest> sent;  // what its link must have carried, in order
    std::vector<std::u16string> downloaded, expected;
    std::string failure;  // the first call that did not succeed
};

void runLane(AddInLibrary& library, Lane& lane, int rounds, std::barrier<>& together) {
    HostObject object(library, &lane.memory, &lane.connection);
    auto succeeds = [&](const char* method, std::vector<tVariant>& params, const char* what = nullptr) {
        tVariant result;
        bool ok = object.get() && object.call(method, result, params) && result.vt == VTYPE_BOOL && result.bVal;
        if (!ok && lane.failure.empty()) lane.failure = what ? what : method;
        return ok;
    };
    const std::u16string name = u"Address", address = u"127.0.0.1", first = u"first", last = u"last";
    std::vector<tVariant> params{textValue(name), textValue(address)};
    bool ready = succeeds("SetParameter", params);
    params = {emptyValue()};
    ready = ready && succeeds("Open", params);
    // Both threads start each round together, so their exchanges overlap.
    together.arrive_and_wait();
    for (int round = 0; ready && round < rounds; ++round) {
        // Mostly short tables, where the frame headers are a large share of the
        // work, and every sixteenth one between 64 KiB and 1 MiB.
        size_t size = round % 16 == 0 ? (64u << 10) + ((lane.id * 3u + round / 16 * 5u) % 8u) * (128u << 10)
                                     : 200u + (lane.id * 997u + round * 389u) % 4000u;
        std::string table = tableFor(lane.id, round, size);
        size_t cut = table.find('\n', table.size() / 2) + 1;
        std::string head = table.substr(0, cut), tail = table.substr(cut);
        std::u16string head16 = u16(head), tail16 = u16(tail);
        params = {emptyValue(), textValue(head16), textValue(first)};
        if (!succeeds("UploadTable", params, "UploadTable first")) break;
        params = {emptyValue(), textValue(tail16), textValue(last)};
        if (!succeeds("UploadTable", params, "UploadTable last")) break;
        params = {emptyValue(), emptyValue()};
        if (!succeeds("DownloadTable", params)) break;
        lane.downloaded.push_back(textOf(params[1]));
        lane.expected.push_back(u16(table));
        void* block = params[1].pwstrVal;
        lane.memory.FreeMemory(&block);
        for (auto [code, payload] : {std::pair<uint8_t, std::string>{0x11, head}, {0x12, tail}, {0x80, "Default"}}) {
            TerminalRequest r;
            r.code = code;
            r.payload = payload;
            lane.sent.push_back(r);
        }
        together.arrive_and_wait();
    }
    // A thread that stopped early no longer holds the other one up.
    together.arrive_and_drop();
}

TEST_F(TwoObjectsTest, ExchangeTablesAtOnceOnTwoThreads) {
    // The terminal gathers the parts of an upload per link and answers a download
    // with the table last uploaded on that link.
    std::map<int, std::string> gathered;
    sim.setHandler([&gathered](const TerminalRequest& r) {
        TerminalReply reply;
        if (r.code == 0x11) gathered[r.connection] = r.payload;
        if (r.code == 0x12) gathered[r.connection] += r.payload;
        reply.bytes = TerminalSimulator::frame(r.code, r.code == 0x80 ? gathered[r.connection] : std::string());
        return reply;
    });
    constexpr int kRounds = 64;
    Lane lanes[2];
    std::barrier<> together(2);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) {
        lanes[i].id = i;
        threads.emplace_back(runLane, std::ref(library), std::ref(lanes[i]), kRounds, std::ref(together));
    }
    for (std::thread& t : threads) t.join();

    std::map<int, std::vector<TerminalRequest>> byLink;
    for (const TerminalRequest& r : requests()) byLink[r.connection].push_back(r);
    ASSERT_EQ(byLink.size(), 2u);
    for (Lane& lane : lanes) {
        SCOPED_TRACE(testing::Message() << "thread " << lane.id);
        EXPECT_EQ(lane.failure, "");
        ASSERT_EQ(lane.downloaded.size(), size_t{kRounds});
        for (int round = 0; round < kRounds; ++round)
            EXPECT_TRUE(sameText(lane.downloaded[round], lane.expected[round])) << "download " << round;
        // The link whose first upload was this thread's must carry exactly its frames.
        auto link = std::find_if(byLink.begin(), byLink.end(), [&](const auto& l) {
            return l.second.front().payload == lane.sent.front().payload;
        });
        ASSERT_NE(link, byLink.end()) << "no link began with this thread's first upload";
        const std::vector<TerminalRequest>& got = link->second;
        ASSERT_EQ(got.size(), lane.sent.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].code, lane.sent[i].code) << "frame " << i;
            EXPECT_EQ(got[i].announced, lane.sent[i].payload.size()) << "frame " << i;
            EXPECT_TRUE(sameText(got[i].payload, lane.sent[i].payload)) << "frame " << i;
        }
        byLink.erase(link);
    }
}

}  // namespace
}  // namespace methods
