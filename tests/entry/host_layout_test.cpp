// The host reaches an add-in object through fixed table slots and fixed record
// offsets; these checks hold the declarations to that layout on both targets, and
// check the built library's object and its calls to the host by raw slot numbers.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <typeinfo>
#include <string>
#include <utility>
#include <vector>

#include "AddInDefBase.h"
#include "ComponentBase.h"
#include "HostHarness.h"
#include "IMemoryManager.h"
#include "FakeAdb.h"
#include "LogFile.h"

namespace {

struct Probe : IComponentBase {
    int lastSlot = -1;
    bool Init(void*) override { return (lastSlot = 2), true; }
    bool setMemManager(void*) override { return (lastSlot = 3), true; }
    long GetInfo() override { return lastSlot = 4; }
    void Done() override { lastSlot = 5; }
    bool RegisterExtensionAs(WCHAR_T**) override { return (lastSlot = 102), true; }
    long GetNProps() override { return lastSlot = 103; }
    long FindProp(const WCHAR_T*) override { return lastSlot = 104; }
    const WCHAR_T* GetPropName(long, long) override { return (lastSlot = 105), nullptr; }
    bool GetPropVal(const long, tVariant*) override { return (lastSlot = 106), true; }
    bool SetPropVal(const long, tVariant*) override { return (lastSlot = 107), true; }
    bool IsPropReadable(const long) override { return (lastSlot = 108), true; }
    bool IsPropWritable(const long) override { return (lastSlot = 109), true; }
    long GetNMethods() override { return lastSlot = 110; }
    long FindMethod(const WCHAR_T*) override { return lastSlot = 111; }
    const WCHAR_T* GetMethodName(const long, const long) override { return (lastSlot = 112), nullptr; }
    long GetNParams(const long) override { return lastSlot = 113; }
    bool GetParamDefValue(const long, const long, tVariant*) override { return (lastSlot = 114), true; }
    bool HasRetVal(const long) override { return (lastSlot = 115), true; }
    bool CallAsProc(const long, tVariant*, const long) override { return (lastSlot = 116), true; }
    bool CallAsFunc(const long, tVariant*, tVariant*, const long) override { return (lastSlot = 117), true; }
    void SetLocale(const WCHAR_T*) override { lastSlot = 202; }
};


// Calls table slot `slot` of the interface part at pointer offset `part`, as a
// host that knows only the layout would.
template <typename Fn, typename... A>
auto callSlot(void* object, int part, int slot, A... args) {
    void* self = static_cast<void**>(object) + part;
    void** table = *static_cast<void***>(self);
    return reinterpret_cast<Fn>(table[slot])(self, args...);
}

}  // namespace

TEST(HostLayout, ValueRecordOffsets) {
#if defined(__x86_64__)
    EXPECT_EQ(sizeof(tVariant), 64u);
    EXPECT_EQ(offsetof(tVariant, wstrLen), 8u);
    EXPECT_EQ(offsetof(tVariant, vt), 60u);
#else
    EXPECT_EQ(sizeof(tVariant), 52u);
    EXPECT_EQ(offsetof(tVariant, wstrLen), 4u);
    EXPECT_EQ(offsetof(tVariant, vt), 48u);
#endif
    tVariant params[3];
    EXPECT_EQ(reinterpret_cast<char*>(&params[2]) - reinterpret_cast<char*>(&params[0]),
              static_cast<std::ptrdiff_t>(2 * sizeof(tVariant)));
}

TEST(HostLayout, InterfacePartsSitAtPointerOffsets) {
    Probe probe;
    IComponentBase* base = &probe;
    char* start = reinterpret_cast<char*>(base);
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<IInitDoneBase*>(base)), start);
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<ILanguageExtenderBase*>(base)), start + sizeof(void*));
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<LocaleBase*>(base)), start + 2 * sizeof(void*));
}

