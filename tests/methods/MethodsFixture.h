// The add-in as the platform uses it: the built library loaded with dlopen, one
// object with a memory manager and a connection object, calls through the
// interface pointers and the log lines each call wrote.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "FakeAdb.h"
#include "HostHarness.h"
#include "LogFile.h"
#include "TerminalSimulator.h"

namespace methods {

// A method as a test names it: by its English name (its number from the host's
// catalogue), or by a raw number where a test means one outside the catalogue.
struct Method {
    Method(const char* englishName);
    Method(long raw) : number(raw) {}
    Method(int raw) : number(raw) {}
    long number;
};
inline long number(const char* englishName) { return Method(englishName).number; }

// UTF-8 <-> UTF-16 for expectations.
std::u16string u16(const std::string& utf8);
std::string u8(const std::u16string& text);

// Log lines against expectations, where "{ptr}" stands for a non-null pointer and
// "{num}" for a signed decimal number.
::testing::AssertionResult linesMatch(const std::vector<std::string>& actual, const std::vector<std::string>& expected);

// The two lines that every CallAsFunc writes first.
std::vector<std::string> dispatchLines(Method method);
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);

// The entry line of one command exchange.
std::string sendLine(unsigned size, bool data, bool reply);

// What one CallAsFunc gave back.
struct Outcome {
    bool returned = false;
    tVariant result{};
    std::vector<tVariant> params;
    std::vector<std::string> lines;
};

class AddInTest : public ::testing::Test {
protected:
    void SetUp() override;

    // A fresh object (given `withMemory` and `withConnection`), replacing the current one.
    void recreate(bool withMemory = true, bool withConnection = true);

    // A type-22 parameter; the text stays alive with the fixture.
    tVariant text(const std::string& utf8);
    tVariant rawText(const std::u16string& units);
    static tVariant other(uint16_t type);  // a parameter of another type
    static tVariant untouched();           // marks a parameter that must stay as it is

    // CallAsFunc with `params` (padded with untouched values up to the method's count).
    Outcome call(Method method, std::vector<tVariant> params = {});
    // SetParameter "Address" and Open, expecting the simulator at `address` to accept.
    void openAt(const std::string& address = "127.0.0.1");

    size_t mark() const { return logfile::bodies().size(); }

    FakeAdb adb;  // Done runs "adb kill-server": the real adb stays out of these tests
    AddInLibrary library;
    TestMemoryManager memory;
    TestConnection connection;
    std::unique_ptr<HostObject> object;

private:
    std::deque<std::u16string> texts_;
};

bool isUntouched(const tVariant& v);
bool isBool(const tVariant& v, bool value);

// The same with a terminal simulator on 127.0.0.1:9004.
class ScenarioTest : public AddInTest {
protected:
    void SetUp() override;

    // The code and text that GetLastError reports now (and clears).
    std::pair<int64_t, std::string> lastError();
    // The frames that reached the terminal since the test began.
    std::vector<TerminalRequest> requests() { return sim.requests(); }
    // Connections the terminal accepted, once it has caught up with `atLeast`.
    int connections(int atLeast);

    TerminalSimulator sim{"127.0.0.1"};
};

}  // namespace methods
