// UTF-8 to Windows-1251: the conversion rules, the bounds of what is read and written,
// and a walk over the code points compared with glibc's iconv CP1251.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "utils.h"

namespace {

// `size` bytes that end right before an inaccessible page: any access past them faults.
class Fenced {
public:
    // Maps two pages and makes the second one inaccessible, so any read or write that runs past
    // the `size` bytes returned by data() faults and crashes the test instead of passing
    // unnoticed.
    explicit Fenced(size_t size) : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))), size_(size) {
        void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Without the mapping there is no fence to test against, so the process stops rather than
        // running with unbounded buffers.
        if (p == MAP_FAILED) std::abort();
        base_ = static_cast<char*>(p);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) std::abort();
    }
    // Unmaps both pages together, the protected one included.
    ~Fenced() { munmap(base_, 2 * page_); }
    // Copying is deleted so each mapping is unmapped by exactly one object.
    Fenced(const Fenced&) = delete;
    Fenced& operator=(const Fenced&) = delete;
    // Places the bytes flush against the protected page, for example with 4096-byte pages and size
    // 5 the bytes are base+4091 through base+4095; this stays inside the mapping only while size
    // is at most one page.
    char* data() { return base_ + page_ - size_; }

private:
    size_t page_;
    size_t size_;
    char* base_ = nullptr;
};

// Fill value for the output buffer; any byte still holding it afterwards is treated as not written
// by the converter.
const char kUntouched = '\x7F';

struct Outcome {
    int result;
    // On success this is the prefix up to the first NUL; on failure it is the prefix up to the
    // first kUntouched byte.
    std::string out;      // bytes before the terminator on success; bytes written before a failure
    bool wellBounded;     // a terminator right after `out` on success, none on failure, nothing else written
};

// Runs the converter on exactly the bytes of `memory` (fenced), with an output buffer
// of one byte more than the input, fenced too.
Outcome convert(const std::string& memory, unsigned long n) {
    // The input sits directly before the fence, so cases without a terminator show that the
    // converter reads nothing at index n or beyond.
    Fenced in(memory.size());
    std::memcpy(in.data(), memory.data(), memory.size());
    // One output byte per input byte plus a terminator; the output is fenced too, so writing past
    // room faults.
    const size_t room = memory.size() + 1;
    Fenced out(room);
    std::memset(out.data(), kUntouched, room);
    Outcome o;
    // 1 is read as success and any other value as failure.
    o.result = convert_utf8_to_windows1251(in.data(), out.data(), n);
    const char* begin = out.data();
    const char* end = begin + room;
    size_t written = 0;
    // On success the output is cut at the first NUL; if there is none, written equals room, min
    // keeps assign in range, and wellBounded is false. Every byte after the terminator must still
    // be untouched.
    if (o.result == 1) {
        written = static_cast<size_t>(std::find(begin, end, '\0') - begin);
        o.out.assign(begin, std::min(written, room));
        o.wellBounded = written < room && std::all_of(begin + written + 1, end, [](char c) { return c == kUntouched; });
    } else {
        // On failure the written prefix ends at the first untouched byte; everything after it must
        // be untouched and the prefix must hold no NUL, so a failed call leaves no terminator.
        written = static_cast<size_t>(std::find(begin, end, kUntouched) - begin);
        o.out.assign(begin, written);
        o.wellBounded = std::all_of(begin + written, end, [](char c) { return c == kUntouched; }) &&
                        o.out.find('\0') == std::string::npos;
    }
    return o;
}

// Builds a byte string from ints; each value keeps its low eight bits, so 0xD0 becomes the char
// with that bit pattern.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// Encodes a code point as one to three UTF-8 bytes. There is no four-byte branch, and callers pass
// only values up to 0x21FF. For example U+0410 gives 0xC0|0x10 = 0xD0 and 0x80|0x10 = 0x90.
std::string utf8(uint32_t cp) {
    if (cp < 0x80) return bytes({static_cast<int>(cp)});
    if (cp < 0x800) return bytes({static_cast<int>(0xC0 | (cp >> 6)), static_cast<int>(0x80 | (cp & 0x3F))});
    return bytes({static_cast<int>(0xE0 | (cp >> 12)), static_cast<int>(0x80 | ((cp >> 6) & 0x3F)),
                  static_cast<int>(0x80 | (cp & 0x3F))});
}

// Larger than every input in these tests, so the terminator, a failure or the end of the input
// decides where conversion stops.
const unsigned long kLarge = 1000;

