// Whole scenarios of the table download and of failed exchanges: DownloadTable and
// DownloadTableEx, device error codes through GetLastError, a terminal that drops
// the link, answers that cannot be handed over.
#include <algorithm>
#include <cstring>

#include "MethodsFixture.h"

namespace methods {
namespace {

using Lines = std::vector<std::string>;

// DownloadTableEx takes the host's selector; DownloadTable sends its own.
bool isEx(const char* method) { return std::string(method) == "DownloadTableEx"; }
using TablesTest = ScenarioTest;

// Cyrillic, a four-byte character and zero bytes inside the text.
const std::string kTable = std::string("Штрихкод;Наименование;Кол-во\n4600000000017;Молоко «Село» 3,2%;2\n") +
                           std::string("\0", 1) + "4600000000024;Кефир \xF0\x9F\x98\x80;1" + std::string("\0\0", 2) +
                           "\n";

::testing::AssertionResult holdsUnits(const tVariant& v, const std::u16string& units) {
    // Checks three things in order: the type is text with a non-null pointer, the length counts
    // UTF-16 units rather than bytes, and the units plus one terminating zero unit follow. Zero
    // units inside the text are compared like any others, because memcmp is used instead of a
    // string compare.
    if (v.vt != VTYPE_PWSTR || !v.pwstrVal) return ::testing::AssertionFailure() << "type " << v.vt;
    if (v.wstrLen != units.size()) return ::testing::AssertionFailure() << "length " << v.wstrLen;
    if (std::memcmp(v.pwstrVal, units.data(), 2 * units.size()) != 0 || v.pwstrVal[units.size()] != 0)
        return ::testing::AssertionFailure() << "units differ";
    return ::testing::AssertionSuccess();
}

// The lines of one successful exchange that brought `answer` bytes.
Lines answered(unsigned selector, size_t answer) {
    // Builds the expected log of one exchange: the send line, then a matching await/read pair only
    // when the answer carried bytes, then the success line. With answer 0, only the send line and
    // "Success command" remain.
    Lines l{sendLine(selector, true, true)};
    if (answer) l = l + Lines{"Await uint8_ts: " + std::to_string(answer), "Read uint8_ts: " + std::to_string(answer)};
    return l + Lines{"Success command"};
}

TEST_F(TablesTest, DownloadTableHandsOverTheWholeAnswer) {
    openAt();
    const std::u16string units = u16(kTable);
    // kTable holds three zero bytes, and each one must survive the conversion as its own UTF-16
    // unit, so the count of zero units is 3.
    ASSERT_EQ(std::count(units.begin(), units.end(), u'\0'), 3);  // zero bytes stay, and count
    ASSERT_NE(units.find(u"\U0001F600"), std::u16string::npos);    // a surrogate pair
    // Two wait frames come before the real answer, so the driver has to skip both before it reads
    // the 0x80 frame. The trailing 7 goes with the selector "Default", which DownloadTable sends
    // by itself.
    sim.queue({TerminalSimulator::waitFrame() + TerminalSimulator::waitFrame(3) +
                   TerminalSimulator::frame(0x80, kTable),
               TerminalReply::End::Keep, 7});
    // The request count is noted so that exactly one allocation can be attributed to this call.
    size_t before = memory.requests.size();
    Outcome o = call("DownloadTable");
    EXPECT_TRUE(o.returned);
    EXPECT_TRUE(isBool(o.result, true));
    EXPECT_TRUE(isUntouched(o.params[0]));
    EXPECT_TRUE(holdsUnits(o.params[1], units));
    EXPECT_EQ(memory.requests.size(), before + 1);
    // The block asked of the host holds two bytes per UTF-16 unit plus two for the terminator. For
    // a text of 10 units that is 22 bytes.
    EXPECT_EQ(memory.requests.back(), 2 * units.size() + 2);
    // The awaited and read counts equal the raw UTF-8 size of kTable, not its UTF-16 length.
    EXPECT_TRUE(linesMatch(o.lines, dispatchLines("DownloadTable") + answered(7, kTable.size())));
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].code, 0x80);
    EXPECT_EQ(requests()[0].payload, "Default");
}

