// Driver methods that need no terminal: the dispatch, the texts handed to the
// host and their failed hand-overs, GetLastError, SetParameter, CallAsProc.
#include <cstring>

#include "MethodsFixture.h"

namespace methods {
namespace {

// The settings text that GetParameters is expected to hand over unchanged.
const char* const kSettings =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?><Settings><Page Caption=\"Параметры\"><Group Caption=\"Параметры "
    "подключения\"><Parameter Name=\"Address\" Caption=\"Адрес устройства\" TypeValue=\"String\" "
    "DefaultValue=\"USB\"/></Group></Page></Settings>";
// The actions text that GetAdditionalActions is expected to hand over.
const char* const kActions = "<?xml version=\"1.0\" encoding=\"UTF-16\" ?><Actions></Actions>";

// A parameter as a table of cases describes it.
struct Param {
    // Kind decides how make() builds the value: from UTF-8, from raw UTF-16 units (which need not
    // be valid), as a non-text type, or as text with no pointer.
    enum Kind { Text, Units, Other, NullText } kind;
    std::string utf8;
    std::u16string units;
    uint16_t type = 0;
};
// T, U, O and N each fill only the field their kind uses.
Param T(const char* utf8) { return {Param::Text, utf8, {}, 0}; }
Param U(std::u16string units) { return {Param::Units, {}, std::move(units), 0}; }
Param O(uint16_t type) { return {Param::Other, {}, {}, type}; }
Param N() { return {Param::NullText, {}, {}, 0}; }

class MethodsTest : public AddInTest {
protected:
    // NullText falls through the switch to a PWSTR-typed empty value, so the pointer and length
    // stay as emptyValue() leaves them.
    tVariant make(const Param& p) {
        switch (p.kind) {
        case Param::Text: return text(p.utf8);
        case Param::Units: return rawText(p.units);
        case Param::Other: return other(p.type);
        case Param::NullText: break;
        }
        tVariant v = emptyValue();
        v.vt = VTYPE_PWSTR;
        return v;
    }

    // The code and text that GetLastError reports now (and clears).
    std::pair<int64_t, std::string> lastError() {
        // Calling GetLastError also clears the stored code, so each use of this helper consumes
        // it.
        Outcome o = call("GetLastError");
        EXPECT_TRUE(o.returned);
        EXPECT_EQ(o.result.vt, VTYPE_I8);
        return {o.result.llVal, u8(textOf(o.params[0]))};
    }

