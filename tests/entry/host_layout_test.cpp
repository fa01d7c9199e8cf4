// The host reaches an add-in object through fixed table slots and fixed record
// offsets: the built library's object, its calls to the host and the value records
// it reads and writes, by slot numbers and byte offsets written down here, not
// taken from the headers.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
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

// Calls table slot `slot` of the interface part at pointer offset `part`, as a
// host that knows only the layout would.
template <typename Fn, typename... A>
auto callSlot(void* object, int part, int slot, A... args) {
    void* self = static_cast<void**>(object) + part;
    void** table = *static_cast<void***>(self);
    return reinterpret_cast<Fn>(table[slot])(self, args...);
}

}  // namespace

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
    EXPECT_TRUE(callSlot<Call>(object, 1, 17, methodNumber("GetVersion"), &result, nullptr, 0L));
    EXPECT_EQ(memory.calls, std::vector<int>({2}));
    EXPECT_EQ(memory.sizes, std::vector<unsigned long>({10}));
    EXPECT_EQ(textOf(result), u"2.64");

    // Open and DeviceTest with nobody listening: each resets the status line, the
    // twelfth entry of the connection's table, and calls nothing else there.
    const std::u16string name = u"Address", address = u"127.0.0.1";
    std::vector<tVariant> params = {textValue(name), textValue(address)};
    EXPECT_TRUE(callSlot<Call>(object, 1, 17, methodNumber("SetParameter"), &result, params.data(), 2L));
    EXPECT_TRUE(connection.calls.empty());
    params = {emptyValue()};
    EXPECT_TRUE(callSlot<Call>(object, 1, 17, methodNumber("Open"), &result, params.data(), 1L));
    EXPECT_EQ(result.vt, VTYPE_BOOL);
    EXPECT_FALSE(result.bVal);
    EXPECT_EQ(connection.calls, std::vector<int>({11}));
    params = {emptyValue(), emptyValue()};
    EXPECT_FALSE(callSlot<Call>(object, 1, 17, methodNumber("DeviceTest"), &result, params.data(), 2L));
    EXPECT_EQ(connection.calls, std::vector<int>({11, 11}));

    IComponentBase* destroyed = created;
    EXPECT_EQ(library.DestroyObject(&destroyed), 0);
    EXPECT_EQ(memory.calls, std::vector<int>({2})) << "nothing else was allocated or freed";
    EXPECT_EQ(connection.calls, std::vector<int>({11, 11}));
}

namespace {

// The host's value record as bytes: the value at byte 0, the string length in
// code units beside the pointer, the type code near the end.
#if defined(__x86_64__)
constexpr size_t kRecordSize = 64, kLengthAt = 8, kTypeAt = 60;
#else
constexpr size_t kRecordSize = 52, kLengthAt = 4, kTypeAt = 48;
#endif

struct RawRecords {
    explicit RawRecords(size_t count) : bytes(count * kRecordSize, 0xA5) {}
    unsigned char* at(size_t i) { return bytes.data() + i * kRecordSize; }
    void setText(size_t i, const std::u16string& text) {
        const char16_t* p = text.c_str();
        uint32_t length = static_cast<uint32_t>(text.size());
        uint16_t type = 22;
        std::memcpy(at(i), &p, sizeof p);
        std::memcpy(at(i) + kLengthAt, &length, sizeof length);
        std::memcpy(at(i) + kTypeAt, &type, sizeof type);
    }
    uint16_t type(size_t i) { return read<uint16_t>(i, kTypeAt); }
    std::u16string text(size_t i) {
        auto p = read<const char16_t*>(i, 0);
        return p ? std::u16string(p, read<uint32_t>(i, kLengthAt)) : std::u16string(u"<null>");
    }
    template <typename T>
    T read(size_t i, size_t offset) {
        T v;
        std::memcpy(&v, at(i) + offset, sizeof v);
        return v;
    }
    tVariant* records() { return reinterpret_cast<tVariant*>(bytes.data()); }

    std::vector<unsigned char> bytes;
};

}  // namespace

TEST_F(RealObjectTables, ValueRecordsAtTheHostsOffsets) {
    TestMemoryManager memory;
    IComponentBase* object = create();
    ASSERT_NE(object, nullptr);
    object->setMemManager(&memory);

    // Read: SetParameter takes its name and value from records laid out by hand.
    const std::u16string name = u"Address", value = u"127.0.0.9";
    RawRecords params(2), result(1);
    params.setText(0, name);
    params.setText(1, value);
    std::vector<std::string> lines = logged([&] {
        EXPECT_TRUE(object->CallAsFunc(methodNumber("SetParameter"), result.records(), params.records(), 2));
    });
    EXPECT_TRUE(logfile::containsInOrder(lines, {"Set address Address, value: 127.0.0.9"})) << logfile::join(lines);

    // Written: GetVersion's text in the result, GetDescription's seven records in a row.
    EXPECT_TRUE(object->CallAsFunc(methodNumber("GetVersion"), result.records(), nullptr, 0));
    EXPECT_EQ(result.type(0), 22);
    EXPECT_EQ(result.text(0), u"2.64");
    RawRecords description(7);
    EXPECT_TRUE(object->CallAsFunc(methodNumber("GetDescription"), result.records(), description.records(), 7));
    EXPECT_EQ(description.type(0), 22);
    EXPECT_EQ(description.text(0), u"Korvanel");
    EXPECT_EQ(description.type(3), 17);  // 64-bit integer
    EXPECT_EQ(description.read<int64_t>(3, 0), 2000);
    EXPECT_EQ(description.type(4), 11);  // bool
    EXPECT_EQ(description.read<bool>(4, 0), false);
    EXPECT_EQ(description.type(5), 11);
    EXPECT_EQ(description.read<bool>(5, 0), true);
    EXPECT_EQ(description.type(6), 22);
    EXPECT_EQ(description.text(6), u"https://velkarion.example");
    EXPECT_EQ(library.DestroyObject(&object), 0);
}
