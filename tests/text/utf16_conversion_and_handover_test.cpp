// UTF-16 text: the conversion rules, the hand-over to the host, a comparison
// with glibc's iconv on generated texts, and the range edges at every place of a
// vector window.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "U16String.h"

namespace {

// Builds a string from byte values, so bytes such as zero or a cut-short lead can be written
// without a hex escape swallowing the hex digits that follow it.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// Stands in for the host allocator and records each requested size. It keeps every block in
// `blocks`; moving a vector keeps its buffer, so pointers already handed out stay valid. Blocks
// are filled with 0x7f, so an unwritten unit or a missing terminator shows as a mismatch.
struct RecordingManager : IMemoryManager {
    std::vector<unsigned long> requests;
    std::vector<std::vector<char>> blocks;
    bool refuse = false;
    bool AllocMemory(void** p, unsigned long n) override {
        requests.push_back(n);
        // With refuse set, AllocMemory reports success but leaves *p alone, so only a caller that
        // checks the pointer sees the failure.
        if (refuse) return true;  // claims success, gives no block: the pointer decides
        blocks.emplace_back(n, '\x7f');
        *p = blocks.back().data();
        return true;
    }
    // Releases nothing; the blocks live until the manager is destroyed.
    void FreeMemory(void**) override {}
};

}  // namespace

TEST(U16StringFromUtf8, ConversionRules) {
    struct Case {
        const char* what;
        std::string in;
        std::optional<std::u16string> out;  // nullopt: the conversion fails
    };
    // Truncated sequence at the very end: the text before it is kept, e.g. 61 F0 41 41 gives "a"
    // because F0 needs four bytes and only three remain, so the 41s are never examined. Bad bytes,
    // overlong forms, leads F5 and up, and values above U+10FFFF fail the whole text. Three-byte
    // surrogate forms pass through as units.
    const Case cases[] = {
        {"empty", "", u""},
        {"ascii", "abc", u"abc"},
        {"zero byte", bytes({0x61, 0x00, 0x62}), std::u16string(u"a\0b", 3)},
        {"two bytes", "\xD0\x90\xD1\x8F", u"\u0410\u044F"},
        {"lowest two-byte lead", bytes({0xC2, 0x80}), u"\u0080"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes", bytes({0xF0, 0x9F, 0x98, 0x80}), std::u16string({0xD83D, 0xDE00})},
        {"highest code point", bytes({0xF4, 0x8F, 0xBF, 0xBF}), std::u16string({0xDBFF, 0xDFFF})},
        {"byte-order mark is text", bytes({0xEF, 0xBB, 0xBF, 0x41}), u"\uFEFFA"},
        {"surrogate form D800", bytes({0xED, 0xA0, 0x80}), std::u16string({0xD800})},
        {"surrogate form DFFF", bytes({0xED, 0xBF, 0xBF}), std::u16string({0xDFFF})},
        {"two-byte lead cut short", bytes({0x61, 0x62, 0x63, 0xD0}), u"abc"},
        {"three-byte lead, one byte after", bytes({0x61, 0x62, 0x63, 0xE3, 0x81}), u"abc"},
        {"cut short wins over a bad byte", bytes({0x61, 0x62, 0x63, 0xE3, 0x41}), u"abc"},
        {"four-byte lead, two bytes after", bytes({0x61, 0xF0, 0x41, 0x41}), u"a"},
        {"cut F4 90 with nothing after", bytes({0x61, 0xF4, 0x90}), u"a"},
        {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), std::nullopt},
        {"overlong C0", bytes({0xC0, 0x80}), std::nullopt},
        {"overlong C1", bytes({0xC1, 0xBF}), std::nullopt},
        {"overlong E0", bytes({0xE0, 0x80, 0x80}), std::nullopt},
        {"overlong F0", bytes({0xF0, 0x8F, 0xBF, 0xBF}), std::nullopt},
        {"continuation first", bytes({0x80}), std::nullopt},
        {"continuation as last byte", bytes({0x61, 0xBF}), std::nullopt},
        {"F5 lead", bytes({0xF5, 0x80, 0x80, 0x80}), std::nullopt},
        {"FF lead", bytes({0x61, 0xFF}), std::nullopt},
        {"bad continuation", bytes({0xC2, 0x41}), std::nullopt},
        {"bad third byte", bytes({0xE2, 0x82, 0x41}), std::nullopt},
        {"bad fourth byte", bytes({0xF0, 0x9F, 0x98, 0x41}), std::nullopt},
        {"failure discards what came before", bytes({0x61, 0x62, 0x80}), std::nullopt},
        {"failure after a long ascii run", std::string(40, 'x') + "\xFF", std::nullopt},
        {"cut short after a long ascii run", std::string(40, 'x') + "\xE2\x82", std::u16string(40, u'x')},
    };
    for (const Case& c : cases) {
        // The pointer-and-length constructor converts past zero bytes; fromString must give the
        // same result.
        U16String run(c.in.data(), static_cast<unsigned>(c.in.size()));
        U16String moved = U16String::fromString(c.in);
        if (c.out) {
            EXPECT_TRUE(run.valid()) << c.what;
            EXPECT_EQ(run.str, *c.out) << c.what;
            EXPECT_TRUE(moved.valid()) << c.what;
            EXPECT_EQ(moved.str, *c.out) << c.what;
        } else {
            EXPECT_FALSE(run.valid()) << c.what;
            // A failed conversion keeps none of the prefix it had already converted.
            EXPECT_TRUE(run.str.empty()) << c.what;
            EXPECT_FALSE(moved.valid()) << c.what;
        }
    }
}