    // The address text that the next connect is made with (nothing listens there).
    std::string nextConnectAddress() {
        // Open is used only to read the address from the log. The test addresses have no listener,
        // so each Open tries to connect again and logs the address.
        Outcome o = call("Open");
        for (const std::string& l : o.lines) {
            const std::string prefix = "creating socket at address: ";
            // rfind with position 0 matches the prefix only at the very start of a line.
            if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
        }
        // Returned when Open logged no connect attempt, so a case that expects an address then
        // fails visibly.
        return "(no connect)";
    }
};

// A type-22 value holding exactly `expected` with its terminator in the host's block.
::testing::AssertionResult holdsText(const tVariant& v, const std::string& expected) {
    // Compares 2 * size + 2 bytes, so the terminating zero unit must also be in the block.
    std::u16string units = u16(expected);
    if (v.vt != VTYPE_PWSTR) return ::testing::AssertionFailure() << "type " << v.vt;
    if (!v.pwstrVal) return ::testing::AssertionFailure() << "null text";
    if (v.wstrLen != units.size()) return ::testing::AssertionFailure() << "length " << v.wstrLen;
    if (std::memcmp(v.pwstrVal, units.c_str(), 2 * units.size() + 2) != 0)
        return ::testing::AssertionFailure() << "text " << u8(std::u16string(v.pwstrVal, v.wstrLen));
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult failedHandOver(const tVariant& v, const std::string& expected) {
    // A failed hand-over leaves the type as text and the pointer null, but the length is the full
    // UTF-16 length of the text.
    if (v.vt != VTYPE_PWSTR || v.pwstrVal != nullptr || v.wstrLen != u16(expected).size())
        return ::testing::AssertionFailure() << "type " << v.vt << ", length " << v.wstrLen;
    return ::testing::AssertionSuccess();
}


// Methods whose one output is a fixed text.
struct TextMethod {
    const char* method;
    bool intoResult;  // the text goes into the result value, else into parameter 0
    const char* text;
};
// GetVersion puts its text in the result; the others write parameter 0 and return a status.
const TextMethod kTextMethods[] = {
    {"GetVersion", true, "2.64"},
    {"GetParameters", false, kSettings},
    {"GetAdditionalActions", false, kActions},
    {"GetLastError", false, "Нет ошибок"},
};

TEST_F(MethodsTest, FixedTextsAreHandedOver) {
    for (const TextMethod& m : kTextMethods) {
        size_t before = memory.requests.size();
        Outcome o = call(m.method);
        EXPECT_TRUE(o.returned) << m.method;
        const tVariant& target = m.intoResult ? o.result : o.params[0];
        EXPECT_TRUE(holdsText(target, m.text)) << m.method;
        // Every fixed text costs exactly one allocation of its UTF-16 size plus the terminator.
        ASSERT_EQ(memory.requests.size(), before + 1);
        EXPECT_EQ(memory.requests.back(), 2 * u16(m.text).size() + 2);
        if (std::string(m.method) == "GetLastError") {
            // GetLastError's result is the code as an I8, not a boolean, and it is 0 on a fresh
            // object.
            EXPECT_EQ(o.result.vt, VTYPE_I8);
            EXPECT_EQ(o.result.llVal, 0);
        } else if (!m.intoResult) {
            EXPECT_TRUE(isBool(o.result, true));
        }
        std::vector<std::string> expected = dispatchLines(m.method);
        if (std::string(m.method) == "GetLastError") expected.push_back("_errno=0, desc: Нет ошибок");
        EXPECT_TRUE(linesMatch(o.lines, expected));
    }
}

TEST_F(MethodsTest, FailedHandOverOfAFixedTextSetsNoData) {
    for (bool withMemory : {true, false}) {
        for (const TextMethod& m : kTextMethods) {
            // A fresh object for each method keeps one method's error code from leaking into the
            // next case.
            recreate(withMemory);
            // The first allocation after this point is refused, which is the method's one text
            // block.
            memory.refuseFrom = static_cast<int>(memory.requests.size());
            Outcome o = call(m.method);
            EXPECT_FALSE(o.returned) << m.method;
            const tVariant& target = m.intoResult ? o.result : o.params[0];
            EXPECT_TRUE(failedHandOver(target, m.text)) << m.method;
            if (!m.intoResult) {
                EXPECT_TRUE(isBool(o.result, false)) << m.method;
            }
            memory.refuseFrom = -1;
            // Without a memory manager, GetLastError could not hand over its text, so one is
            // attached before the check.
            if (!withMemory) (*object)->setMemManager(&memory);
            // Every failed hand-over stores code 4 with the no-data text.
            EXPECT_EQ(lastError(), std::make_pair(int64_t{4}, std::string("Нет данных"))) << m.method;
        }
    }
}

TEST_F(MethodsTest, GetLastErrorLosesTheCodeWhoseTextItCouldNotHandOver) {
    memory.refuseFrom = static_cast<int>(memory.requests.size());
    // This refused hand-over stores code 4.
    EXPECT_FALSE(call("GetVersion").returned);  // lastError 4
    // GetLastError reports the 4 and clears it. Its own refused block then stores 4 anew, so the
    // log shows 4 and the call fails.
    Outcome o = call("GetLastError");             // its own hand-over fails too
    EXPECT_FALSE(o.returned);
    EXPECT_TRUE(isBool(o.result, false));
    EXPECT_TRUE(linesMatch(o.lines, dispatchLines("GetLastError") + std::vector<std::string>{"_errno=4, desc: Нет данных"}));
    memory.refuseFrom = -1;
    // The first read gets the 4 set by GetLastError's own failure, and the next read finds nothing
    // left.
    EXPECT_EQ(lastError(), std::make_pair(int64_t{4}, std::string("Нет данных")));
    EXPECT_EQ(lastError(), std::make_pair(int64_t{0}, std::string("Нет ошибок")));
}

TEST_F(MethodsTest, GetDescriptionFillsSevenParameters) {
    Outcome o = call("GetDescription");
    EXPECT_TRUE(o.returned);
    EXPECT_TRUE(isBool(o.result, true));
    EXPECT_TRUE(holdsText(o.params[0], "Korvanel"));
    EXPECT_TRUE(holdsText(o.params[1], "Velkarion: Терминалы сбора данных1/ПО Tessmora"));
    EXPECT_TRUE(holdsText(o.params[2], "ТерминалСбораДанных"));
    EXPECT_EQ(o.params[3].vt, VTYPE_I8);
    EXPECT_EQ(o.params[3].llVal, 2000);
    EXPECT_TRUE(isBool(o.params[4], false));
    EXPECT_TRUE(isBool(o.params[5], true));
    EXPECT_TRUE(holdsText(o.params[6], "https://velkarion.example"));
    // Only the four text parameters take host blocks. The number and the two booleans are written
    // in place.
    EXPECT_EQ(memory.requests.size(), 4u);
    EXPECT_TRUE(linesMatch(o.lines, dispatchLines("GetDescription")));
}

TEST_F(MethodsTest, GetDescriptionStopsAtTheFirstFailedHandOver) {
    const char* texts[] = {"Korvanel", "Velkarion: Терминалы сбора данных1/ПО Tessmora", "ТерминалСбораДанных",
                           "https://velkarion.example"};
    // Parameter indexes of the four texts, in the order they are handed over.
    const int textParam[] = {0, 1, 2, 6};
    for (int refused = 0; refused < 4; ++refused) {
        recreate();
        // Exactly one allocation is refused: the one for text number `refused`. Those before it
        // succeed, and nothing after it is attempted.
        memory.refuseOnly = {static_cast<int>(memory.requests.size()) + refused};
        Outcome o = call("GetDescription");
        EXPECT_FALSE(o.returned);
        EXPECT_TRUE(isBool(o.result, false));
        for (int i = 0; i < 4; ++i) {
            const tVariant& p = o.params[textParam[i]];
            if (i < refused) {
                EXPECT_TRUE(holdsText(p, texts[i])) << refused << "/" << i;
            } else if (i == refused) {
                EXPECT_TRUE(failedHandOver(p, texts[i])) << refused;
            } else {
                EXPECT_TRUE(isUntouched(p)) << refused << "/" << i;
            }
        }
        // The three direct values are written just before the last text.
        for (int i = 3; i <= 5; ++i) EXPECT_EQ(isUntouched(o.params[i]), refused < 3) << refused << "/" << i;
        memory.refuseOnly.clear();
        EXPECT_EQ(lastError().first, 4);
    }
}

TEST_F(MethodsTest, UnknownAndUnsupportedNumbersAreRefused) {
    // The number of DoAdditionalAction is refused like numbers out of range; the log shows it as
    // 9.
    for (long number : {number("DoAdditionalAction"), 14L, -1L, 1000L, -1000L}) {
        std::vector<tVariant> params(3, untouched());
        Outcome o = call(number, params);
        EXPECT_FALSE(o.returned) << number;
        // The result reads true even for a refused number.
        EXPECT_TRUE(isBool(o.result, true));
        for (const tVariant& p : o.params) EXPECT_TRUE(isUntouched(p));
        EXPECT_TRUE(linesMatch(o.lines, dispatchLines(number) +
                                            std::vector<std::string>{"ERROR, unknown method num:" +
                                                                     std::to_string(number)}));
    }
    // A refused number asks the host for no memory.
    EXPECT_TRUE(memory.requests.empty());
}

TEST_F(MethodsTest, CallAsProcRunsTheMethodWithoutHandingBackItsResult) {
    // Refusing from request 0 makes GetVersion's only block fail, which stores code 4.
    memory.refuseFrom = 0;
    EXPECT_FALSE(call("GetVersion").returned);  // lastError 4
    memory.refuseFrom = -1;

    std::vector<tVariant> params{untouched()};
    size_t before = mark();
    // Through CallAsProc, GetLastError still writes its text into parameter 0 and clears the code.
    // Only the result is dropped.
    EXPECT_TRUE((*object)->CallAsProc(number("GetLastError"), params.data(), 1));
    EXPECT_TRUE(holdsText(params[0], "Нет данных"));
    EXPECT_TRUE(linesMatch(logfile::since(before), std::vector<std::string>{"12CAddInNative->CallAsProc"} +
                                                       dispatchLines("GetLastError") +
                                                       std::vector<std::string>{"_errno=4, desc: Нет данных"}));
    EXPECT_EQ(lastError().first, 0);

    // GetVersion needs no parameters, so a null array with count 0 is accepted.
    EXPECT_TRUE((*object)->CallAsProc(number("GetVersion"), nullptr, 0));
    before = mark();
    EXPECT_FALSE((*object)->CallAsProc(number("DoAdditionalAction"), params.data(), 1));
    EXPECT_TRUE(linesMatch(logfile::since(before), std::vector<std::string>{"12CAddInNative->CallAsProc"} +
                                                       dispatchLines("DoAdditionalAction") +
                                                       std::vector<std::string>{"ERROR, unknown method num:9"}));
}

TEST_F(MethodsTest, MissingArraysFailWithoutTouchingAnything) {
    tVariant result = untouched();
    // With a null parameter array, methods that read or write parameters fail at once.
    EXPECT_FALSE((*object)->CallAsFunc(number("GetLastError"), &result, nullptr, 0));
    EXPECT_FALSE((*object)->CallAsFunc(number("SetParameter"), &result, nullptr, 0));
    // Close uses neither a result nor parameters, so it succeeds even with both null.
    EXPECT_TRUE((*object)->CallAsFunc(number("Close"), nullptr, nullptr, 0));  // Close needs neither
    // These failures set no error code.
    EXPECT_EQ(lastError().first, 0);
}

TEST_F(MethodsTest, SetParameterKnowsAddressAndEquipmentType) {
    const char16_t lone[] = {u'1', 0xDC00, 0};
    struct Case {
        Param name, value;
        bool returned;
        std::vector<std::string> lines;  // after the dispatch lines
        const char* address;             // what the next connect is made with
    };
    // The name match is exact: a different case or a trailing space is refused and the address is
    // kept. An invalid Address value fails and leaves the old address. EquipmentType returns true
    // for any value and logs only the unknown ones. A null name is logged as empty. A null value
    // sets an empty address, and trailing spaces are kept.
    const Case cases[] = {
        {T("Address"), T("127.0.0.7"), true, {"Set address Address, value: 127.0.0.7"}, "127.0.0.7"},
        {T("address"), T("127.0.0.8"), false,
         {"ERROR, unkown set parameter: address, value:127.0.0.8"}, "127.0.0.7"},
        {T("Address "), T("127.0.0.8"), false,
         {"ERROR, unkown set parameter: Address , value:127.0.0.8"}, "127.0.0.7"},
        {T("EquipmentType"), T("ТерминалСбораДанных"), true, {}, "127.0.0.7"},
        {T("EquipmentType"), T("Весы"), true, {"ERROR, unknown type:Весы"}, "127.0.0.7"},
        {T("EquipmentType"), O(17), true, {"ERROR, unknown type:<not a text: type 17>"}, "127.0.0.7"},
        {T("Address"), U(lone), false, {"Set address Address, value: <invalid UTF-16>"}, "127.0.0.7"},
        {T("Address"), O(11), false, {"Set address Address, value: <not a text: type 11>"}, "127.0.0.7"},
        {O(22 + 1), T("127.0.0.8"), false,
         {"ERROR, unkown set parameter: <not a text: type 23>, value:127.0.0.8"}, "127.0.0.7"},
        {N(), T("x"), false, {"ERROR, unkown set parameter: , value:x"}, "127.0.0.7"},
        {T("Address"), T("тест.local"), true, {"Set address Address, value: тест.local"}, "тест.local"},
        {T("Address"), N(), true, {"Set address Address, value: "}, ""},
        {T("Address"), T("USB "), true, {"Set address Address, value: USB "}, "USB "},
    };
    for (const Case& c : cases) {
        Outcome o = call("SetParameter", {make(c.name), make(c.value)});
        // Uses the last log line as the case label when there are more than two lines.
        std::string label = o.lines.size() > 2 ? o.lines.back() : "(no line)";
        EXPECT_EQ(o.returned, c.returned) << label;
        // The boolean result reads true in every case, even when the call itself fails.
        EXPECT_TRUE(isBool(o.result, true)) << label;
        EXPECT_TRUE(linesMatch(o.lines, dispatchLines("SetParameter") + c.lines)) << label;
        // The third column is checked through Open, which shows whether a refused value left the
        // earlier address in place.
        EXPECT_EQ(nextConnectAddress(), c.address) << label;
    }
}

}  // namespace
}  // namespace methods