// glibc's CP1251 byte for a code point, or -1 when the code page lacks it.
class CodePage {
public:
    // iconv_open reports failure with (iconv_t)-1, which is what ok() checks before the converter
    // is used or closed.
    CodePage() : cd_(iconv_open("CP1251", "UTF-32LE")) {}
    ~CodePage() {
        if (ok()) iconv_close(cd_);
    }
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Packs the code point as four little-endian bytes, for example 0x0410 as {0x10, 0x04, 0, 0},
    // and accepts only a conversion that yields exactly one byte.
    int byteOf(uint32_t cp) {
        unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                               static_cast<unsigned char>(cp >> 16), static_cast<unsigned char>(cp >> 24)};
        char out[8];
        char* ip = reinterpret_cast<char*>(in);
        char* op = out;
        size_t il = sizeof in;
        size_t ol = sizeof out;
        // Resets the conversion state so that a failed earlier call cannot affect this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // -1 covers both a code point the code page lacks and output longer than one byte.
        if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || op - out != 1) return -1;
        return static_cast<unsigned char>(out[0]);
    }

private:
    iconv_t cd_;
};

}  // namespace

// Each case gives the exact memory the converter may touch, the count n, and the expected result
// and output.
TEST(Windows1251, ConversionRules) {
    struct Case {
        const char* what;
        std::string memory;  // every byte the function may read, a terminator included when there is one
        unsigned long n;
        int result;
        std::string out;
    };
    // A one-NUL string, because a C string literal would end at an embedded NUL; "abc" + z keeps
    // the terminator as a real byte.
    const std::string z(1, '\0');
    // The expectations treat n as a signed 32-bit count: 0x100000003 keeps its low bits 3 and
    // gives "abc", while 0x180000000 keeps 0x80000000, which is negative, and gives nothing.
    const Case cases[] = {
        {"n zero", "abc" + z, 0, 1, ""},
        {"starts with its terminator", z, kLarge, 1, ""},
        {"n 2^31 reads as negative", "abc" + z, 2147483648ul, 1, ""},
        {"n all ones reads as -1", "abc" + z, 0xFFFFFFFFul, 1, ""},
        {"n largest positive", "abc" + z, 2147483647ul, 1, "abc"},
        {"only the low 32 bits of n count", "abcdef" + z, static_cast<unsigned long>(0x100000003ull), 1, "abc"},
        {"low 32 bits negative", "abcdef" + z, static_cast<unsigned long>(0x180000000ull), 1, ""},
        {"ascii copied", "Hello, world! 0123~" + z, kLarge, 1, "Hello, world! 0123~"},
        {"control bytes and 0x7F copied", bytes({0x01, 0x09, 0x1F, 0x7F, 0}), kLarge, 1, bytes({0x01, 0x09, 0x1F, 0x7F})},
        {"ascii cut at n, nothing read at n", "Hello", 3, 1, "Hel"},
        {"ascii of exactly n bytes, no terminator", "Hello", 5, 1, "Hello"},
        {"stops at the terminator before n", "ab" + z, kLarge, 1, "ab"},
        {"U+0410", "\xD0\x90" + z, kLarge, 1, "\xC0"},
        {"U+044F", "\xD1\x8F" + z, kLarge, 1, "\xFF"},
        {"U+0401 from the table", "\xD0\x81" + z, kLarge, 1, "\xA8"},
        {"U+0451 from the table", "\xD1\x91" + z, kLarge, 1, "\xB8"},
        {"U+0402", "\xD0\x82" + z, kLarge, 1, "\x80"},
        {"U+0403", "\xD0\x83" + z, kLarge, 1, "\x81"},
        {"U+0490 and U+0491", "\xD2\x90\xD2\x91" + z, kLarge, 1, "\xA5\xB4"},
        {"U+045F, last Cyrillic row", "\xD1\x9F" + z, kLarge, 1, "\x9F"},
        {"U+00A0", "\xC2\xA0" + z, kLarge, 1, "\xA0"},
        {"U+00C0 keeps its value", "\xC3\x80" + z, kLarge, 1, "\xC0"},
        {"U+0080 keeps its value", "\xC2\x80" + z, kLarge, 1, "\x80"},
        {"a Russian word", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82" + z, kLarge, 1, "\xCF\xF0\xE8\xE2\xE5\xF2"},
        {"mixed text", "a\xD0\x90 b\xD1\x91." + z, kLarge, 1, "a\xC0 b\xB8."},
        {"two-byte character ending exactly at n", "a\xD0\x90", 3, 1, "a\xC0"},
        {"0x90 0x90 is U+0410", "\x90\x90" + z, kLarge, 1, "\xC0"},
        {"trail byte 0x10 is taken as 0x90", "\xD0\x10" + z, kLarge, 1, "\xC0"},
        {"trail byte 0xD0 is taken as 0x90", "\xD0\xD0" + z, kLarge, 1, "\xC0"},
        {"trail byte is consumed, not copied", "\xD0\x41x" + z, kLarge, 1, "\xA8x"},
        {"U+20AC has three bytes", "\xE2\x82\xAC" + z, kLarge, 0, ""},
        {"failure keeps what came before", "ab\xE2\x82\xAC" + z, kLarge, 0, "ab"},
        {"failure after Cyrillic", "\xD0\x9F\xD1\x80\xE2\x80\xA6" + z, kLarge, 0, "\xCF\xF0"},
        {"lead 0xA0", "\xA0" + z, kLarge, 0, ""},
        {"lead 0xBF", "x\xBF\x80" + z, kLarge, 0, "x"},
        {"lead 0xE0", "\xE0\xA0\x80" + z, kLarge, 0, ""},
        {"lead 0xF0", "\xF0\x9F\x98\x80" + z, kLarge, 0, ""},
        {"lead 0xFF", "\xFF" + z, kLarge, 0, ""},
        {"overlong U+0000", "\xC0\x80" + z, kLarge, 0, ""},
        {"overlong U+0041", "\xC1\x81" + z, kLarge, 0, ""},
        {"U+0100", "\xC4\x80" + z, kLarge, 0, ""},
        {"U+03FF", "\xCF\xBF" + z, kLarge, 0, ""},
        {"U+0400", "\xD0\x80" + z, kLarge, 0, ""},
        {"U+040D", "\xD0\x8D" + z, kLarge, 0, ""},
        {"U+0450", "\xD1\x90" + z, kLarge, 0, ""},
        {"U+045D", "\xD1\x9D" + z, kLarge, 0, ""},
        {"U+0460", "\xD1\xA0" + z, kLarge, 0, ""},
        {"U+048F", "\xD2\x8F" + z, kLarge, 0, ""},
        {"U+0492", "\xD2\x92" + z, kLarge, 0, ""},
        {"U+07FF", "\xDF\xBF" + z, kLarge, 0, ""},
        {"second byte would be at n", "a\xD0", 2, 0, "a"},
        {"second byte would be at n, more follows", "a\xD0\x90" + z, 2, 0, "a"},
        {"second byte would be the terminator", "a\xD0" + z, kLarge, 0, "a"},
        {"terminator after a lead that would give U+0080", "\xC2" + z, kLarge, 0, ""},
        {"lone lead 0x80 at the end", "\x80" + z, kLarge, 0, ""},
    };
    // SCOPED_TRACE labels every failure with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = convert(c.memory, c.n);
        EXPECT_EQ(o.result, c.result);
        EXPECT_EQ(o.out, c.out);
        EXPECT_TRUE(o.wellBounded) << "a terminator only on success, nothing written beyond";
    }
}

