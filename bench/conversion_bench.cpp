// UTF-8 <-> UTF-16 throughput of U16String beside glibc iconv and ICU, on a
// generated 64 MiB table text and on pure ASCII.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <unicode/ustring.h>

#include <cstring>
#include <string>

#include "BenchReport.h"
#include "TableText.h"
#include "U16String.h"

namespace {

// Each iteration converts the whole 64 MiB text in one call.
constexpr size_t kSize = 64u << 20;

// Built once on first use and shared by all benchmarks; the first call comes before a benchmark's
// timed loop, so generation is never timed.
const std::string& utf8Input(bool ascii) {
    static const std::string table = makeTableText(kSize);
    static const std::string plain = makeAsciiText(kSize);
    return ascii ? plain : table;
}

const std::u16string& utf16Input(bool ascii) {
    // The UTF-16 inputs are conversions of the same UTF-8 texts, so both directions carry
    // identical content.
    static const std::u16string table = U16String(utf8Input(false).data(), unsigned(utf8Input(false).size())).str;
    static const std::u16string plain = U16String(utf8Input(true).data(), unsigned(utf8Input(true).size())).str;
    return ascii ? plain : table;
}

// The converters are compared on warm output buffers: a fresh buffer of this size
// costs more in first-touch page faults than any of them spends converting.
void ToUtf16Ours(benchmark::State& state, bool ascii) {
    const std::string& in = utf8Input(ascii);
    // One UTF-16 unit per input byte is always enough: every UTF-8 sequence yields no more units
    // than it has bytes.
    std::u16string out(in.size(), u'\0');
    for (auto _ : state) {
        u16conv::Converted r =
            u16conv::utf8ToUtf16(reinterpret_cast<const unsigned char*>(in.data()), in.size(), out.data());
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    // Every benchmark counts UTF-8 bytes of the source text, so the MB/s figures of both
    // directions compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void ToUtf16Iconv(benchmark::State& state, bool ascii) {
    const std::string& in = utf8Input(ascii);
    std::u16string out(in.size(), u'\0');
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    for (auto _ : state) {
        // iconv advances these pointers and counts, so they are reset each iteration; both counts
        // are in bytes, hence twice the unit count for the output.
        char* ip = const_cast<char*>(in.data());
        size_t il = in.size();
        char* op = reinterpret_cast<char*>(out.data());
        size_t ol = out.size() * 2;
        iconv(cd, &ip, &il, &op, &ol);
        benchmark::DoNotOptimize(ol);
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void ToUtf16Icu(benchmark::State& state, bool ascii) {
    const std::string& in = utf8Input(ascii);
    std::u16string out(in.size(), u'\0');
    for (auto _ : state) {
        int32_t len = 0;
        // ICU functions do nothing when given an error code that already shows a failure, so it is
        // reset every iteration.
        UErrorCode err = U_ZERO_ERROR;
        u_strFromUTF8(out.data(), int32_t(out.size()), &len, in.data(), int32_t(in.size()), &err);
        benchmark::DoNotOptimize(len);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void ToUtf8Ours(benchmark::State& state, bool ascii) {
    const std::u16string& in = utf16Input(ascii);
    // Three bytes per UTF-16 unit cover the worst case: a single unit gives at most three UTF-8
    // bytes, a surrogate pair four for its two units.
    std::string out(in.size() * 3, '\0');
    for (auto _ : state) {
        size_t firstZero = 0;
        u16conv::Converted r = u16conv::utf16ToUtf8(in.data(), in.size(), out.data(), firstZero);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    // The rate is in bytes of the UTF-8 text, not of the UTF-16 input, matching the ToUtf16 rows.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(utf8Input(ascii).size()));
}

void ToUtf8Iconv(benchmark::State& state, bool ascii) {
    const std::u16string& in = utf16Input(ascii);
    std::string out(in.size() * 3, '\0');
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    for (auto _ : state) {
        char* ip = reinterpret_cast<char*>(const_cast<char16_t*>(in.data()));
        size_t il = in.size() * 2;
        char* op = out.data();
        size_t ol = out.size();
        iconv(cd, &ip, &il, &op, &ol);
        benchmark::DoNotOptimize(ol);
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(utf8Input(ascii).size()));
}

void ToUtf8Icu(benchmark::State& state, bool ascii) {
    const std::u16string& in = utf16Input(ascii);
    std::string out(in.size() * 3, '\0');
    for (auto _ : state) {
        int32_t len = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strToUTF8(out.data(), int32_t(out.size()), &len, in.data(), int32_t(in.size()), &err);
        benchmark::DoNotOptimize(len);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(utf8Input(ascii).size()));
}

// End to end, fresh text each time, as the add-in builds it (for scale).
void U16StringFromUtf8(benchmark::State& state, bool ascii) {
    const std::string& in = utf8Input(ascii);
    for (auto _ : state) {
        // A fresh text each iteration, so its allocation and first-touch costs are timed, unlike
        // the warm-buffer rows above.
        U16String s(in.data(), static_cast<unsigned>(in.size()));
        benchmark::DoNotOptimize(s.str.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void U16StringToString(benchmark::State& state, bool ascii) {
    U16String s;
    s.str = utf16Input(ascii);
    for (auto _ : state) {
        std::optional<std::string> out = s.toString();
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(utf8Input(ascii).size()));
}

}  // namespace

// Registers each function twice, as fn/table and fn/ascii; main's ratio rows name them in that
// form.
#define CONVERSION_BENCH(fn)                                     \
    BENCHMARK_CAPTURE(fn, table, false)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fn, ascii, true)->Unit(benchmark::kMillisecond);

CONVERSION_BENCH(ToUtf16Ours)
CONVERSION_BENCH(ToUtf16Iconv)
CONVERSION_BENCH(ToUtf16Icu)
CONVERSION_BENCH(ToUtf8Ours)
CONVERSION_BENCH(ToUtf8Iconv)
CONVERSION_BENCH(ToUtf8Icu)
CONVERSION_BENCH(U16StringFromUtf8)
CONVERSION_BENCH(U16StringToString)

int main(int argc, char** argv) {
    std::vector<RatioRow> rows;
    for (const char* dir : {"ToUtf16", "ToUtf8"}) {
        // Wanted ratios: at least 1.2 times the faster rival on the table text and 3.0 times on
        // ASCII.
        for (auto [kind, target] : {std::pair{"table", 1.2}, std::pair{"ascii", 3.0}}) {
            std::string d = dir, k = kind;
            // For example, "ToUtf16" and "table" give a row comparing ToUtf16Ours/table with the
            // faster of ToUtf16Iconv/table and ToUtf16Icu/table.
            rows.push_back({d + " " + k + " (vs faster of iconv, ICU)", d + "Ours/" + k,
                            {d + "Iconv/" + k, d + "Icu/" + k}, target});
        }
    }
    return runBenchmarksWithRatios(argc, argv, rows);
}
