/*
 * Gives the method tests their shared fixture, helpers and log-line matcher. AddInTest clears the
 * log, checks the library loaded and builds one object. call pads the parameters to the method's
 * catalogue count with untouched values, notes the log size, calls CallAsFunc and returns the
 * result, the parameters as the add-in left them, and the lines written since. linesMatch compares
 * those lines with patterns in which {ptr} and {num} stand for a pointer and a number. Text
 * parameters point into a deque the fixture owns, so they stay valid for the whole test.
 * ScenarioTest also requires its terminal simulator to be listening before the test body runs.
 */
#include "MethodsFixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "U16String.h"

namespace methods {

namespace {

// Every byte of an untouched variant holds this value, so isUntouched notices a write to any byte.
constexpr unsigned char kUntouched = 0xA5;

// "{ptr}" matches a non-null pointer as the log prints it, "{num}" a signed decimal.
bool matchesPattern(const std::string& actual, const std::string& pattern) {
    // a walks through actual and p through pattern; each pass matches one literal stretch and then
    // at most one placeholder.
    size_t a = 0;
    size_t p = 0;
    while (true) {
        size_t next = pattern.find('{', p);
        // A '{' that does not begin {ptr} or {num} stays literal text; for "a{b}{num}" the search
        // skips the '{' at 1 and stops at the '{' at 4, so the literal is "a{b}".
        while (next != std::string::npos && pattern.compare(next, 5, "{ptr}") != 0 &&
               pattern.compare(next, 5, "{num}") != 0)
            next = pattern.find('{', next + 1);
        std::string literal = pattern.substr(p, next == std::string::npos ? std::string::npos : next - p);
        if (actual.compare(a, literal.size(), literal) != 0) return false;
        a += literal.size();
        // Once no placeholder is left, the match holds only if actual has been used up exactly.
        if (next == std::string::npos) return a == actual.size();
        bool pointer = pattern.compare(next, 5, "{ptr}") == 0;
        const char* digits = pointer ? "0123456789abcdef" : "0123456789";
        if (pointer) {
            // A pointer must start with "0x" and go on with lowercase hex digits.
            if (actual.compare(a, 2, "0x") != 0) return false;
            a += 2;
        } else if (a < actual.size() && actual[a] == '-') {
            ++a;
        }
        size_t count = 0;
        // strchr also finds the string's terminating zero, so a zero byte in actual has to be
        // stopped here or it would count as a digit.
        while (a < actual.size() && actual[a] != '\0' && std::strchr(digits, actual[a])) {
            ++a;
            ++count;
        }
        // A placeholder needs at least one digit, so a bare "0x" or "-" fails. The digit run is
        // greedy, so "{num}5" never matches "125".
        if (count == 0) return false;
        p = next + 5;
    }
}

}  // namespace

std::u16string u16(const std::string& utf8) {
    return U16String(utf8.data(), static_cast<unsigned int>(utf8.size())).str;
}

std::string u8(const std::u16string& text) {
    std::string out;
    U16String::toUtf8(text.data(), text.size(), out);
    return out;
}

::testing::AssertionResult linesMatch(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
    // A difference in line count fails at once, before any line is compared; the message shows
    // both lists in full.
    bool same = actual.size() == expected.size();
    for (size_t i = 0; same && i < actual.size(); ++i) same = matchesPattern(actual[i], expected[i]);
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "log lines:\n"
                                         << logfile::join(actual) << "expected:\n"
                                         << logfile::join(expected);
}

Method::Method(const char* englishName) : number(methodNumber(englishName)) {
    // An unknown name fails the test here without stopping it, and the Method keeps the negative
    // number.
    EXPECT_GE(number, 0) << "no method " << englishName;
}

std::vector<std::string> dispatchLines(Method method) {
    // Numbers outside 0..13 log an empty name, so Method(14) gives "CallAsFunc, name:, lMethodNum:
    // 14".
    std::string name = method.number >= 0 && method.number < 14 ? kCatalogue[method.number].ru : "";
    long number = method.number;
    return {"12CAddInNative->CallAsFunc start", "CallAsFunc, name:" + name + ", lMethodNum: " + std::to_string(number)};
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string sendLine(unsigned size, bool data, bool reply) {
    // reply and replySize are both "{ptr}" or both "0"; sendLine(5, true, false) gives
    // "...data={ptr}, size=5, reply=0, replySize=0".
    const char* replyPtr = reply ? "{ptr}" : "0";
    return std::string("12CAddInNative->sendCommand, data=") + (data ? "{ptr}" : "0") +
           ", size=" + std::to_string(size) + ", reply=" + replyPtr + ", replySize=" + replyPtr;
}

bool isUntouched(const tVariant& v) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&v);
    for (size_t i = 0; i < sizeof v; ++i)
        if (b[i] != kUntouched) return false;
    return true;
}