TEST(HostLayout, OperationsSitInTheirTableSlots) {
    Probe probe;
    void* object = static_cast<IComponentBase*>(&probe);
    struct Case {
        int part, slot, expected;
    };
    // Slots 0 and 1 of every table are the two destructor entries.
    const Case cases[] = {{0, 2, 2}, {0, 3, 3}, {0, 4, 4}, {1, 2, 102}, {1, 11, 111}, {1, 17, 117}, {2, 2, 202}};
    for (const Case& c : cases) {
        probe.lastSlot = -1;
        if (c.part == 0 && c.slot == 4) {
            EXPECT_EQ((callSlot<long (*)(void*)>(object, c.part, c.slot)), 4);
        } else if (c.part == 2) {
            callSlot<void (*)(void*, const WCHAR_T*)>(object, c.part, c.slot, static_cast<const WCHAR_T*>(nullptr));
        } else if (c.slot == 17) {
            callSlot<bool (*)(void*, long, tVariant*, tVariant*, long)>(object, c.part, c.slot, 0L,
                                                                        static_cast<tVariant*>(nullptr),
                                                                        static_cast<tVariant*>(nullptr), 0L);
        } else {
            callSlot<long (*)(void*, void*)>(object, c.part, c.slot, static_cast<void*>(nullptr));
        }
        EXPECT_EQ(probe.lastSlot, c.expected) << "part " << c.part << " slot " << c.slot;
    }
}

TEST(HostLayout, StatusLineResetIsTheTwelfthEntry) {
    TestConnection connection;
    callSlot<void (*)(void*)>(static_cast<IAddInDefBase*>(&connection), 0, 11);
    EXPECT_EQ(connection.statusResets, 1);
}

// ---- The built library, by slot numbers written down here, not taken from the headers ----

namespace {

// The first log line of a call names the operation that ran: "12CAddInNative->" and
// the name, then anything but a further letter of a name.
::testing::AssertionResult ranOperation(const std::vector<std::string>& lines, const std::string& name) {
    if (lines.empty()) return ::testing::AssertionFailure() << "nothing logged, expected " << name;
    const std::string expected = "12CAddInNative->" + name;
    const std::string& first = lines.front();
    bool same = first.compare(0, expected.size(), expected) == 0 &&
                (first.size() == expected.size() || !std::isalnum(static_cast<unsigned char>(first[expected.size()])));
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << name << ", the call logged:\n" << logfile::join(lines);
}

template <typename Fn>
Fn as(void* entry) {
    return reinterpret_cast<Fn>(entry);
}

class RealObjectTables : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library.loaded()) << library.error();
        logfile::clear();
    }

    IComponentBase* create() {
        IComponentBase* object = nullptr;
        EXPECT_EQ(library.GetClassObject(u"Korvanel", &object), 1);
        return object;
    }

    // Runs `call` and gives the log lines it wrote.
    std::vector<std::string> logged(const std::function<void()>& call) {
        size_t mark = logfile::bodies().size();
        call();
        return logfile::since(mark);
    }

    FakeAdb adb;  // Done runs "adb kill-server"
    AddInLibrary library;
};

}  // namespace

