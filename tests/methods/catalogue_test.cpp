// The method catalogue as the host reads it: names in both languages, parameter
// counts, the property operations, the extension name and the locale.
#include <clocale>
#include <cstring>

#include "MethodsFixture.h"

namespace methods {
namespace {

// Calls the interface methods directly instead of through call, and reads only the log lines each
// operation wrote.
class CatalogueTest : public AddInTest {
protected:
    // Lines written by `op`.
    template <typename Op>
    std::vector<std::string> linesOf(Op op) {
        size_t before = mark();
        op();
        return logfile::since(before);
    }
};

TEST_F(CatalogueTest, FindMethodFindsEveryNameInBothLanguages) {
    // Each entry is looked up by both of its names; found starts at -2 so a lookup that never
    // assigns it is noticed.
    for (const CatalogueEntry& e : kCatalogue) {
        for (const char* name : {e.en, e.ru}) {
            std::u16string units = u16(name);
            long found = -2;
            auto lines = linesOf([&] { found = (*object)->FindMethod(units.c_str()); });
            EXPECT_EQ(found, e.number) << name;
            EXPECT_TRUE(linesMatch(lines, {std::string("12CAddInNative->FindMethod: ") + name,
                                           "method found at:" + std::to_string(e.number)}));
        }
    }
}

TEST_F(CatalogueTest, FindMethodMatchesExactlyOrNotAtAll) {
    // Changes of case, added spaces, prefixes, longer names and the empty name all miss, so lookup
    // is exact in both languages.
    const std::vector<std::u16string> misses = {
        u"getversion", u"GETVERSION", u"GetVersion ", u" GetVersion", u"Get", u"DownloadTabl",
        u"DownloadTableExx", u16("очиститьтаблицу"), u16("ОЧИСТИТЬТАБЛИЦУ"), u16("Очистить"),
        u16("ПолучитьНомерВерсии "), u""};
    for (const std::u16string& name : misses) {
        long found = -2;
        auto lines = linesOf([&] { found = (*object)->FindMethod(name.c_str()); });
        EXPECT_EQ(found, -1) << u8(name);
        EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->FindMethod: " + u8(name), "method not found"}));
    }
    long found = -2;
    // A null name logs an empty name and gives -1.
    auto lines = linesOf([&] { found = (*object)->FindMethod(nullptr); });
    EXPECT_EQ(found, -1);
    EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->FindMethod: ", "method not found"}));

    // A lone surrogate cannot be any catalogue name.
    const char16_t broken[] = {u'O', 0xDC00, u'p', u'e', u'n', 0};
    lines = linesOf([&] { found = (*object)->FindMethod(broken); });
    EXPECT_EQ(found, -1);
    ASSERT_EQ(lines.size(), 2u);
    // Only the prefix is checked, because the test does not fix how the lone surrogate is printed.
    EXPECT_EQ(lines[0].rfind("12CAddInNative->FindMethod: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "method not found");
}

TEST_F(CatalogueTest, GetMethodNameHandsOverEitherLanguage) {
    for (const CatalogueEntry& e : kCatalogue) {
        // Alias 0 gives the English name; every other alias tried, including -1 and 7, gives the
        // Russian one.
        for (long alias : {0L, 1L, -1L, 7L}) {
            const char* expected = alias == 0 ? e.en : e.ru;
            std::u16string units = u16(expected);
            size_t requests = memory.requests.size();
            const WCHAR_T* name = nullptr;
            auto lines = linesOf([&] { name = (*object)->GetMethodName(e.number, alias); });
            EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->GetMethodName,lMethodNum: " + std::to_string(e.number) +
                                           ",lMethodAlias: " + std::to_string(alias)}));
            ASSERT_NE(name, nullptr);
            ASSERT_EQ(memory.requests.size(), requests + 1);
            // One request per name, in bytes: two for each UTF-16 unit plus two for the
            // terminating zero, so "ClearTable" with 10 units asks for 22.
            EXPECT_EQ(memory.requests.back(), 2 * units.size() + 2);
            // Every unit and the terminating zero.
            EXPECT_EQ(std::memcmp(name, units.c_str(), 2 * units.size() + 2), 0) << expected;
        }
    }
    // 14 entries times 4 aliases make 56 requests.
    EXPECT_EQ(memory.requests.size(), 14u * 4);