bool isBool(const tVariant& v, bool value) { return v.vt == VTYPE_BOOL && v.bVal == value; }

void ScenarioTest::SetUp() {
    AddInTest::SetUp();
    ASSERT_TRUE(sim.listening());
}

std::pair<int64_t, std::string> ScenarioTest::lastError() {
    // GetLastError puts the code in its result and the text in its first parameter.
    Outcome o = call("GetLastError");
    EXPECT_TRUE(o.returned);
    EXPECT_EQ(o.result.vt, VTYPE_I8);
    return {o.result.llVal, u8(textOf(o.params[0]))};
}

int ScenarioTest::connections(int atLeast) {
    sim.waitForConnections(atLeast);
    return sim.connections();
}

void AddInTest::SetUp() {
    // Clearing the log before the object is built means the creation lines belong to this test.
    logfile::clear();
    ASSERT_TRUE(library.loaded()) << library.error();
    recreate();
}

void AddInTest::recreate(bool withMemory, bool withConnection) {
    // The old object is destroyed before the new one is built, so two objects never exist
    // together.
    object.reset();
    object = std::make_unique<HostObject>(library, withMemory ? &memory : nullptr,
                                          withConnection ? &connection : nullptr);
    ASSERT_NE(object->get(), nullptr);
}

tVariant AddInTest::text(const std::string& utf8) { return rawText(u16(utf8)); }

tVariant AddInTest::rawText(const std::u16string& units) {
    // push_back on a deque leaves the addresses of earlier elements unchanged, so variants made by
    // earlier text calls still point at their strings.
    texts_.push_back(units);
    return textValue(texts_.back());
}

tVariant AddInTest::other(uint16_t type) {
    tVariant v = emptyValue();
    v.vt = type;
    v.llVal = 0x1234;
    return v;
}

tVariant AddInTest::untouched() {
    tVariant v;
    std::memset(&v, kUntouched, sizeof v);
    return v;
}

Outcome AddInTest::call(Method which, std::vector<tVariant> params) {
    long method = which.number;
    // A number outside the catalogue gets no padding; with no parameters at all CallAsFunc
    // receives a null array and a count of 0.
    long count = method >= 0 && method < 14 ? kCatalogue[method].params : 0;
    while (static_cast<long>(params.size()) < count) params.push_back(untouched());
    Outcome out;
    out.result = untouched();
    size_t before = mark();
    out.returned = (*object)->CallAsFunc(method, &out.result, params.empty() ? nullptr : params.data(),
                                         static_cast<long>(params.size()));
    // The parameters are kept after the call so a test can read what the add-in wrote into them.
    out.params = std::move(params);
    out.lines = logfile::since(before);
    return out;
}

void AddInTest::openAt(const std::string& address) {
    Outcome set = call("SetParameter", {text("Address"), text(address)});
    ASSERT_TRUE(set.returned);
    Outcome open = call("Open");
    ASSERT_TRUE(open.returned);
    ASSERT_EQ(open.result.vt, VTYPE_BOOL);
    // Open must give a true boolean; on failure the message shows the lines Open wrote.
    ASSERT_TRUE(open.result.bVal) << logfile::join(open.lines);
}

}  // namespace methods