TEST_F(RealObjectTables, EveryOperationSlotRunsItsOperation) {
    TestMemoryManager memory;
    IComponentBase* created = create();
    ASSERT_NE(created, nullptr);
    void* object = created;
    const std::u16string propName = u"Anything";
    const std::u16string methodName = u"UploadTable";
    const std::u16string locale = u"C";
    tVariant value = emptyValue();
    tVariant result = emptyValue();
    WCHAR_T* extension = nullptr;

    using Bool1 = bool (*)(void*, void*);
    using LongN = long (*)(void*);
    using BoolL = bool (*)(void*, long);
    using LongL = long (*)(void*, long);
    using LongText = long (*)(void*, const WCHAR_T*);
    using Name = const WCHAR_T* (*)(void*, long, long);
    using Prop = bool (*)(void*, long, tVariant*);
    using Proc = bool (*)(void*, long, tVariant*, long);
    using Func = bool (*)(void*, long, tVariant*, tVariant*, long);
    struct Slot {
        int part, slot;
        const char* name;
        // Calls table entry `fn` on interface part `p`; false: the result is not this operation's.
        std::function<bool(void* p, void* fn)> call;
    };
    // Parts at pointer offsets 0, 1 and 2; slots 0 and 1 of each are the destructors.
    const Slot slots[] = {
        {0, 2, "Init", [&](void* p, void* fn) { return as<Bool1>(fn)(p, nullptr); }},
        {0, 3, "setMemManager", [&](void* p, void* fn) { return as<Bool1>(fn)(p, &memory); }},
        {0, 4, "GetInfo", [&](void* p, void* fn) { return as<LongN>(fn)(p) == 2000; }},
        {0, 5, "Done", [&](void* p, void* fn) { return as<void (*)(void*)>(fn)(p), true; }},
        {1, 2, "RegisterExtensionAs",
         [&](void* p, void* fn) {
             bool ok = as<bool (*)(void*, WCHAR_T**)>(fn)(p, &extension);
             return ok && extension && std::u16string(extension) == u"Korvanel";
         }},
        {1, 3, "GetNProps", [&](void* p, void* fn) { return as<LongN>(fn)(p) == 0; }},
        {1, 4, "FindProp", [&](void* p, void* fn) { return as<LongText>(fn)(p, propName.c_str()) == -1; }},
        {1, 5, "GetPropName", [&](void* p, void* fn) { return as<Name>(fn)(p, 0L, 0L) == nullptr; }},
        {1, 6, "GetPropVal", [&](void* p, void* fn) { return !as<Prop>(fn)(p, 0L, &value); }},
        {1, 7, "SetPropVal", [&](void* p, void* fn) { return !as<Prop>(fn)(p, 0L, &value); }},
        {1, 8, "IsPropReadable", [&](void* p, void* fn) { return !as<BoolL>(fn)(p, 0L); }},
        {1, 9, "IsPropWritable", [&](void* p, void* fn) { return !as<BoolL>(fn)(p, 0L); }},
        {1, 10, "GetNMethods", [&](void* p, void* fn) { return as<LongN>(fn)(p) == 14; }},
        {1, 11, "FindMethod", [&](void* p, void* fn) { return as<LongText>(fn)(p, methodName.c_str()) == 10; }},
        {1, 12, "GetMethodName",
         [&](void* p, void* fn) {
             const WCHAR_T* name = as<Name>(fn)(p, 5L, 1L);
             return name && std::u16string(name) == u"Подключить";
         }},
        {1, 13, "GetNParams", [&](void* p, void* fn) { return as<LongL>(fn)(p, 10L) == 3; }},
        {1, 14, "GetParamDefValue",
         [&](void* p, void* fn) { return !as<bool (*)(void*, long, long, tVariant*)>(fn)(p, 10L, 0L, &value); }},
        {1, 15, "HasRetVal", [&](void* p, void* fn) { return as<BoolL>(fn)(p, 0L); }},
        // Method 0 is GetVersion: no parameters.
        {1, 16, "CallAsProc", [&](void* p, void* fn) { return as<Proc>(fn)(p, 0L, nullptr, 0L); }},
        {1, 17, "CallAsFunc",
         [&](void* p, void* fn) {
             result = emptyValue();
             return as<Func>(fn)(p, 0L, &result, nullptr, 0L) && textOf(result) == u"2.64";
         }},
        {2, 2, "SetLocale",
         [&](void* p, void* fn) { return as<void (*)(void*, const WCHAR_T*)>(fn)(p, locale.c_str()), true; }},
    };
    for (const Slot& s : slots) {
        SCOPED_TRACE(testing::Message() << "part " << s.part << " slot " << s.slot);
        void* part = static_cast<void**>(object) + s.part;
        void* fn = (*static_cast<void***>(part))[s.slot];
        bool expectedResult = false;
        std::vector<std::string> lines = logged([&] { expectedResult = s.call(part, fn); });
        EXPECT_TRUE(ranOperation(lines, s.name));
        EXPECT_TRUE(expectedResult) << s.name << " gave another result";
    }
    IComponentBase* destroyed = created;
    EXPECT_EQ(library.DestroyObject(&destroyed), 0);
}

// Slot 0 of each part is the complete-object destructor, slot 1 the deleting one;
// the entries of parts 1 and 2 reach the same destructor through the object's start.
TEST_F(RealObjectTables, DestructorSlotsOfEveryPart) {
    // Storage of objects whose destructor ran without freeing: kept reachable to
    // the very end (never destroyed), so that nothing counts as leaked.
    static std::vector<void*>* const kept = new std::vector<void*>;
    for (int part = 0; part < 3; ++part) {
        for (int slot : {1, 0}) {
            SCOPED_TRACE(testing::Message() << "part " << part << " slot " << slot);
            IComponentBase* object = create();
            ASSERT_NE(object, nullptr);
            std::vector<std::string> lines = logged([&] { callSlot<void (*)(void*)>(object, part, slot); });
            EXPECT_TRUE(ranOperation(lines, "~CAddInNative"));
            EXPECT_TRUE(logfile::containsInOrder(lines, {"12CAddInNative->Done"})) << logfile::join(lines);
            if (slot == 0) kept->push_back(object);
        }
    }
}