TEST_F(TablesTest, DownloadTableExSendsTheHostsSelector) {
    openAt();
    const std::u16string units = u16(kTable);
    // A selector with Cyrillic and quotes, an empty one, and the default one all go out byte for
    // byte. The send line carries the UTF-8 byte length of each, so "" gives 0.
    for (const char* selector : {"Склад №1; секция \"А\"", "", "Default"}) {
        // A single answer frame is queued for each pass of the loop, so each call consumes exactly
        // one reply.
        sim.queue({TerminalSimulator::frame(0x80, kTable)});
        tVariant given = text(selector);
        Outcome o = call("DownloadTableEx", {untouched(), untouched(), given});
        EXPECT_TRUE(o.returned) << selector;
        EXPECT_TRUE(isBool(o.result, true));
        EXPECT_TRUE(isUntouched(o.params[0]));
        EXPECT_TRUE(holdsUnits(o.params[1], units));
        // The selector parameter must come back bit for bit identical, which shows the driver only
        // reads it.
        EXPECT_EQ(std::memcmp(&o.params[2], &given, sizeof given), 0);
        EXPECT_TRUE(linesMatch(o.lines, dispatchLines("DownloadTableEx") + Lines{std::string("Param is ") + selector} +
                                            answered(unsigned(std::strlen(selector)), kTable.size())));
        ASSERT_FALSE(requests().empty());
        EXPECT_EQ(requests().back().code, 0x80);
        // requests() keeps growing across the passes, so only the last request belongs to this
        // selector.
        EXPECT_EQ(requests().back().payload, selector);
    }
}

TEST_F(TablesTest, DownloadTableExWithoutAUsableSelectorSendsNothing) {
    openAt();
    // A low surrogate after 'S' with no high surrogate before it cannot be converted to UTF-8.
    const char16_t lone[] = {u'S', 0xDFFF, 0};
    // An unconvertible text, a value of type 17 and an empty value are each refused before
    // anything is sent. All three log a send failure of size 0.
    for (tVariant selector : {rawText(lone), other(17), other(VTYPE_EMPTY)}) {
        Outcome o = call("DownloadTableEx", {untouched(), untouched(), selector});
        EXPECT_FALSE(o.returned);
        EXPECT_TRUE(isBool(o.result, false));
        EXPECT_TRUE(isUntouched(o.params[1]));
        EXPECT_TRUE(linesMatch(o.lines, dispatchLines("DownloadTableEx") + Lines{"ERROR send command, size:0"}));
    }
    // Because none of the three selectors reached the terminal, the simulator saw no request at
    // all.
    EXPECT_TRUE(requests().empty());
    // A refused selector leaves the error code at 0.
    EXPECT_EQ(lastError().first, 0);
    // The link is still open.
    EXPECT_TRUE(call("ClearTable").returned);
}

// Each case pairs a raw reply with the outcome expected for both download methods.
TEST_F(TablesTest, DownloadThatBringsNothingOrNothingUsable) {
    openAt();
    struct Case {
        const char* label;
        std::string reply;
        bool returned;
        int64_t lastError;
        bool param1Written;
        // Lines expected after the exchange's own send, await, read and success lines.
        Lines tail;  // after the exchange's lines
    };
    // An empty frame makes the call fail with no error code. Malformed UTF-8 lets the call return
    // but sets code 4 and leaves the output alone. A multi-byte sequence that is cut short at the
    // end is dropped, and the text before it is kept.
    const Case cases[] = {
        {"empty answer", TerminalSimulator::frame(0x80), false, 0, false, {"ERROR send command, size:0"}},
        {"invalid UTF-8", TerminalSimulator::frame(0x80, "ok\xC0\x80"), true, 4, false, {}},
        {"lone continuation byte", TerminalSimulator::frame(0x80, std::string("\0\x80", 2)), true, 4, false, {}},
        // A sequence cut short at the end is no failure: the text before it stands.
        {"cut short", TerminalSimulator::frame(0x80, "ab\xE3\x81"), true, 0, true, {}},
    };
    for (const char* method : {"DownloadTable", "DownloadTableEx"}) {
        for (const Case& c : cases) {
            sim.queue({c.reply});
            // When nothing is written to parameter 1, the host must also receive no allocation
            // request.
            size_t before = memory.requests.size();
            std::vector<tVariant> params{untouched(), untouched()};
            if (isEx(method)) params.push_back(text("Default"));
            Outcome o = call(method, params);
            std::string label = std::string(c.label) + " / " + method;
            EXPECT_EQ(o.returned, c.returned) << label;
            // The boolean result is true exactly when parameter 1 was filled.
            EXPECT_TRUE(isBool(o.result, c.param1Written)) << label;
            if (c.param1Written) {
                EXPECT_TRUE(holdsUnits(o.params[1], u"ab")) << label;
            } else {
                EXPECT_TRUE(isUntouched(o.params[1])) << label;
                EXPECT_EQ(memory.requests.size(), before) << label;
            }
            Lines expected = dispatchLines(method);
            if (isEx(method)) expected.push_back("Param is Default");
            // The awaited byte count is the frame size less 5, the number answered() is given. For
            // the "cut short" frame of 9 bytes that gives 4.
            expected = expected + answered(7, c.reply.size() - 5) + c.tail;
            EXPECT_TRUE(linesMatch(o.lines, expected)) << label;
            EXPECT_EQ(lastError().first, c.lastError) << label;
        }
    }
}

