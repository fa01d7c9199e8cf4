// The host reaches an add-in object through fixed table slots and fixed record
// offsets; these checks hold the declarations to that layout on both targets.
#include <gtest/gtest.h>

#include <cstddef>

#include "AddInDefBase.h"
#include "ComponentBase.h"
#include "HostHarness.h"
#include "IMemoryManager.h"

namespace {

// Each override records a number and returns it where it can. Parts 0, 1 and 2 are numbered from
// 0, 100 and 200, plus the table slot the override is expected to occupy. For example, FindMethod
// gives 111 for part 1, slot 11. The comma expressions set lastSlot and still return the type the
// interface declares.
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
    // The object is treated as an array of pointer-sized words, and word `part` starts that
    // interface part. For example, part 1 is 8 bytes in on x86-64 and 4 bytes in on 32-bit. The
    // first word of the part is its table pointer.
    void* self = static_cast<void**>(object) + part;
    void** table = *static_cast<void***>(self);
    // The part's own address is passed as the first argument, where the override expects its
    // object pointer.
    return reinterpret_cast<Fn>(table[slot])(self, args...);
}

}  // namespace

// On both targets vt is the record's last four bytes (60 = 64 - 4, 48 = 52 - 4), and wstrLen
// follows one pointer-sized word.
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
    // The host steps through a parameter array by the record size, so element 2 must sit exactly
    // two records in.
    tVariant params[3];
    EXPECT_EQ(reinterpret_cast<char*>(&params[2]) - reinterpret_cast<char*>(&params[0]),
              static_cast<std::ptrdiff_t>(2 * sizeof(tVariant)));
}

// Each part holds only its table pointer, so the parts sit at offsets 0, 1 and 2 pointers: 0, 8
// and 16 bytes on x86-64.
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
        // Only GetInfo's return value is checked, to see that it comes back through the slot.
        if (c.part == 0 && c.slot == 4) {
            EXPECT_EQ((callSlot<long (*)(void*)>(object, c.part, c.slot)), 4);
        } else if (c.part == 2) {
            callSlot<void (*)(void*, const WCHAR_T*)>(object, c.part, c.slot, static_cast<const WCHAR_T*>(nullptr));
        } else if (c.slot == 17) {
            // CallAsFunc is called with its full four-argument shape, which is the only case here
            // that passes more than one pointer.
            callSlot<bool (*)(void*, long, tVariant*, tVariant*, long)>(object, c.part, c.slot, 0L,
                                                                        static_cast<tVariant*>(nullptr),
                                                                        static_cast<tVariant*>(nullptr), 0L);
        } else {
            // Init, setMemManager and RegisterExtensionAs each take a single pointer. The result
            // is discarded, and only lastSlot is compared.
            callSlot<long (*)(void*, void*)>(object, c.part, c.slot, static_cast<void*>(nullptr));
        }
        EXPECT_EQ(probe.lastSlot, c.expected) << "part " << c.part << " slot " << c.slot;
    }
}

TEST(HostLayout, StatusLineResetIsTheTwelfthEntry) {
    TestConnection connection;
    // Slot 11 of the connection's first table, counted from zero, must reach the member that
    // counts status-line resets.
    callSlot<void (*)(void*)>(static_cast<IAddInDefBase*>(&connection), 0, 11);
    EXPECT_EQ(connection.statusResets, 1);
}