namespace {

// A host object as the library sees it: its first word points at a table of
// operations, and every entry records its own index. The tables are longer than
// the host's interfaces, so a call past their end is recorded too.
using AnySlot = void (*)();

struct RawHostObject {
    explicit RawHostObject(const AnySlot* t) : table(t) {}
    RawHostObject(const RawHostObject&) = delete;
    RawHostObject& operator=(const RawHostObject&) = delete;

    const AnySlot* table;
    std::vector<int> calls;
    std::vector<unsigned long> sizes;
    std::vector<void*> blocks;
    ~RawHostObject() {
        for (void* b : blocks) std::free(b);
    }
};

template <int N>
long recordSlot(void* self) {
    static_cast<RawHostObject*>(self)->calls.push_back(N);
    return 0;
}

// The memory manager's allocation: the third entry, after the two destructor entries.
bool allocSlot(void* self, void** block, unsigned long size) {
    auto* host = static_cast<RawHostObject*>(self);
    host->calls.push_back(2);
    host->sizes.push_back(size);
    void* b = std::malloc(size);
    host->blocks.push_back(b);
    *block = b;
    return b != nullptr;
}

template <int... N>
constexpr std::array<AnySlot, sizeof...(N)> recorders(std::integer_sequence<int, N...>) {
    return {reinterpret_cast<AnySlot>(&recordSlot<N>)...};
}

// A table with the two words that stand before a compiler-made one: the offset to
// the object's start and the object's type, which the sanitized library checks
// before each call (a host class of the harness's, for a type of the right family).
template <size_t N>
struct RawTable {
    std::ptrdiff_t offsetToTop;
    const std::type_info* type;
    std::array<AnySlot, N> slots;
};

const RawTable<16> kConnectionTable{0, &typeid(TestConnection), recorders(std::make_integer_sequence<int, 16>())};

const RawTable<6> kMemoryTable = [] {
    RawTable<6> t{0, &typeid(TestMemoryManager), recorders(std::make_integer_sequence<int, 6>())};
    t.slots[2] = reinterpret_cast<AnySlot>(&allocSlot);
    return t;
}();

}  // namespace

TEST_F(RealObjectTables, TheLibraryCallsTheHostsEntriesBySlot) {
    RawHostObject memory{kMemoryTable.slots.data()};
    RawHostObject connection{kConnectionTable.slots.data()};
    IComponentBase* created = create();
    ASSERT_NE(created, nullptr);
    void* object = created;
    using Bool1 = bool (*)(void*, void*);
    using Call = bool (*)(void*, long, tVariant*, tVariant*, long);
    ASSERT_TRUE(callSlot<Bool1>(object, 0, 2, static_cast<void*>(&connection)));  // Init
    ASSERT_TRUE(callSlot<Bool1>(object, 0, 3, static_cast<void*>(&memory)));      // setMemManager

    // GetVersion hands "2.64" over: 4 units and a terminator from the allocation entry.
    tVariant result = emptyValue();
    EXPECT_TRUE(callSlot<Call>(object, 1, 17, 0L, &result, nullptr, 0L));
    EXPECT_EQ(memory.calls, std::vector<int>({2}));
    EXPECT_EQ(memory.sizes, std::vector<unsigned long>({10}));
    EXPECT_EQ(textOf(result), u"2.64");

    // Open and DeviceTest with nobody listening: each resets the status line, the
    // twelfth entry of the connection's table, and calls nothing else there.
    const std::u16string name = u"Address", address = u"127.0.0.1";
    std::vector<tVariant> params = {textValue(name), textValue(address)};
    EXPECT_TRUE(callSlot<Call>(object, 1, 17, 4L, &result, params.data(), 2L));  // SetParameter
    EXPECT_TRUE(connection.calls.empty());
    params = {emptyValue()};
    EXPECT_TRUE(callSlot<Call>(object, 1, 17, 5L, &result, params.data(), 1L));  // Open
    EXPECT_EQ(result.vt, VTYPE_BOOL);
    EXPECT_FALSE(result.bVal);
    EXPECT_EQ(connection.calls, std::vector<int>({11}));
    params = {emptyValue(), emptyValue()};
    EXPECT_FALSE(callSlot<Call>(object, 1, 17, 7L, &result, params.data(), 2L));  // DeviceTest
    EXPECT_EQ(connection.calls, std::vector<int>({11, 11}));

    IComponentBase* destroyed = created;
    EXPECT_EQ(library.DestroyObject(&destroyed), 0);
    EXPECT_EQ(memory.calls, std::vector<int>({2})) << "nothing else was allocated or freed";
    EXPECT_EQ(connection.calls, std::vector<int>({11, 11}));
}