// The lead's bit 0x40 and the trail's top two bits are not looked at.
TEST(Windows1251, IgnoredBitsOfTwoByteCharacters) {
    // Uses plain stack buffers, not fenced ones; it returns the result and hands back the first
    // output byte.
    auto run = [](int b, int c, char& byte) {
        const char in[3] = {static_cast<char>(b), static_cast<char>(c), 0};
        char out[3] = {};
        int result = convert_utf8_to_windows1251(in, out, kLarge);
        byte = out[0];
        return result;
    };
    for (int b = 0xC0; b <= 0xDF; ++b) {
        // The trail starts at 0x01 so it is never the terminator.
        for (int c = 0x01; c <= 0xFF; ++c) {
            char canonicalByte = 0;
            char givenByte = 0;
            char lowLeadByte = 0;
            // The canonical trail keeps c's low six bits and sets the top two to 10, for example c
            // = 0x10 gives 0x90.
            const int canonical = run(b, 0x80 | (c & 0x3F), canonicalByte);
            ASSERT_EQ(run(b, c, givenByte), canonical) << std::hex << b << " " << c;
            // Clearing 0x40 turns a lead such as 0xD0 into 0x90, which must behave the same, as in
            // the "0x90 0x90 is U+0410" case.
            ASSERT_EQ(run(b & ~0x40, c, lowLeadByte), canonical) << std::hex << b << " " << c;
            // Output bytes are compared only when the canonical form succeeded.
            if (canonical == 1) {
                ASSERT_EQ(givenByte, canonicalByte) << std::hex << b << " " << c;
                ASSERT_EQ(lowLeadByte, canonicalByte) << std::hex << b << " " << c;
            }
        }
    }
}

