// Whole scenarios on the link: Open, Close, DeviceTest, UploadTable in one and
// in several parts, ClearTable, against the terminal simulator.
#include "MethodsFixture.h"

namespace methods {
namespace {

using Lines = std::vector<std::string>;
using LinkTest = ScenarioTest;

// Log lines of an Open that actually creates a socket. An Open on a link that is already up logs
// only the first of them.
const Lines kOpenLines = {"12CAddInNative->open", "creating socket at address: 127.0.0.1"};

// Collects the command codes of the recorded requests in the order they were sent.
std::vector<uint8_t> codesOf(const std::vector<TerminalRequest>& requests) {
    std::vector<uint8_t> codes;
    for (const TerminalRequest& r : requests) codes.push_back(r.code);
    return codes;
}

// A second Open reuses the existing socket, so it logs no socket creation and the simulator counts
// one connection. Each Open still resets the status line.
TEST_F(LinkTest, OpenConnectsOnceAndResetsTheStatusLineEachTime) {
    ASSERT_TRUE(call("SetParameter", {text("Address"), text("127.0.0.1")}).returned);
    Outcome o = call("Open");
    EXPECT_TRUE(o.returned);
    EXPECT_TRUE(isBool(o.result, true));
    EXPECT_TRUE(isUntouched(o.params[0]));
    EXPECT_TRUE(linesMatch(o.lines, dispatchLines("Open") + kOpenLines));
    EXPECT_EQ(connection.statusResets, 1);

    o = call("Open");
    EXPECT_TRUE(o.returned);
    EXPECT_TRUE(isBool(o.result, true));
    EXPECT_TRUE(linesMatch(o.lines, dispatchLines("Open") + Lines{"12CAddInNative->open"}));
    EXPECT_EQ(connection.statusResets, 2);
    EXPECT_EQ(connections(1), 1);
    // Open itself sends no command to the terminal.
    EXPECT_TRUE(requests().empty());
}

// Nothing listens at 127.0.0.9. Open still returns true as a call and reports false only in its
// result.
TEST_F(LinkTest, OpenThatCannotConnectStillSucceedsAsACall) {
    for (bool withConnection : {true, false}) {
        // The second pass runs without a connection object. The status reset then does not happen,
        // so the reset count stays where it was.
        recreate(true, withConnection);
        int resets = connection.statusResets;
        ASSERT_TRUE(call("SetParameter", {text("Address"), text("127.0.0.9")}).returned);
        Outcome o = call("Open");
        EXPECT_TRUE(o.returned);
        EXPECT_TRUE(isBool(o.result, false));
        EXPECT_TRUE(linesMatch(o.lines, dispatchLines("Open") + Lines{"12CAddInNative->open",
                                                                 "creating socket at address: 127.0.0.9",
                                                                 "error create socket: -5, WSA :0"}));
        EXPECT_EQ(connection.statusResets, resets + (withConnection ? 1 : 0));
        // A failed connect leaves the error code at 0.
        EXPECT_EQ(lastError().first, 0);  // opening sets no code
    }
}

TEST_F(LinkTest, CloseDropsTheLink) {
    openAt();
    // Close can be repeated: the second call on a closed link also returns true and logs the same
    // line.
    for (int i = 0; i < 2; ++i) {
        Outcome o = call("Close");
        EXPECT_TRUE(o.returned);
        EXPECT_TRUE(isBool(o.result, true));
        EXPECT_TRUE(isUntouched(o.params[0]));
        EXPECT_TRUE(linesMatch(o.lines, dispatchLines("Close") + Lines{"12CAddInNative->close"}));
    }
    EXPECT_TRUE(sim.waitForDisconnect());
    // After Close, ClearTable fails and reaches the terminal with nothing.
    Outcome clear = call("ClearTable");
    EXPECT_FALSE(clear.returned);
    EXPECT_TRUE(requests().empty());
}

// On a closed link, DeviceTest connects, sends command 0x20 with no payload, and closes again.
TEST_F(LinkTest, DeviceTestOpensTestsAndCloses) {
    ASSERT_TRUE(call("SetParameter", {text("Address"), text("127.0.0.1")}).returned);
    Outcome o = call("DeviceTest");
    EXPECT_TRUE(o.returned);
    EXPECT_TRUE(isBool(o.result, true));
    EXPECT_TRUE(isUntouched(o.params[0]));
    EXPECT_TRUE(isUntouched(o.params[1]));
    EXPECT_TRUE(linesMatch(o.lines, dispatchLines("DeviceTest") + kOpenLines +
                                        Lines{sendLine(0, false, false), "Success command", "12CAddInNative->close"}));
    EXPECT_EQ(connection.statusResets, 1);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].code, 0x20);
    EXPECT_EQ(requests()[0].announced, 0u);
    EXPECT_TRUE(sim.waitForDisconnect());
}

