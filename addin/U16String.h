// UTF-16 text at the host boundary, with UTF-8 conversions that never raise.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "../hostapi/IMemoryManager.h"
#include "../hostapi/types.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace u16conv {

// Result of a raw conversion: units or bytes written, or failed.
struct Converted {
    size_t size;
    bool ok;
};

// UTF-8 -> UTF-16. `out` must have room for n units (never more units than bytes).
// A sequence cut short by the end of the input ends the conversion without failure.
inline Converted utf8ToUtf16(const unsigned char* in, size_t n, char16_t* out) noexcept {
    size_t i = 0;
    char16_t* o = out;
    while (i < n) {
#if defined(__SSE2__)
        // ASCII runs, 16 bytes at a time.
        while (n - i >= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            if (_mm_movemask_epi8(v) != 0) break;
            __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
            i += 16;
            o += 16;
        }
        if (i >= n) break;
#endif
        unsigned b = in[i];
        if (b < 0x80) {
            *o++ = static_cast<char16_t>(b);
            ++i;
            continue;
        }
        size_t need;
        unsigned lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return {0, false};
        }
        if (n - i - 1 < need) break;  // cut short: the text so far stands
        unsigned c1 = in[i + 1];
        if (c1 < lo || c1 > hi) return {0, false};
        if (need == 1) {
            *o++ = static_cast<char16_t>(((b & 0x1F) << 6) | (c1 & 0x3F));
            i += 2;
            continue;
        }
        unsigned c2 = in[i + 2];
        if ((c2 & 0xC0) != 0x80) return {0, false};
        if (need == 2) {
            *o++ = static_cast<char16_t>(((b & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F));
            i += 3;
            continue;
        }
        unsigned c3 = in[i + 3];
        if ((c3 & 0xC0) != 0x80) return {0, false};
        uint32_t cp = ((b & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((c2 & 0x3F) << 6) | (c3 & 0x3F);
        cp -= 0x10000;
        *o++ = static_cast<char16_t>(0xD800 + (cp >> 10));
        *o++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        i += 4;
    }
    return {static_cast<size_t>(o - out), true};
}

// UTF-16 -> UTF-8. `out` must have room for 3 bytes per unit. The result is not yet
// cut at a 0 byte; `firstZero` receives the offset of the first 0 byte written, or
// the full size when there is none.
inline Converted utf16ToUtf8(const char16_t* in, size_t n, char* out, size_t& firstZero) noexcept {
    size_t i = 0;
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    unsigned char* zero = nullptr;
    while (i < n) {
#if defined(__SSE2__)
        // ASCII runs without 0 units, 8 units at a time.
        while (n - i >= 8) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            __m128i high = _mm_cmpgt_epi16(_mm_add_epi16(v, _mm_set1_epi16(-0x8000)), _mm_set1_epi16(-0x8000 + 0x7F));
            __m128i nul = _mm_cmpeq_epi16(v, _mm_setzero_si128());
            if (_mm_movemask_epi8(_mm_or_si128(high, nul)) != 0) break;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(v, v));
            i += 8;
            o += 8;
        }
        if (i >= n) break;
#endif
        uint32_t u = in[i];
        if (u < 0x80) {
            if (u == 0 && !zero) zero = o;
            *o++ = static_cast<unsigned char>(u);
            ++i;
        } else if (u < 0x800) {
            o[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
            o[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            o += 2;
            ++i;
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == n) break;  // a high surrogate at the very end is dropped
            uint32_t l = in[i + 1];
            if (l < 0xDC00 || l > 0xDFFF) return {0, false};
            uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00);
            o[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
            o[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            o[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            o[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            o += 4;
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return {0, false};
        } else {
            o[0] = static_cast<unsigned char>(0xE0 | (u >> 12));
            o[1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            o[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            o += 3;
            ++i;
        }
    }
    size_t size = static_cast<size_t>(o - reinterpret_cast<unsigned char*>(out));
    firstZero = zero ? static_cast<size_t>(zero - reinterpret_cast<unsigned char*>(out)) : size;
    return {size, true};
}

}  // namespace u16conv

class U16String {
public:
    // The text, in the machine's byte order; callers read units and length directly.
    std::u16string str;

    U16String() = default;

    // Units up to the first 0 unit, unchecked; null gives the empty text.
    explicit U16String(const char16_t* s) {
        if (s) str.assign(s);
    }

    // UTF-8 up to the first 0 byte; null gives the empty text.
    explicit U16String(const char* s) {
        if (s) assignUtf8(s, std::strlen(s));
    }

    // A run of UTF-8 bytes, 0 bytes included; null gives the empty text.
    U16String(const char* s, unsigned int len) {
        if (s) assignUtf8(s, len);
    }

    static U16String fromString(std::string s) {
        U16String r;
        r.assignUtf8(s.data(), s.size());
        return r;
    }

    // False after a failed conversion from UTF-8; the text is then empty.
    bool valid() const noexcept { return ok_; }

    // UTF-8 of the whole text, cut at its first 0 byte; no value when the text
    // is not valid UTF-16.
    std::optional<std::string> toString() const {
        std::string out;
        if (!toUtf8(str.data(), str.size(), out)) return std::nullopt;
        return out;
    }

    bool operator==(const char* s) const {
        if (!s) return str.empty();
        U16String other(s);
        return other.ok_ && other.str == str;
    }

    // Copies every unit and a terminating 0 unit into a block from the host,
    // or gives null when there is no manager or no block.
    WCHAR_T* pack(IMemoryManager* memManager) const {
        if (!memManager) return nullptr;
        if (str.size() > 2147483646u) return nullptr;  // byte count would not fit in 32 bits
        uint32_t bytes = static_cast<uint32_t>(2 * str.size() + 2);
        void* block = nullptr;
        memManager->AllocMemory(&block, bytes);
        if (!block) return nullptr;
        std::memcpy(block, str.c_str(), bytes);
        return static_cast<WCHAR_T*>(block);
    }

    // UTF-16 -> UTF-8 into `out` by the rules of toString; false on invalid UTF-16.
    static bool toUtf8(const char16_t* in, size_t n, std::string& out) {
        out.clear();
        if (n == 0) return true;
        out.resize(3 * n);
        size_t firstZero = 0;
        u16conv::Converted r = u16conv::utf16ToUtf8(in, n, out.data(), firstZero);
        if (!r.ok) {
            out.clear();
            return false;
        }
        out.resize(firstZero);
        return true;
    }

private:
    bool ok_ = true;

    void assignUtf8(const char* s, size_t n) {
        str.clear();
        ok_ = true;
        if (n == 0) return;
        str.resize(n);
        u16conv::Converted r =
            u16conv::utf8ToUtf16(reinterpret_cast<const unsigned char*>(s), n, str.data());
        if (!r.ok) {
            str.clear();
            str.shrink_to_fit();
            ok_ = false;
            return;
        }
        str.resize(r.size);
    }
};