TEST(U16StringFromUtf8, CStringStopsAtFirstZeroAndNullIsEmpty) {
    U16String c("ab\0cd");
    EXPECT_TRUE(c.valid());
    EXPECT_EQ(c.str, u"ab");
    // A null pointer of either character type, even with a length of 5, gives a valid empty
    // string.
    for (U16String s : {U16String(static_cast<const char*>(nullptr)), U16String(static_cast<const char16_t*>(nullptr)),
                        U16String(static_cast<const char*>(nullptr), 5u)}) {
        EXPECT_TRUE(s.valid());
        EXPECT_TRUE(s.str.empty());
    }
    const char16_t raw[] = {0xDC00, 0x41, 0, 0x42};
    // The char16_t constructor copies up to the first zero unit, so the lone low surrogate 0xDC00
    // survives.
    U16String unchecked(raw);  // taken without any check of the units
    EXPECT_EQ(unchecked.str, std::u16string({0xDC00, 0x41}));
}

TEST(U16StringToUtf8, ConversionRules) {
    struct Case {
        const char* what;
        std::u16string in;
        std::optional<std::string> out;
    };
    // Output stops at the first zero unit, but the units after it are still checked, so the last
    // case fails. A high surrogate as the final unit is dropped rather than failing; a high
    // surrogate followed by anything but a low one, or a lone low one, fails.
    const Case cases[] = {
        {"empty", u"", ""},
        {"ascii", u"abc", "abc"},
        {"cyrillic", u"\u0410\u044F", "\xD0\x90\xD1\x8F"},
        {"three bytes", u"\u20AC", "\xE2\x82\xAC"},
        {"pair", std::u16string({0xD83D, 0xDE00}), bytes({0xF0, 0x9F, 0x98, 0x80})},
        {"highest pair", std::u16string({0xDBFF, 0xDFFF}), bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {"byte-order mark", u"\uFEFFA", bytes({0xEF, 0xBB, 0xBF, 0x41})},
        {"cut at zero", std::u16string(u"a\0b", 3), "a"},
        {"cut at zero after a long run", std::u16string(u"abcdefghijkl\0mnop", 17), "abcdefghijkl"},
        {"high surrogate last is dropped", std::u16string({0x41, 0xD800}), "A"},
        {"lone high surrogate only", std::u16string({0xD800}), ""},
        {"high then not low", std::u16string({0xD800, 0x41}), std::nullopt},
        {"high then high", std::u16string({0xD800, 0xD800, 0xDC00}), std::nullopt},
        {"lone low", std::u16string({0xDC00}), std::nullopt},
        {"lone low after text", std::u16string({0x41, 0x42, 0xDFFF}), std::nullopt},
        {"invalid after the zero still fails", std::u16string({0x41, 0, 0xDC00}), std::nullopt},
    };
    for (const Case& c : cases) {
        U16String s;
        s.str = c.in;
        std::optional<std::string> got = s.toString();
        // Presence is asserted first, so both optionals are dereferenced only when both hold a
        // value.
        ASSERT_EQ(got.has_value(), c.out.has_value()) << c.what;
        if (got) {
            EXPECT_EQ(*got, *c.out) << c.what;
        }
    }
}

// The UTF-8 argument is converted and the code units compared exactly, with no case folding or
// trimming. A null argument equals only an empty string.
TEST(U16StringCompare, ExactUnitsOnly) {
    U16String address("Address");
    EXPECT_TRUE(address == "Address");
    EXPECT_FALSE(address == "address");
    EXPECT_FALSE(address == "Address ");
    EXPECT_FALSE(address == "Addres");
    EXPECT_FALSE(address == nullptr);
    EXPECT_TRUE(U16String() == nullptr);
    EXPECT_TRUE(U16String() == "");
    U16String cyr("\xD0\xA2\xD0\xB5\xD1\x80\xD0\xBC");
    EXPECT_TRUE(cyr == "\xD0\xA2\xD0\xB5\xD1\x80\xD0\xBC");
    U16String empty;
    // "\x80" is a lone continuation byte, so the argument fails to convert.
    EXPECT_FALSE(empty == "\x80");  // an argument that fails to convert is never equal
}

TEST(U16StringPack, HandsEveryUnitAndATerminatorToTheHost) {
    struct Case {
        std::u16string text;
        unsigned long bytes;
    };
    // Requested bytes are two per unit plus two for the terminator: "abc" gives 3*2+2 = 8, and ""
    // gives 2. The zero unit inside "a\0b" is kept, so that case also asks for 8.
    const Case cases[] = {{u"", 2}, {u"abc", 8}, {std::u16string(u"a\0b", 3), 8}, {u"\u0410", 4}};
    for (const Case& c : cases) {
        RecordingManager mm;
        U16String s;
        s.str = c.text;
        WCHAR_T* block = s.pack(&mm);
        ASSERT_NE(block, nullptr);
        ASSERT_EQ(mm.requests.size(), 1u);
        EXPECT_EQ(mm.requests[0], c.bytes);
        EXPECT_EQ(std::u16string(block, c.text.size()), c.text);
        EXPECT_EQ(block[c.text.size()], 0);
        EXPECT_EQ(s.str, c.text);
    }
    RecordingManager abc;
    U16String("abc").pack(&abc);
    // Each unit is laid out low byte first, followed by a zero terminator unit.
    const unsigned char expected[] = {0x61, 0, 0x62, 0, 0x63, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(abc.blocks[0].begin(), abc.blocks[0].end()),
              std::vector<unsigned char>(std::begin(expected), std::end(expected)));
}

TEST(U16StringPack, NoManagerOrNoBlockGivesNull) {
    EXPECT_EQ(U16String("abc").pack(nullptr), nullptr);
    RecordingManager refusing;
    refusing.refuse = true;
    EXPECT_EQ(U16String("abc").pack(&refusing), nullptr);
    // A block that is claimed but never given is asked for exactly once, with no retry.
    EXPECT_EQ(refusing.requests.size(), 1u);
}

namespace {

// Runs a single iconv call into a buffer of four bytes per input byte plus 8. Any UTF-32 input
// gives at most four output bytes for every four input bytes in both target encodings, so that
// room is always enough. Failures are reported with EXPECT, not by aborting.
std::string iconvConvert(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(in.size() * 4 + 8, '\0');
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = out.data();
    size_t ol = out.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    EXPECT_NE(r, static_cast<size_t>(-1));
    iconv_close(cd);
    // ol is the room left unused, so this keeps exactly the bytes written.
    out.resize(out.size() - ol);
    return out;
}

// A random valid text over the whole code space, weighted toward what tables hold.
std::u32string randomText(std::mt19937& rng, size_t length) {
    std::u32string s;
    // Shares of kind: 3 in 10 printable ASCII, 2 in 10 basic Cyrillic, 1 in 10 anything from 1 to
    // 0x7FF, 2 in 10 other BMP characters, and 2 in 10 beyond the BMP. Zero is never drawn, so the
    // stop-at-zero rule never cuts a text.
    std::uniform_int_distribution<int> kind(0, 9);
    for (size_t i = 0; i < length; ++i) {
        char32_t cp;
        switch (kind(rng)) {
        case 0: case 1: case 2: cp = std::uniform_int_distribution<char32_t>(0x20, 0x7E)(rng); break;
        case 3: case 4: cp = std::uniform_int_distribution<char32_t>(0x410, 0x44F)(rng); break;
        case 5: cp = std::uniform_int_distribution<char32_t>(0x1, 0x7FF)(rng); break;
        case 6: case 7:
            // Surrogate values are redrawn, so every code point is one iconv accepts.
            do cp = std::uniform_int_distribution<char32_t>(0x800, 0xFFFF)(rng);
            while (cp >= 0xD800 && cp <= 0xDFFF);
            break;
        default: cp = std::uniform_int_distribution<char32_t>(0x10000, 0x10FFFF)(rng); break;
        }
        s.push_back(cp);
    }
    return s;
}

}  // namespace

TEST(U16StringDifferential, AgreesWithIconvOnValidTexts) {
    // A fixed seed makes a failing round reproducible.
    std::mt19937 rng(20261215);
    for (int round = 0; round < 2000; ++round) {
        std::u32string text = randomText(rng, std::uniform_int_distribution<size_t>(0, 200)(rng));
        // The char32_t storage is handed to iconv as UTF-32LE bytes, four per code point.
        std::string utf32(reinterpret_cast<const char*>(text.data()), text.size() * 4);
        std::string utf8 = iconvConvert("UTF-8", "UTF-32LE", utf32);
        std::string utf16bytes = iconvConvert("UTF-16LE", "UTF-32LE", utf32);
        // Each pair of UTF-16LE bytes becomes one char16_t unit.
        std::u16string utf16(utf16bytes.size() / 2, u'\0');
        std::memcpy(utf16.data(), utf16bytes.data(), utf16bytes.size());

        U16String fromUtf8 = U16String::fromString(utf8);
        ASSERT_TRUE(fromUtf8.valid()) << "round " << round;
        ASSERT_EQ(fromUtf8.str, utf16) << "round " << round;
        std::optional<std::string> back = fromUtf8.toString();
        ASSERT_TRUE(back.has_value());
        // The round trip back must match iconv's UTF-8 byte for byte.
        ASSERT_EQ(*back, utf8) << "round " << round;

        // Straight into an exactly sized host block (a store past its end shows
        // under the address sanitizer).
        RecordingManager mm;
        WCHAR_T* block = nullptr;
        size_t units = 0;
        // packUtf8 writes straight into a host block and reports its unit count through units.
        ASSERT_EQ(U16String::packUtf8(&mm, utf8.data(), utf8.size(), block, units), U16String::PackResult::Packed);
        ASSERT_EQ(std::u16string(block, units), utf16) << "round " << round;
    }
}

TEST(U16StringPackUtf8, ConvertsStraightIntoTheHostBlock) {
    struct Case {
        std::string in;
        U16String::PackResult result;
    };
    const Case cases[] = {
        {"", U16String::PackResult::Packed},
        {"abc", U16String::PackResult::Packed},
        {std::string("a\0b", 3), U16String::PackResult::Packed},
        {"\xD0\xA2\xD0\xB0\xD0\xB1 tab\xF0\x9F\x98\x80", U16String::PackResult::Packed},
        {"ab\xE3\x81", U16String::PackResult::Packed},
        {"ab\x80", U16String::PackResult::InvalidText},
    };
    for (const Case& c : cases) {
        U16String reference(c.in.data(), static_cast<unsigned>(c.in.size()));
        RecordingManager mm;
        WCHAR_T* block = nullptr;
        // Starting at 99 shows whether packUtf8 really sets the count.
        size_t units = 99;
        EXPECT_EQ(U16String::packUtf8(&mm, c.in.data(), c.in.size(), block, units), c.result);
        if (c.result == U16String::PackResult::Packed) {
            ASSERT_NE(block, nullptr);
            ASSERT_EQ(mm.requests.size(), 1u);
            // Expected size comes from the reference conversion: two bytes per unit plus a
            // terminator, so "ab\xE3\x81" packs "ab" in 6 bytes.
            EXPECT_EQ(mm.requests[0], 2 * reference.str.size() + 2);
            EXPECT_EQ(units, reference.str.size());
            EXPECT_EQ(std::u16string(block, units), reference.str);
            EXPECT_EQ(block[units], 0);
        } else {
            EXPECT_EQ(block, nullptr);
            EXPECT_TRUE(mm.requests.empty()) << "nothing is allocated for an invalid text";
        }
    }
    WCHAR_T* block = nullptr;
    size_t units = 0;
    EXPECT_EQ(U16String::packUtf8(nullptr, "abcd", 4, block, units), U16String::PackResult::NoBlock);
    // The unit count for "abcd" is set even without a manager, so counting happens before
    // allocation is tried.
    EXPECT_EQ(units, 4u);
    RecordingManager refusing;
    refusing.refuse = true;
    // Same for a manager that claims success but gives no block: one request, and block stays
    // null.
    EXPECT_EQ(U16String::packUtf8(&refusing, "abcd", 4, block, units), U16String::PackResult::NoBlock);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(refusing.requests.size(), 1u);
}

namespace {

// Plain one-code-point-at-a-time converters, to check the vector paths against.
std::string refUtf8(const std::u32string& text) {
    // Encodes by range: a lead marker carrying the high bits, then 6-bit continuation bytes. For
    // 0x416: 0xC0|0x10 = D0, then 0x80|0x16 = 96.
    std::string s;
    for (char32_t c : text) {
        if (c < 0x80) {
            s.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            s.push_back(static_cast<char>(0xC0 | (c >> 6)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            s.push_back(static_cast<char>(0xE0 | (c >> 12)));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            s.push_back(static_cast<char>(0xF0 | (c >> 18)));
            s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return s;
}

// For a code point beyond the BMP: 0x1F600-0x10000 = 0xF600; its top bits 0x3D give D83D, and its
// low ten bits 0x200 give DE00.
std::u16string refUtf16(const std::u32string& text) {
    std::u16string s;
    for (char32_t c : text) {
        if (c < 0x10000) {
            s.push_back(static_cast<char16_t>(c));
        } else {
            s.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            s.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return s;
}

// Texts that put each edge character of the one- and two-byte ranges at every
// place of a vector window (8 units, 16 bytes) and of the next ones, with ASCII or
// two-byte text before and after it. The vector paths classify whole windows at
// once, so an edge character behind a character of another class is where a
// wrong bound shows.
std::vector<std::u32string> edgeTexts() {
    // The last and first code points of the one-byte and two-byte ranges.
    const char32_t edges[] = {0x7F, 0x80, 0x7FF, 0x800};
    const char32_t fill[] = {U'a', 0x416};  // ASCII, two bytes
    std::vector<std::u32string> texts;
    for (char32_t edge : edges) {
        for (char32_t before : fill) {
            for (char32_t after : fill) {
                // For each edge, the four before/after pairings over lengths 1 to 40 give 4*820 =
                // 3280 texts, long enough to cross several windows.
                for (size_t length = 1; length <= 40; ++length) {
                    for (size_t at = 0; at < length; ++at) {
                        std::u32string t(at, before);
                        t.push_back(edge);
                        t.append(length - at - 1, after);
                        texts.push_back(t);
                    }
                }
            }
        }
        // Two edge characters side by side, and one in a run of its own kind.
        for (char32_t other : edges) {
            // Two-byte characters, then both edges, then ASCII, 22 code points in all.
            for (size_t at = 0; at < 20; ++at) {
                std::u32string t(at, 0x416);
                t += edge;
                t += other;
                t.append(20 - at, U'a');
                texts.push_back(t);
            }
        }
        // 33 alike fill four 8-unit windows and leave a tail of one.
        texts.push_back(std::u32string(33, edge));
    }
    return texts;
}

// Writes the code points as space-separated hex, so a failing text reads plainly in the trace.
std::string show(const std::u32string& text) {
    std::string s;
    char buf[16];
    for (char32_t c : text) {
        std::snprintf(buf, sizeof buf, "%s%X", s.empty() ? "" : " ", static_cast<unsigned>(c));
        s += buf;
    }
    return s;
}

}  // namespace

// Runs each edge text through every UTF-8 entry point: both constructors, fromString, comparison,
// the counting pass, conversion into generous and exact room, and packUtf8. Each must match the
// reference converters.
TEST(U16StringVectorPaths, EdgeCharactersAtEveryPlaceOfAWindowFromUtf8) {
    for (const std::u32string& text : edgeTexts()) {
        const std::string utf8 = refUtf8(text);
        const std::u16string utf16 = refUtf16(text);
        const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
        SCOPED_TRACE(show(text));

        EXPECT_EQ(U16String(utf8.c_str()).str, utf16);
        EXPECT_EQ(U16String(utf8.data(), static_cast<unsigned>(utf8.size())).str, utf16);
        EXPECT_EQ(U16String::fromString(utf8).str, utf16);
        U16String held;
        held.str = utf16;
        EXPECT_TRUE(held == utf8.c_str());

        u16conv::Converted counted = u16conv::utf8Units(in, utf8.size());
        ASSERT_TRUE(counted.ok);
        ASSERT_EQ(counted.size, utf16.size());
        // Exactly sized buffers: a window stored past the room shows under the sanitizer.
        std::vector<char16_t> roomForBytes(utf8.size());
        u16conv::Converted r = u16conv::utf8ToUtf16(in, utf8.size(), roomForBytes.data());
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(std::u16string(roomForBytes.data(), r.size), utf16);
        std::vector<char16_t> exact(utf16.size());
        r = u16conv::utf8ToUtf16(in, utf8.size(), exact.data(), exact.size());
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(std::u16string(exact.data(), r.size), utf16);

        RecordingManager mm;
        WCHAR_T* block = nullptr;
        size_t units = 0;
        ASSERT_EQ(U16String::packUtf8(&mm, utf8.data(), utf8.size(), block, units), U16String::PackResult::Packed);
        EXPECT_EQ(units, utf16.size());
        EXPECT_EQ(std::u16string(block, units), utf16);
        EXPECT_EQ(block[units], 0);
        // Stops at the first failing text, so thousands of texts do not repeat one fault.
        if (HasFailure()) return;  // one text is enough to show a fault
    }
}

TEST(U16StringVectorPaths, EdgeCharactersAtEveryPlaceOfAWindowToUtf8) {
    for (const std::u32string& text : edgeTexts()) {
        const std::string utf8 = refUtf8(text);
        const std::u16string utf16 = refUtf16(text);
        SCOPED_TRACE(show(text));

        U16String held;
        held.str = utf16;
        std::optional<std::string> viaToString = held.toString();
        ASSERT_TRUE(viaToString.has_value());
        EXPECT_EQ(*viaToString, utf8);
        std::string viaStatic;
        ASSERT_TRUE(U16String::toUtf8(utf16.data(), utf16.size(), viaStatic));
        EXPECT_EQ(viaStatic, utf8);

        size_t firstZero = 0;
        // With no output buffer, encodeUtf16<false> only counts bytes. The texts hold no zero, so
        // firstZero is the whole length.
        u16conv::Converted counted = u16conv::encodeUtf16<false>(utf16.data(), utf16.size(), nullptr, 0, firstZero);
        ASSERT_TRUE(counted.ok);
        EXPECT_EQ(counted.size, utf8.size());
        EXPECT_EQ(firstZero, utf8.size());
        // Exact room (window stores only where 16 bytes are left), the room for
        // three bytes a unit, and ample room (window stores everywhere).
        for (size_t room : {utf8.size(), 3 * utf16.size(), 3 * utf16.size() + 16}) {
            std::vector<char> out(room);
            // The three-per-unit room goes through utf16ToUtf8, which takes no room argument. An
            // all-three-byte text such as 33 of 0x800 makes the first room equal this one, so it
            // takes that path too.
            u16conv::Converted r = room == 3 * utf16.size()
                                       ? u16conv::utf16ToUtf8(utf16.data(), utf16.size(), out.data(), firstZero)
                                       : u16conv::encodeUtf16<true>(utf16.data(), utf16.size(), out.data(), room,
                                                                    firstZero);
            ASSERT_TRUE(r.ok) << "room " << room;
            EXPECT_EQ(std::string(out.data(), r.size), utf8) << "room " << room;
        }
        if (HasFailure()) return;
    }
}