// When DeviceTest starts on a link that is already open, it reuses that link and does not create a
// socket. It still closes the link at the end.
TEST_F(LinkTest, DeviceTestOnAnOpenLinkClosesItAfterwards) {
    openAt();
    Outcome o = call("DeviceTest");
    EXPECT_TRUE(o.returned);
    EXPECT_TRUE(linesMatch(o.lines, dispatchLines("DeviceTest") + Lines{"12CAddInNative->open", sendLine(0, false, false),
                                                             "Success command", "12CAddInNative->close"}));
    EXPECT_EQ(connections(1), 1);

    // The closed link makes the upload fail with network code 2. The call still returns true,
    // because a refused upload is reported only through the result.
    Outcome up = call("UploadTable", {untouched(), text("a;b"), text("last")});
    EXPECT_TRUE(up.returned);
    EXPECT_TRUE(isBool(up.result, false));
    EXPECT_TRUE(linesMatch(up.lines, dispatchLines("UploadTable") + Lines{sendLine(3, true, false),
                                                               "DO_ERROR: 2, line: 250, socket error: 0, WSA :0"}));
    // The count stays at one request, the one DeviceTest sent; the failed upload added none.
    EXPECT_EQ(requests().size(), 1u);
    EXPECT_EQ(lastError(), std::make_pair(int64_t{2}, std::string("Сетевая ошибка")));
}

