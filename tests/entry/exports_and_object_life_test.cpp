// The built library as the host uses it: the exports, an object's life through
// its interface pointers, and the log lines of both.
#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "HostHarness.h"
#include "FakeAdb.h"
#include "LogFile.h"
#include "TerminalSimulator.h"

namespace {

using Lines = std::vector<std::string>;

// Null prints as "0" and any other pointer as lower-case hex after "0x", the form the log lines
// below are compared against.
std::string pointerText(const void* p) {
    if (!p) return "0";
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return buf;
}

class ObjectTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.loaded()) << library.error();
        logfile::clear();
    }
    // The count of log lines so far; logfile::since(mark()) then gives only the lines written
    // after it.
    size_t mark() const { return logfile::bodies().size(); }

    FakeAdb adb;
    AddInLibrary library;
};

// Both calls return the same pointer, and each call logs its own line.
TEST_F(ObjectTest, GetClassNamesGivesTheSameConstantTextEachTime) {
    const WCHAR_T* first = library.GetClassNames();
    const WCHAR_T* second = library.GetClassNames();
    EXPECT_EQ(first, second);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::u16string(first), u"Korvanel");
    EXPECT_EQ(logfile::bodies(), (Lines{"GetClassNames", "GetClassNames"}));
}

TEST_F(ObjectTest, GetClassObjectCreatesAnObjectWhateverTheName) {
    struct Case {
        const WCHAR_T* name;
        std::string shown;
    };
    // This name cannot be converted, so it is logged as "<invalid UTF-16>"; a null name is logged
    // as empty text.
    const WCHAR_T invalid[] = {u'A', 0xDC00, 0};  // a lone low surrogate
    for (const Case& c : {Case{nullptr, ""}, Case{u"Korvanel", "Korvanel"}, Case{u"Other", "Other"},
                          Case{u"Терминал", "Терминал"}, Case{invalid, "<invalid UTF-16>"}}) {
        SCOPED_TRACE(c.shown);
        IComponentBase* object = nullptr;
        size_t m = mark();
        ASSERT_EQ(library.GetClassObject(c.name, &object), 1);
        ASSERT_NE(object, nullptr);
        // The call logs its arguments, with *pInterface still 0, then the constructor line, then
        // the pointer it stored.
        EXPECT_EQ(logfile::since(m),
                  (Lines{"GetClassObject, wsName:" + c.shown + ", pInterface=" + pointerText(&object) +
                             ", *pInterface=0",
                         "12CAddInNative->CAddInNative", "GetClassObject, return: " + pointerText(object)}));
        EXPECT_EQ(object->GetInfo(), 2000);
        EXPECT_EQ(library.DestroyObject(&object), 0);
    }
}

// A pointer that already holds an object, or a null pInterface, gives 0 and leaves *pInterface
// unchanged; only the argument line is logged.
TEST_F(ObjectTest, GetClassObjectCreatesNothingForASetOrMissingPointer) {
    IComponentBase* object = nullptr;
    ASSERT_EQ(library.GetClassObject(u"Korvanel", &object), 1);
    IComponentBase* held = object;
    size_t m = mark();
    EXPECT_EQ(library.GetClassObject(u"Korvanel", &object), 0);
    EXPECT_EQ(object, held);
    EXPECT_EQ(library.GetClassObject(u"Korvanel", nullptr), 0);
    EXPECT_EQ(logfile::since(m),
              (Lines{"GetClassObject, wsName:Korvanel, pInterface=" + pointerText(&object) +
                         ", *pInterface=" + pointerText(held),
                     "GetClassObject, wsName:Korvanel, pInterface=0, *pInterface=0"}));
    EXPECT_EQ(library.DestroyObject(&object), 0);
}

// Init and setMemManager return true even for null, and neither Init nor Done touches the
// connection or the memory manager; each Done logs "close" and runs adb kill-server.
TEST_F(ObjectTest, InitDoneOperationsLogTheirPrefix) {
    IComponentBase* object = nullptr;
    ASSERT_EQ(library.GetClassObject(nullptr, &object), 1);
    TestMemoryManager memory;
    TestConnection connection;
    size_t m = mark();
    EXPECT_EQ(object->GetInfo(), 2000);
    EXPECT_TRUE(object->Init(nullptr));
    EXPECT_TRUE(object->Init(&connection));
    EXPECT_EQ(object->GetInfo(), 2000);
    EXPECT_TRUE(object->setMemManager(nullptr));
    EXPECT_TRUE(object->setMemManager(&memory));
    object->Done();
    object->Done();
    EXPECT_EQ(logfile::since(m),
              (Lines{"12CAddInNative->GetInfo", "12CAddInNative->Init", "12CAddInNative->Init",
                     "12CAddInNative->GetInfo", "12CAddInNative->setMemManager,0",
                     "12CAddInNative->setMemManager," + pointerText(static_cast<IMemoryManager*>(&memory)),
                     "12CAddInNative->Done", "12CAddInNative->close", "12CAddInNative->Done",
                     "12CAddInNative->close"}));
    EXPECT_EQ(adb.calls(), (Lines{"kill-server", "kill-server"}));
    EXPECT_EQ(connection.statusResets, 0);
    EXPECT_TRUE(memory.requests.empty());

    // A failing kill-server is logged with its raw wait status.
    adb.exitWith("kill-server", 1);
    m = mark();
    object->Done();
    EXPECT_EQ(logfile::since(m),
              (Lines{"12CAddInNative->Done", "12CAddInNative->close",
                     "adb kill-server ERROR exec adb result: 256, commad: adb kill-server"}));
    EXPECT_EQ(library.DestroyObject(&object), 0);
}

