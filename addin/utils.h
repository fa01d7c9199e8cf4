// UTF-8 text to Windows-1251 bytes, for one- and two-byte characters.
#pragma once

#include <cstdint>

// One byte of the Windows-1251 code page and the code point it stands for.
struct Letter {
    unsigned char byte;
    uint32_t codePoint;
};

// The code page's assignments for 0x82..0xBF (0x98 is unassigned), by byte.
extern const Letter g_letters[61];

// Converts `in` up to its terminating zero or its first n bytes (n read as a signed
// 32-bit count). Returns 1 with the bytes and a terminating zero in `out` (room for
// n + 1 bytes), or 0 when a character cannot be converted; `out` is then no text.
int convert_utf8_to_windows1251(const char* in, char* out, unsigned long n);