    (*object)->GetMethodName(13, 0);
    EXPECT_EQ(memory.requests.back(), 22u);  // "ClearTable"
    (*object)->GetMethodName(13, 1);
    // "ОчиститьТаблицу" has 15 units: 2 × 15 + 2 = 32.
    EXPECT_EQ(memory.requests.back(), 32u);  // "ОчиститьТаблицу"
}

TEST_F(CatalogueTest, GetMethodNameOutOfRangeOrWithoutBlockGivesNull) {
    // Numbers out of range on either side give null and a log line but allocate nothing, as
    // checked after the loop.
    for (long number : {14L, -1L, 100L, -14L}) {
        const WCHAR_T* name = u"x";
        auto lines = linesOf([&] { name = (*object)->GetMethodName(number, 0); });
        EXPECT_EQ(name, nullptr) << number;
        EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->GetMethodName,lMethodNum: " + std::to_string(number) +
                                       ",lMethodAlias: 0"}));
    }
    EXPECT_TRUE(memory.requests.empty());

    memory.refuseFrom = 0;
    // With the manager refusing from its first request on, the 22-byte request is still recorded
    // and the name comes back null.
    EXPECT_EQ((*object)->GetMethodName(0, 0), nullptr);
    EXPECT_EQ(memory.requests, (std::vector<unsigned long>{22}));

    recreate(false);
    // An object built without a memory manager also gives null instead of a name.
    EXPECT_EQ((*object)->GetMethodName(0, 1), nullptr);
}

TEST_F(CatalogueTest, ParameterCountsAndReturnValues) {
    for (const CatalogueEntry& e : kCatalogue) {
        long count = -1;
        auto lines = linesOf([&] { count = (*object)->GetNParams(e.number); });
        EXPECT_EQ(count, e.params) << e.en;
        EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->GetNParams, lMethodNum: " + std::to_string(e.number)}));
    }
    // Numbers outside the catalogue report zero parameters.
    for (long number : {14L, -1L, 1000L}) {
        long count = -1;
        auto lines = linesOf([&] { count = (*object)->GetNParams(number); });
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->GetNParams, lMethodNum: " + std::to_string(number)}));
    }
    // HasRetVal is true for every number tried, including 14 and -5, which are outside the
    // catalogue.
    for (long number : {0L, 9L, 13L, 14L, -5L}) {
        bool has = false;
        auto lines = linesOf([&] { has = (*object)->HasRetVal(number); });
        EXPECT_TRUE(has) << number;
        EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->HasRetVal, lMethodNum: " + std::to_string(number)}));
    }
    long methods = 0;
    auto lines = linesOf([&] { methods = (*object)->GetNMethods(); });
    EXPECT_EQ(methods, 14);
    EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->GetNMethods"}));
}

TEST_F(CatalogueTest, GetParamDefValueLeavesTheRecordAlone) {
    // In-range and out-of-range pairs alike get false, with the variant left as it was, byte for
    // byte.
    for (auto [method, param] : {std::pair{1L, 0L}, {12L, 2L}, {14L, 0L}, {-1L, -1L}}) {
        tVariant v = untouched();
        bool given = true;
        auto lines = linesOf([&] { given = (*object)->GetParamDefValue(method, param, &v); });
        EXPECT_FALSE(given);
        EXPECT_TRUE(isUntouched(v));
        EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->GetParamDefValue"}));
    }
}

