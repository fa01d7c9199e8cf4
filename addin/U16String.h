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

// UTF-8 -> UTF-16 decoding; with Write false it only validates and counts units.
// A sequence cut short by the end of the input ends the conversion without failure.
// `capacity` is the room at `out` in units; whole-window stores need 16 of it.
template <bool Write>
inline Converted decodeUtf8(const unsigned char* in, size_t n, char16_t* out, size_t capacity) noexcept {
    (void)capacity;  // only the vector paths need it
    size_t i = 0;
    size_t k = 0;
    while (i < n) {
#if defined(__SSE2__)
        // ASCII, 16 bytes at a time: widen the whole window, keep its ASCII prefix.
        if (n - i >= 16 && (!Write || capacity - k >= 16)) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(v));
            if (mask != 0xFFFF) {
                if constexpr (Write) {
                    __m128i zero = _mm_setzero_si128();
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_unpacklo_epi8(v, zero));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k + 8), _mm_unpackhi_epi8(v, zero));
                }
                unsigned ascii = mask ? static_cast<unsigned>(__builtin_ctz(mask)) : 16u;
                i += ascii;
                k += ascii;
                if (ascii == 16) continue;
            }
        }
#endif
        // Runs of two-byte characters (Cyrillic text).
        while (i + 1 < n) {
            unsigned b2 = in[i];
            unsigned c2 = in[i + 1];
            if (b2 - 0xC2u > 0x1Du || (c2 & 0xC0u) != 0x80u) break;
            if constexpr (Write) out[k] = static_cast<char16_t>(((b2 & 0x1F) << 6) | (c2 & 0x3F));
            ++k;
            i += 2;
        }
        if (i >= n) break;
        unsigned b = in[i];
        if (b < 0x80) {
            if constexpr (Write) out[k] = static_cast<char16_t>(b);
            ++k;
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            if (i + 1 >= n) break;  // cut short: the text so far stands
            unsigned c1 = in[i + 1];
            if ((c1 & 0xC0) != 0x80) return {0, false};
            if constexpr (Write) out[k] = static_cast<char16_t>(((b & 0x1F) << 6) | (c1 & 0x3F));
            ++k;
            i += 2;
            continue;
        }
        unsigned lo = 0x80, hi = 0xBF;
        size_t need;
        if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return {0, false};
        }
        if (n - i - 1 < need) break;
        unsigned c1 = in[i + 1];
        unsigned c2 = in[i + 2];
        if (c1 < lo || c1 > hi || (c2 & 0xC0) != 0x80) return {0, false};
        if (need == 2) {
            // 0xED A0..BF stand for surrogate values and are taken as they are.
            if constexpr (Write)
                out[k] = static_cast<char16_t>(((b & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (c2 & 0x3F));
            ++k;
            i += 3;
            continue;
        }
        unsigned c3 = in[i + 3];
        if ((c3 & 0xC0) != 0x80) return {0, false};
        if constexpr (Write) {
            uint32_t cp = ((b & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((c2 & 0x3F) << 6) | (c3 & 0x3F);
            cp -= 0x10000;
            out[k] = static_cast<char16_t>(0xD800 + (cp >> 10));
            out[k + 1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        }
        k += 2;
        i += 4;
    }
    return {k, true};
}

// UTF-8 -> UTF-16. `out` must have room for the units that utf8Units counts.
inline Converted utf8ToUtf16(const unsigned char* in, size_t n, char16_t* out, size_t capacity) noexcept {
    return decodeUtf8<true>(in, n, out, capacity);
}

// UTF-8 -> UTF-16 into room for n units (never more units than bytes).
inline Converted utf8ToUtf16(const unsigned char* in, size_t n, char16_t* out) noexcept {
    return decodeUtf8<true>(in, n, out, n);
}

// Units that utf8ToUtf16 would write, or failed.
inline Converted utf8Units(const unsigned char* in, size_t n) noexcept {
    return decodeUtf8<false>(in, n, nullptr, 0);
}

// UTF-16 -> UTF-8 encoding; with Write false it only validates and counts bytes.
// `capacity` is the room at `out` in bytes. The result is not yet cut at a 0 byte;
// `firstZero` receives the offset of the first 0 byte, or the full size.
template <bool Write>
inline Converted encodeUtf16(const char16_t* in, size_t n, char* out, size_t capacity, size_t& firstZero) noexcept {
    (void)capacity;  // only the vector paths need it
    size_t i = 0;
    size_t k = 0;
    size_t zero = SIZE_MAX;
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    while (i < n) {
#if defined(__SSE2__)
        if (n - i >= 8 && (!Write || capacity - k >= 16)) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            __m128i biased = _mm_xor_si128(v, _mm_set1_epi16(-0x8000));
            // ASCII without 0 units: narrow the window, keep its ASCII prefix.
            __m128i high = _mm_cmpgt_epi16(biased, _mm_set1_epi16(static_cast<short>(0x7F ^ 0x8000)));
            __m128i nul = _mm_cmpeq_epi16(v, _mm_setzero_si128());
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(high, nul)));
            if ((mask & 3u) == 0) {
                if constexpr (Write) _mm_storel_epi64(reinterpret_cast<__m128i*>(o + k), _mm_packus_epi16(v, v));
                unsigned ascii = mask ? static_cast<unsigned>(__builtin_ctz(mask)) / 2 : 8u;
                i += ascii;
                k += ascii;
                if (ascii == 8) continue;
            } else {
                // Two-byte characters: lead and continuation byte of each unit side
                // by side, keeping the window's two-byte prefix.
                __m128i below = _mm_cmplt_epi16(biased, _mm_set1_epi16(static_cast<short>(0x80 ^ 0x8000)));
                __m128i above = _mm_cmpgt_epi16(biased, _mm_set1_epi16(static_cast<short>(0x7FF ^ 0x8000)));
                unsigned other = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(below, above)));
                if ((other & 3u) == 0) {
                    if constexpr (Write) {
                        __m128i lead = _mm_or_si128(_mm_srli_epi16(v, 6), _mm_set1_epi16(0xC0));
                        __m128i cont = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi16(0x3F)), _mm_set1_epi16(0x80));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k),
                                         _mm_or_si128(lead, _mm_slli_epi16(cont, 8)));
                    }
                    unsigned two = other ? static_cast<unsigned>(__builtin_ctz(other)) / 2 : 8u;
                    i += two;
                    k += 2 * two;
                    continue;
                }
            }
        }