// The host refuses the block for the answer, both when a memory manager is set and when none is
// set.
TEST_F(TablesTest, DownloadWhoseBlockIsRefused) {
    const std::u16string units = u16(kTable);
    for (bool withMemory : {true, false}) {
        recreate(withMemory);
        openAt();
        for (const char* method : {"DownloadTable", "DownloadTableEx"}) {
            sim.queue({TerminalSimulator::frame(0x80, kTable)});
            // Refusal starts at the next request, so the table's block is the first one refused.
            memory.refuseFrom = static_cast<int>(memory.requests.size());
            std::vector<tVariant> params{untouched(), untouched()};
            if (isEx(method)) params.push_back(text("Default"));
            Outcome o = call(method, params);
            memory.refuseFrom = -1;
            EXPECT_TRUE(o.returned);
            EXPECT_TRUE(isBool(o.result, false));
            // After a failed hand-over, parameter 1 is text-typed with a null pointer, but its
            // length still counts the units that did not fit.
            EXPECT_EQ(o.params[1].vt, VTYPE_PWSTR);
            EXPECT_EQ(o.params[1].pwstrVal, nullptr);
            EXPECT_EQ(o.params[1].wstrLen, units.size());
            // Without a memory manager, GetLastError could not hand over its own text. So one is
            // attached only for that read and then removed again, which keeps the next method's
            // run unchanged.
            if (!withMemory) (*object)->setMemManager(&memory);
            EXPECT_EQ(lastError(), std::make_pair(int64_t{4}, std::string("Нет данных")));
            if (!withMemory) (*object)->setMemManager(nullptr);
        }
    }
}

// No openAt here, so the link was never opened and each download fails at the send.
TEST_F(TablesTest, DownloadOnAClosedLinkFailsAtOnce) {
    for (const char* method : {"DownloadTable", "DownloadTableEx"}) {
        std::vector<tVariant> params{untouched(), untouched()};
        if (isEx(method)) params.push_back(text("x"));
        Outcome o = call(method, params);
        EXPECT_FALSE(o.returned);
        EXPECT_TRUE(isBool(o.result, false));
        EXPECT_TRUE(isUntouched(o.params[1]));
        Lines expected = dispatchLines(method);
        if (isEx(method)) expected.push_back("Param is x");
        // The plain method sends "Default" (7 bytes) and the Ex method sends "x" (1 byte). Both
        // then log the same network-failure location and a send failure.
        expected = expected + Lines{sendLine(isEx(method) ? 1 : 7, true, true),
                                    "DO_ERROR: 2, line: 250, socket error: 0, WSA :0", "ERROR send command, size:0"};
        EXPECT_TRUE(linesMatch(o.lines, expected));
        EXPECT_EQ(lastError().first, 2);
    }
    EXPECT_TRUE(requests().empty());
}

