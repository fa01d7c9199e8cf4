/*
 * Builds reproducible benchmark texts from a fixed-seed generator: semicolon-separated rows of a
 * number, a quantity, a price and two to four words, sometimes with a Latin tag, or plain ASCII
 * rows. Both stop once the requested size is reached and trim to it.
 */
#include "TableText.h"

#include <random>

namespace {

const char* const kWords[] = {"Молоко", "пастеризованное", "Хлеб", "ржаной", "Сыр", "твёрдый", "Масло",
                              "сливочное", "Кефир", "Чай", "чёрный", "Сахар", "песок", "Крупа", "гречневая"};
const char* const kLatin[] = {"BIO", "Premium", "XL", "500g", "1L", "Pack", "Classic"};

}  // namespace

std::string makeTableText(size_t bytes) {
    std::mt19937 rng(42);
    std::string s;
    // A row is appended whenever the text is still short, so the text overshoots by at most one
    // row before trimming.
    s.reserve(bytes + 256);
    while (s.size() < bytes) {
        // barcode;quantity;price;name words
        s += std::to_string(4600000000000ULL + rng() % 1000000000ULL);
        s += ';';
        s += std::to_string(rng() % 1000);
        s += ';';
        s += std::to_string(rng() % 100000 / 100.0).substr(0, 6);
        s += ';';
        int words = 2 + rng() % 3;
        for (int w = 0; w < words; ++w) {
            if (w) s += ' ';
            s += kWords[rng() % (sizeof kWords / sizeof *kWords)];
        }
        if (rng() % 3 == 0) {
            s += ' ';
            s += kLatin[rng() % (sizeof kLatin / sizeof *kLatin)];
        }
        s += "\r\n";
    }
    // cut at a character boundary
    size_t n = bytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
    return s;
}

std::string makeAsciiText(size_t bytes) {
    std::mt19937 rng(7);
    std::string s;
    s.reserve(bytes);
    while (s.size() < bytes) {
        s += std::to_string(4600000000000ULL + rng() % 1000000000ULL);
        s += ";";
        s += std::to_string(rng() % 1000);
        s += ";Product name ";
        s += std::to_string(rng() % 100000);
        s += "\r\n";
    }
    // Every byte is ASCII, so the cut can fall anywhere and the size is exact.
    s.resize(bytes);
    return s;
}