#endif
        uint32_t u = in[i];
        if (u < 0x80) {
            if (u == 0 && zero == SIZE_MAX) zero = k;
            if constexpr (Write) o[k] = static_cast<unsigned char>(u);
            k += 1;
            ++i;
        } else if (u < 0x800) {
            if constexpr (Write) {
                o[k] = static_cast<unsigned char>(0xC0 | (u >> 6));
                o[k + 1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            }
            k += 2;
            ++i;
        } else if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == n) break;  // a high surrogate at the very end is dropped
            uint32_t l = in[i + 1];
            if (l < 0xDC00 || l > 0xDFFF) return {0, false};
            if constexpr (Write) {
                uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00);
                o[k] = static_cast<unsigned char>(0xF0 | (cp >> 18));
                o[k + 1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
                o[k + 2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
                o[k + 3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            }
            k += 4;
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return {0, false};
        } else {
            if constexpr (Write) {
                o[k] = static_cast<unsigned char>(0xE0 | (u >> 12));
                o[k + 1] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
                o[k + 2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
            }
            k += 3;
            ++i;
        }
    }
    firstZero = zero == SIZE_MAX ? k : zero;
    return {k, true};
}

// UTF-16 -> UTF-8 into room for 3 bytes per unit.
inline Converted utf16ToUtf8(const char16_t* in, size_t n, char* out, size_t& firstZero) noexcept {
    return encodeUtf16<true>(in, n, out, 3 * n, firstZero);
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

    enum class PackResult { Packed, InvalidText, NoBlock };

    // Converts UTF-8 bytes straight into a block from the host, as the text would be
    // built by the byte-run constructor and handed over by pack, without a copy in
    // between. `units` receives the text's length in units (also when no block was had).
    static PackResult packUtf8(IMemoryManager* memManager, const char* data, size_t size, WCHAR_T*& block,
                               size_t& units) {
        block = nullptr;
        units = 0;
        const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
        if (!data) size = 0;
        u16conv::Converted counted = u16conv::utf8Units(in, size);
        if (!counted.ok) return PackResult::InvalidText;
        units = counted.size;
        if (!memManager || units > 2147483646u) return PackResult::NoBlock;
        uint32_t bytes = static_cast<uint32_t>(2 * units + 2);
        void* got = nullptr;
        memManager->AllocMemory(&got, bytes);
        if (!got) return PackResult::NoBlock;
        char16_t* out = static_cast<char16_t*>(got);
        u16conv::utf8ToUtf16(in, size, out, units + 1);
        out[units] = 0;
        block = out;
        return PackResult::Packed;
    }

    // UTF-16 -> UTF-8 into `out` by the rules of toString; false on invalid UTF-16.
    static bool toUtf8(const char16_t* in, size_t n, std::string& out) {
        out.clear();
        if (n == 0) return true;
        // Count first, so a large text costs one exact buffer.
        size_t firstZero = 0;
        u16conv::Converted counted = u16conv::encodeUtf16<false>(in, n, nullptr, 0, firstZero);
        if (!counted.ok) return false;
        out.resize(counted.size);
        u16conv::encodeUtf16<true>(in, n, out.data(), counted.size, firstZero);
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