TEST(Windows1251, TableIsTheCodePage) {
    // Converts in the opposite direction, from each CP1251 byte to its code point.
    iconv_t cd = iconv_open("UTF-32LE", "CP1251");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::vector<int> expectedBytes;
    for (int b = 0x82; b <= 0xBF; ++b)
        if (b != 0x98) expectedBytes.push_back(b);
    // The rows must be bytes 0x82 through 0xBF without 0x98, in that order: 62 values minus one,
    // so 61 rows.
    ASSERT_EQ(std::size(g_letters), expectedBytes.size());
    for (size_t r = 0; r < std::size(g_letters); ++r) {
        const Letter& row = g_letters[r];
        EXPECT_EQ(row.byte, expectedBytes[r]) << "row " << r;
        char in = static_cast<char>(row.byte);
        unsigned char out[4] = {};
        char* ip = &in;
        char* op = reinterpret_cast<char*>(out);
        size_t il = 1;
        size_t ol = sizeof out;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1)) << "byte " << int(row.byte);
        // Reassembles the little-endian UTF-32 output into a code point.
        uint32_t cp = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
        EXPECT_EQ(row.codePoint, cp) << std::hex << "byte " << int(row.byte);
    }
    iconv_close(cd);
}

TEST(Windows1251, AgainstPublishedCodePage) {
    CodePage page;
    ASSERT_TRUE(page.ok());
    std::vector<uint32_t> sameLatin1;
    std::vector<uint32_t> differentLatin1;
    std::vector<uint32_t> failingThreeByte;
    // Compares the converter with iconv for one code point and sorts the outcome into the three
    // lists checked after the walk.
    auto check = [&](uint32_t cp) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << cp);
        const Outcome ours = convert(utf8(cp) + '\0', kLarge);
        const int theirs = page.byteOf(cp);
        // A Latin-1 code point always yields the byte of the same value; iconv must either agree
        // or lack that code point, never map it to another byte.
        if (cp >= 0x80 && cp <= 0xFF) {
            // The whole Latin-1 range comes out as bytes of the same value.
            EXPECT_EQ(ours.result, 1);
            EXPECT_EQ(ours.out, bytes({static_cast<int>(cp)}));
            if (theirs == static_cast<int>(cp)) {
                sameLatin1.push_back(cp);
            } else {
                EXPECT_EQ(theirs, -1);
                differentLatin1.push_back(cp);
            }
        } else if (cp >= 0x800) {
            EXPECT_EQ(ours.result, 0);
            EXPECT_EQ(ours.out, "");
            if (theirs >= 0) failingThreeByte.push_back(cp);
        } else if (theirs >= 0) {
            EXPECT_EQ(ours.result, 1);
            EXPECT_EQ(ours.out, bytes({theirs}));
        } else {
            EXPECT_EQ(ours.result, 0);
        }
    };
    // Code point 0 is skipped because it is the terminator; the second range covers the three-byte
    // punctuation and symbols CP1251 holds.
    for (uint32_t cp = 0x01; cp <= 0x7FF; ++cp) check(cp);
    for (uint32_t cp = 0x2000; cp <= 0x21FF; ++cp) check(cp);

    const std::vector<uint32_t> kSameLatin1 = {0xA0, 0xA4, 0xA6, 0xA7, 0xA9, 0xAB, 0xAC, 0xAD,
                                               0xAE, 0xB0, 0xB1, 0xB5, 0xB6, 0xB7, 0xBB};
    EXPECT_EQ(sameLatin1, kSameLatin1);
    // 128 Latin-1 code points minus the 15 that agree leaves 113.
    EXPECT_EQ(differentLatin1.size(), 113u);
    const std::vector<uint32_t> kThreeByte = {0x2013, 0x2014, 0x2018, 0x2019, 0x201A, 0x201C,
                                              0x201D, 0x201E, 0x2020, 0x2021, 0x2022, 0x2026,
                                              0x2030, 0x2039, 0x203A, 0x20AC, 0x2116, 0x2122};
    EXPECT_EQ(failingThreeByte, kThreeByte);
    // Every three-byte character CP1251 holds must still have a row in g_letters, even though the
    // converter fails on its UTF-8 form.
    for (uint32_t cp : kThreeByte) {
        EXPECT_TRUE(std::any_of(std::begin(g_letters), std::end(g_letters),
                                [cp](const Letter& l) { return l.codePoint == cp; }))
            << std::hex << cp;
    }
}

// Leads 0xC0 and 0xC1 with each of the 64 continuation bytes, 128 inputs, must all fail.
TEST(Windows1251, OverlongFormsFail) {
    for (int b = 0xC0; b <= 0xC1; ++b) {
        for (int c = 0x80; c <= 0xBF; ++c) {
            Outcome o = convert(bytes({b, c, 0}), kLarge);
            EXPECT_EQ(o.result, 0) << std::hex << b << " " << c;
        }
    }
}