// A successful destroy nulls the caller's pointer; the destructor runs Done, so kill-server runs
// once. A null *pIntf or a null pIntf gives -1 and logs 0.
TEST_F(ObjectTest, DestroyObjectDeletesOnceAndRunsDone) {
    IComponentBase* object = nullptr;
    ASSERT_EQ(library.GetClassObject(nullptr, &object), 1);
    IComponentBase* held = object;
    size_t m = mark();
    EXPECT_EQ(library.DestroyObject(&object), 0);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(library.DestroyObject(&object), -1);
    EXPECT_EQ(library.DestroyObject(nullptr), -1);
    EXPECT_EQ(logfile::since(m),
              (Lines{"DestroyObject*pIntf=" + pointerText(held), "12CAddInNative->~CAddInNative",
                     "12CAddInNative->Done", "12CAddInNative->close", "DestroyObject*pIntf=0",
                     "DestroyObject*pIntf=0"}));
    EXPECT_EQ(adb.calls(), (Lines{"kill-server"}));
}

// Every level gives 1, including -1, 0 and the int32 extremes, and each is logged in decimal.
TEST_F(ObjectTest, SetPlatformCapabilitiesAlwaysGivesOne) {
    Lines expected;
    for (int32_t level : {-1, 0, 1, 2, 3, 99, INT_MIN, INT_MAX}) {
        EXPECT_EQ(library.SetPlatformCapabilities(static_cast<AppCapabilities>(level)), 1);
        expected.push_back("SetPlatformCapabilities, capabilities=" + std::to_string(level));
    }
    EXPECT_EQ(logfile::bodies(), expected);
}

// The link through the host's Open and Close methods (numbers 5 and 6), with the
// address set through SetParameter (4).
TEST_F(ObjectTest, OpenThroughTheHostTakesTheUsbRoute) {
    TerminalSimulator sim("127.0.0.1");
    ASSERT_TRUE(sim.listening());
    // The forward call is made to fail, yet Open still reports true and goes on to connect to
    // 127.0.0.1.
    adb.exitWith("forward tcp:9004 tcp:9004", 1);
    TestMemoryManager memory;
    TestConnection connection;
    HostObject object(library, &memory, &connection);
    ASSERT_NE(object.get(), nullptr);
    std::u16string name = u"Address", value = u"USB";
    std::vector<tVariant> params{textValue(name), textValue(value)};
    tVariant result;
    ASSERT_TRUE(object.call("SetParameter", result, params));

    // Open and Close each take one empty parameter record.
    std::vector<tVariant> none{emptyValue()};
    size_t m = mark();
    ASSERT_TRUE(object.call("Open", result, none));
    EXPECT_EQ(result.vt, VTYPE_BOOL);
    EXPECT_TRUE(result.bVal);
    EXPECT_TRUE(logfile::containsInOrder(
        logfile::since(m),
        {"12CAddInNative->open",
         "adb forward tcp:9004 tcp:9004 ERROR exec adb result: 256, commad: adb forward tcp:9004 tcp:9004",
         "creating socket at address: 127.0.0.1"}))
        << logfile::join(logfile::since(m));
    // The USB route calls adb in this order: start the server, remove all forwards, then add the
    // forward.
    EXPECT_EQ(adb.calls(), (Lines{"start-server", "forward --remove-all", "forward tcp:9004 tcp:9004"}));

    // The simulator accepts on its own thread, so the test waits for the connection before
    // closing, and then expects one disconnect after Close.
    ASSERT_TRUE(sim.waitForConnections(1));
    ASSERT_TRUE(object.call("Close", result, none));
    EXPECT_TRUE(sim.waitForDisconnect());
    EXPECT_EQ(sim.connections(), 1);
}

}  // namespace