// The terminal's error number reaches the host as that number plus 4, together with a text for the
// known codes.
TEST_F(TablesTest, DeviceErrorCodesReachGetLastError) {
    struct Case {
        uint32_t device;
        int64_t code;  // as GetLastError reports it
        const char* text;
    };
    const Case cases[] = {
        {0, 4, "Нет данных"},
        {1, 5, "Нет документов для выгрузки"},
        {2, 6, "Не выбран текущий документ на устройстве"},
        {3, 7, "Ошибка протокола"},
        {4, 8, ""},
        {1000, 1004, ""},
        {0x7FFFFFFDu, -2147483647, ""},  // the unsigned sum, read back as a signed code
        {0xFFFFFFFFu, 3, "Нет соединения"},
    };
    for (const Case& c : cases) {
        // Each case opens again, because the error frame ends the previous exchange.
        openAt();
        sim.queue({TerminalSimulator::errorFrame(c.device)});
        Outcome clear = call("ClearTable");
        EXPECT_FALSE(clear.returned) << c.device;
        // The unsigned sum, computed the way the driver computes it, is what the DO_ERROR line
        // prints.
        uint32_t sum = c.device + 4u;
        EXPECT_TRUE(linesMatch(clear.lines, dispatchLines("ClearTable") + Lines{sendLine(0, false, false),
                                                                      "Has Error read: " + std::to_string(c.device),
                                                                      "DO_ERROR: " + std::to_string(sum) +
                                                                          ", line: 281, socket error: 0, WSA :0",
                                                                      "ERROR, clear table:"}));

        Outcome report = call("GetLastError");
        EXPECT_TRUE(report.returned) << c.device;
        EXPECT_EQ(report.result.vt, VTYPE_I8);
        EXPECT_EQ(report.result.llVal, c.code) << c.device;
        EXPECT_EQ(report.params[0].vt, VTYPE_PWSTR);
        EXPECT_EQ(u8(textOf(report.params[0])), c.text);
        // Even an empty description is handed over as a real block with a terminator, not as a
        // null pointer.
        EXPECT_NE(report.params[0].pwstrVal, nullptr);
        EXPECT_TRUE(linesMatch(report.lines, dispatchLines("GetLastError") + Lines{"_errno=" + std::to_string(c.code) +
                                                                      ", desc: " + c.text}));
        // Reading the error clears it, so a second read reports 0 with the no-errors text.
        EXPECT_EQ(lastError(), std::make_pair(int64_t{0}, std::string("Нет ошибок")));
    }
}

TEST_F(TablesTest, TerminalThatDropsTheLinkMidExchange) {
    using End = TerminalReply::End;
    struct Case {
        const char* label;
        TerminalReply reply;
        // The expected location number in the DO_ERROR line, which differs with the point where
        // the reply broke off.
        int location;
    };
    const std::string answer = TerminalSimulator::frame(0x80, kTable);
    const Case cases[] = {
        {"nothing", {"", End::Close}, 269},
        {"half a header", {answer.substr(0, 3), End::Close}, 269},
        {"after a wait frame", {TerminalSimulator::waitFrame(), End::Close}, 269},
        {"half an error code", {TerminalSimulator::errorFrame(1).substr(0, 7), End::Close}, 277},
        {"half the table", {answer.substr(0, 40), End::Close, 9}, 294},
        {"reset", {answer.substr(0, 3), End::Reset}, 269},
    };
    for (const Case& c : cases) {
        openAt();
        sim.queue(c.reply);
        Outcome o = call("DownloadTable", {untouched(), untouched()});
        EXPECT_FALSE(o.returned) << c.label;
        EXPECT_TRUE(isBool(o.result, false));
        EXPECT_TRUE(isUntouched(o.params[1]));
        // The log must have at least five lines, since only its last two are compared.
        ASSERT_GE(o.lines.size(), 5u);
        // The socket error value is left as a {num} placeholder rather than pinned down. Only the
        // location and the error code 2 are fixed.
        EXPECT_TRUE(linesMatch({o.lines[o.lines.size() - 2], o.lines.back()},
                               {"DO_ERROR: 2, line: " + std::to_string(c.location) + ", socket error: {num}, WSA :0",
                                "ERROR send command, size:0"}))
            << c.label;
        EXPECT_EQ(lastError().first, 2) << c.label;
        // The link was closed by the failure.
        Outcome after = call("ClearTable");
        EXPECT_FALSE(after.returned);
        // Only the fourth logged line of the follow-up call is checked.
        EXPECT_TRUE(linesMatch({after.lines[3]}, {"DO_ERROR: 2, line: 250, socket error: {num}, WSA :0"}));
    }
}

TEST_F(TablesTest, AnswerToAnotherCommandIsDropped) {
    openAt();
    // A frame with code 0x20 answers a different command than the 0x80 download.
    sim.queue({TerminalSimulator::frame(0x20, "stale")});
    Outcome o = call("DownloadTable");
    EXPECT_FALSE(o.returned);
    EXPECT_TRUE(isBool(o.result, false));
    EXPECT_TRUE(isUntouched(o.params[1]));
    // The five bytes of "stale" are awaited and read in full and only then rejected. The DO_ERROR
    // line carries code 0.
    EXPECT_TRUE(linesMatch(o.lines, dispatchLines("DownloadTable") + Lines{sendLine(7, true, true), "Await uint8_ts: 5",
                                                              "Read uint8_ts: 5",
                                                              "DO_ERROR: 0, line: 311, socket error: 0, WSA :0",
                                                              "ERROR send command, size:0"}));
    // Dropping a mismatched answer leaves the stored error code at 0.
    EXPECT_EQ(lastError().first, 0);
}

}  // namespace
}  // namespace methods