TEST_F(LinkTest, DeviceTestFailures) {
    // The terminal reports a device error: the link is closed all the same.
    ASSERT_TRUE(call("SetParameter", {text("Address"), text("127.0.0.1")}).returned);
    // A device error of 3 becomes code 7. The close still follows before the failure line is
    // logged.
    sim.queue({TerminalSimulator::errorFrame(3)});
    Outcome o = call("DeviceTest");
    EXPECT_FALSE(o.returned);
    EXPECT_TRUE(isBool(o.result, false));
    EXPECT_TRUE(linesMatch(o.lines, dispatchLines("DeviceTest") + kOpenLines +
                                        Lines{sendLine(0, false, false), "Has Error read: 3",
                                              "DO_ERROR: 7, line: 281, socket error: 0, WSA :0",
                                              "12CAddInNative->close", "ERROR, device test"}));
    EXPECT_EQ(connection.statusResets, 1);
    EXPECT_TRUE(sim.waitForDisconnect());
    EXPECT_EQ(lastError().first, 7);

    // No terminal at the address: nothing is sent.
    ASSERT_TRUE(call("SetParameter", {text("Address"), text("127.0.0.9")}).returned);
    // With nothing listening at the new address, DeviceTest logs the connect error and fails
    // before sending.
    o = call("DeviceTest");
    EXPECT_FALSE(o.returned);
    EXPECT_TRUE(isBool(o.result, false));
    EXPECT_TRUE(linesMatch(o.lines, dispatchLines("DeviceTest") + Lines{"12CAddInNative->open",
                                                             "creating socket at address: 127.0.0.9",
                                                             "error create socket: -5, WSA :0", "ERROR, device test"}));
    // The status line is reset once more, so this DeviceTest still started its Open.
    EXPECT_EQ(connection.statusResets, 2);
    // The one request is still the 0x20 from the first part of this test.
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(LinkTest, UploadSendsEachPartWithItsCode) {
    struct Case {
        std::vector<const char*> modes;
        std::vector<uint8_t> codes;
    };
    // "last" with no pending "first" sends 0x13. "first" sends 0x11, and "last" after any "first"
    // sends 0x12. The pending flag survives a "last" and is cleared only by Open.
    const Case cases[] = {
        {{"last"}, {0x13}},
        {{"first", "first", "last"}, {0x11, 0x11, 0x12}},
        {{"first", "last", "last"}, {0x11, 0x12, 0x12}},  // the flag stays until the next Open
        {{"last", "first", "last"}, {0x13, 0x11, 0x12}},
        {{"first"}, {0x11}},
        {{"last"}, {0x13}},  // Open cleared the flag left by the case before
    };
    ASSERT_TRUE(call("SetParameter", {text("Address"), text("127.0.0.1")}).returned);
    std::vector<uint8_t> expectedCodes;
    std::vector<std::string> expectedPayloads;
    for (const Case& c : cases) {
        // Every case begins with Open, which clears the pending flag but does not reconnect.
        ASSERT_TRUE(call("Open").result.bVal);
        for (size_t i = 0; i < c.modes.size(); ++i) {
            // The table differs from part to part, so the payload of each request can be matched
            // to its part.
            std::string table = "Штрихкод;Кол-во\n460" + std::to_string(i) + ";1\n";
            Outcome o = call("UploadTable", {untouched(), text(table), text(c.modes[i])});
            EXPECT_TRUE(o.returned);
            EXPECT_TRUE(isBool(o.result, true));
            EXPECT_TRUE(isUntouched(o.params[0]));
            EXPECT_TRUE(linesMatch(o.lines, dispatchLines("UploadTable") + Lines{sendLine(unsigned(table.size()), true, false),
                                                                      "Success command"}));
            expectedPayloads.push_back(table);
        }
        expectedCodes.insert(expectedCodes.end(), c.codes.begin(), c.codes.end());
    }
    auto got = requests();
    EXPECT_EQ(codesOf(got), expectedCodes);
    ASSERT_EQ(got.size(), expectedPayloads.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].payload, expectedPayloads[i]);
        // The announced length equals the UTF-8 byte size of the table text.
        EXPECT_EQ(got[i].announced, expectedPayloads[i].size());
    }
    // Across every case and part, the simulator counted one connection.
    EXPECT_EQ(connections(1), 1);
}

TEST_F(LinkTest, UploadOfEmptyTextsSendsAnEmptyPayload) {
    openAt();
    // A text-typed value with no pointer counts as an empty table.
    tVariant nullText = emptyValue();
    nullText.vt = VTYPE_PWSTR;
    for (tVariant table : {text(""), nullText}) {
        Outcome o = call("UploadTable", {untouched(), table, text("last")});
        EXPECT_TRUE(o.returned);
        EXPECT_TRUE(isBool(o.result, true));
        // An empty payload logs a send line of size 0 and still ends in success.
        EXPECT_TRUE(linesMatch(o.lines, dispatchLines("UploadTable") + Lines{sendLine(0, false, false), "Success command"}));
    }
    auto got = requests();
    ASSERT_EQ(got.size(), 2u);
    for (const TerminalRequest& r : got) {
        // Both uploads carry 0x13, because no "first" preceded them.
        EXPECT_EQ(r.code, 0x13);
        EXPECT_EQ(r.announced, 0u);
    }
}

TEST_F(LinkTest, UploadOfALargeTable) {
    openAt();
    std::string table;
    // Rows are appended until the table passes 5 MiB plus 123 bytes. It must still go out as one
    // request with the exact length announced.
    for (int i = 0; table.size() < (5u << 20) + 123; ++i) table += "4600" + std::to_string(i) + ";Сыр твёрдый;1\r\n";
    Outcome o = call("UploadTable", {untouched(), text(table), text("last")});
    EXPECT_TRUE(o.returned);
    EXPECT_TRUE(isBool(o.result, true));
    auto got = requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].announced, table.size());
    EXPECT_TRUE(got[0].payload == table);
}