TEST_F(CatalogueTest, ThereAreNoProperties) {
    auto lines = linesOf([&] { EXPECT_EQ((*object)->GetNProps(), 0); });
    EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->GetNProps"}));

    lines = linesOf([&] { EXPECT_EQ((*object)->FindProp(u"Address"), -1); });
    EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->FindProp,Address"}));
    lines = linesOf([&] { EXPECT_EQ((*object)->FindProp(nullptr), -1); });
    EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->FindProp,"}));
    const char16_t broken[] = {0xD800, u'x', 0};
    lines = linesOf([&] { EXPECT_EQ((*object)->FindProp(broken), -1); });
    // Only the line count is checked, because the test does not fix how the broken name is
    // printed.
    ASSERT_EQ(lines.size(), 1u);

    // Each of the five property operations refuses and writes one line, and neither GetPropVal nor
    // SetPropVal writes into v.
    for (long number : {0L, 1L, -1L}) {
        tVariant v = untouched();
        lines = linesOf([&] {
            EXPECT_EQ((*object)->GetPropName(number, 0), nullptr);
            EXPECT_FALSE((*object)->GetPropVal(number, &v));
            EXPECT_FALSE((*object)->SetPropVal(number, &v));
            EXPECT_FALSE((*object)->IsPropReadable(number));
            EXPECT_FALSE((*object)->IsPropWritable(number));
        });
        EXPECT_TRUE(isUntouched(v));
        EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->GetPropName", "12CAddInNative->GetPropVal",
                                       "12CAddInNative->SetPropVal", "12CAddInNative->IsPropReadable",
                                       "12CAddInNative->IsPropWritable"}));
    }
    // None of the property calls asked for memory.
    EXPECT_TRUE(memory.requests.empty());
}

TEST_F(CatalogueTest, RegisterExtensionAsHandsOverTheClassName) {
    WCHAR_T* name = nullptr;
    auto lines = linesOf([&] { EXPECT_TRUE((*object)->RegisterExtensionAs(&name)); });
    EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->RegisterExtensionAs"}));
    ASSERT_NE(name, nullptr);
    // 18 bytes: the 8 units of "Korvanel" and the terminating zero.
    EXPECT_EQ(std::memcmp(name, u"Korvanel", 18), 0);
    EXPECT_EQ(memory.requests, (std::vector<unsigned long>{18}));

    WCHAR_T dummy[] = u"old";
    name = dummy;
    memory.refuseFrom = 0;
    // When memory is refused, the call still returns true and sets the name to null in place of
    // the old pointer.
    EXPECT_TRUE((*object)->RegisterExtensionAs(&name));
    EXPECT_EQ(name, nullptr);

    // Without a memory manager the result is the same: true, a null name and the usual log line.
    recreate(false);
    name = dummy;
    lines = linesOf([&] { EXPECT_TRUE((*object)->RegisterExtensionAs(&name)); });
    EXPECT_EQ(name, nullptr);
    EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->RegisterExtensionAs"}));
}

TEST_F(CatalogueTest, SetLocaleSetsTheProcessLocale) {
    auto current = [] { return std::string(std::setlocale(LC_ALL, nullptr)); };
    // Starting from "C" makes the change from the first case visible.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);

    struct Case {
        const char16_t* name;
        const char* after;
    };
    const char16_t broken[] = {u'C', 0xDC00, 0};
    // The empty-name case relies on this: setlocale with "" takes the name from LC_ALL.
    setenv("LC_ALL", "C.UTF-8", 1);
    // The cases run in order and each one's expected locale follows from the one before; the
    // refused "xx_YY.bogus" leaves the "C.UTF-8" set by the first case.
    const Case cases[] = {
        {u"C.UTF-8", "C.UTF-8"},  // a known name
        {u"xx_YY.bogus", "C.UTF-8"},  // refused: unchanged
        {u"C", "C"},
        {nullptr, "C"},            // a null name changes nothing
        {broken, "C"},             // no conversion, no setlocale
        {u"", "C.UTF-8"},          // the empty name takes the environment's
    };
    for (const Case& c : cases) {
        auto lines = linesOf([&] { (*object)->SetLocale(c.name); });
        EXPECT_EQ(current(), c.after) << (c.name ? u8(c.name) : "(null)");
        EXPECT_TRUE(linesMatch(lines, {"12CAddInNative->SetLocale"}));
    }
    // The environment and the locale are restored so later tests in the same process start from
    // "C".
    unsetenv("LC_ALL");
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace methods