TEST_F(LinkTest, UploadRefusesUnknownModesAndUnconvertibleTables) {
    openAt();
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    struct Case {
        tVariant table, mode;
        Lines lines;  // after the dispatch lines
    };
    // The mode must be exactly "first" or "last": a different case, a trailing space, an empty
    // text or a non-text value is refused, and the mode is echoed in the log. When the table is
    // unconvertible, the call fails with no extra line, even with a bogus mode.
    const Case cases[] = {
        {text("t"), text("First"), {"ERROR, unknown command UploadTable:First"}},
        {text("t"), text("LAST"), {"ERROR, unknown command UploadTable:LAST"}},
        {text("t"), text("last "), {"ERROR, unknown command UploadTable:last "}},
        {text("t"), text(""), {"ERROR, unknown command UploadTable:"}},
        {text("t"), other(17), {"ERROR, unknown command UploadTable:<not a text: type 17>"}},
        // The table is converted before the mode is looked at.
        {rawText(lone), text("first"), {}},
        {other(11), text("first"), {}},
        {rawText(lone), text("bogus"), {}},
    };
    for (const Case& c : cases) {
        Outcome o = call("UploadTable", {untouched(), c.table, c.mode});
        EXPECT_FALSE(o.returned);
        // The result still reads true, even though the call fails.
        EXPECT_TRUE(isBool(o.result, true));
        EXPECT_TRUE(linesMatch(o.lines, dispatchLines("UploadTable") + c.lines));
    }
    EXPECT_TRUE(requests().empty());
    // No "first" got through, so a table in one part follows.
    EXPECT_TRUE(call("UploadTable", {untouched(), text("t"), text("last")}).returned);
    EXPECT_EQ(codesOf(requests()), (std::vector<uint8_t>{0x13}));
}

TEST_F(LinkTest, UploadThatTheTerminalRefusesIsStillCarriedOut) {
    openAt();
    // The terminal answers the "first" part with device error 1, which is stored as code 5.
    sim.queue({TerminalSimulator::errorFrame(1)});
    Outcome o = call("UploadTable", {untouched(), text("t"), text("first")});
    // The call returns true and reports the refusal only in its result, as the closed-link upload
    // does.
    EXPECT_TRUE(o.returned);
    EXPECT_TRUE(isBool(o.result, false));
    EXPECT_TRUE(linesMatch(o.lines, dispatchLines("UploadTable") + Lines{sendLine(1, true, false), "Has Error read: 1",
                                                              "DO_ERROR: 5, line: 281, socket error: 0, WSA :0"}));
    EXPECT_EQ(lastError(), std::make_pair(int64_t{5}, std::string("Нет документов для выгрузки")));
    // Open brings the link back and clears the flag that "first" set.
    openAt();
    EXPECT_TRUE(call("UploadTable", {untouched(), text("t"), text("last")}).result.bVal);
    // The refused "first" was still recorded as sent. The second upload is 0x13 because Open
    // cleared the flag.
    EXPECT_EQ(codesOf(requests()), (std::vector<uint8_t>{0x11, 0x13}));
}

TEST_F(LinkTest, ClearTable) {
    openAt();
    Outcome o = call("ClearTable");
    EXPECT_TRUE(o.returned);
    EXPECT_TRUE(isBool(o.result, true));
    EXPECT_TRUE(isUntouched(o.params[0]));
    EXPECT_TRUE(linesMatch(o.lines, dispatchLines("ClearTable") + Lines{sendLine(0, false, false), "Success command"}));

    // A wait frame before the error frame is skipped. Device error 2 then becomes code 6.
    sim.queue({TerminalSimulator::waitFrame() + TerminalSimulator::errorFrame(2)});
    o = call("ClearTable");
    EXPECT_FALSE(o.returned);
    EXPECT_TRUE(isBool(o.result, false));
    EXPECT_TRUE(linesMatch(o.lines, dispatchLines("ClearTable") + Lines{sendLine(0, false, false), "Has Error read: 2",
                                                              "DO_ERROR: 6, line: 281, socket error: 0, WSA :0",
                                                              "ERROR, clear table:"}));
    auto got = requests();
    EXPECT_EQ(codesOf(got), (std::vector<uint8_t>{0x40, 0x40}));
    // ClearTable announces no payload.
    EXPECT_EQ(got[0].announced, 0u);
    EXPECT_EQ(lastError(), std::make_pair(int64_t{6}, std::string("Не выбран текущий документ на устройстве")));
}

}  // namespace
}  // namespace methods
