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

constexpr size_t kSize = 64u << 20;

const std::string& utf8Input(bool ascii) {
    static const std::string table = makeTableText(kSize);
    static const std::string plain = makeAsciiText(kSize);
    return ascii ? plain : table;
}

const std::u16string& utf16Input(bool ascii) {
    static const std::u16string table = U16String(utf8Input(false).data(), unsigned(utf8Input(false).size())).str;
    static const std::u16string plain = U16String(utf8Input(true).data(), unsigned(utf8Input(true).size())).str;
    return ascii ? plain : table;
}

void ToUtf16Ours(benchmark::State& state, bool ascii) {
    const std::string& in = utf8Input(ascii);
    for (auto _ : state) {
        U16String s(in.data(), static_cast<unsigned>(in.size()));
        benchmark::DoNotOptimize(s.str.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void ToUtf16Iconv(benchmark::State& state, bool ascii) {
    const std::string& in = utf8Input(ascii);
    iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    for (auto _ : state) {
        std::u16string out(in.size(), u'\0');
        char* ip = const_cast<char*>(in.data());
        size_t il = in.size();
        char* op = reinterpret_cast<char*>(out.data());
        size_t ol = out.size() * 2;
        iconv(cd, &ip, &il, &op, &ol);
        out.resize((out.size() * 2 - ol) / 2);
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void ToUtf16Icu(benchmark::State& state, bool ascii) {
    const std::string& in = utf8Input(ascii);
    for (auto _ : state) {
        std::u16string out(in.size(), u'\0');
        int32_t len = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strFromUTF8(out.data(), int32_t(out.size()), &len, in.data(), int32_t(in.size()), &err);
        out.resize(size_t(len));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

void ToUtf8Ours(benchmark::State& state, bool ascii) {
    U16String s;
    s.str = utf16Input(ascii);
    for (auto _ : state) {
        std::optional<std::string> out = s.toString();
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(utf8Input(ascii).size()));
}

void ToUtf8Iconv(benchmark::State& state, bool ascii) {
    const std::u16string& in = utf16Input(ascii);
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    for (auto _ : state) {
        std::string out(in.size() * 3, '\0');
        char* ip = reinterpret_cast<char*>(const_cast<char16_t*>(in.data()));
        size_t il = in.size() * 2;
        char* op = out.data();
        size_t ol = out.size();
        iconv(cd, &ip, &il, &op, &ol);
        out.resize(out.size() - ol);
        benchmark::DoNotOptimize(out.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(utf8Input(ascii).size()));
}

void ToUtf8Icu(benchmark::State& state, bool ascii) {
    const std::u16string& in = utf16Input(ascii);
    for (auto _ : state) {
        std::string out(in.size() * 3, '\0');
        int32_t len = 0;
        UErrorCode err = U_ZERO_ERROR;
        u_strToUTF8(out.data(), int32_t(out.size()), &len, in.data(), int32_t(in.size()), &err);
        out.resize(size_t(len));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(utf8Input(ascii).size()));
}

}  // namespace

#define CONVERSION_BENCH(fn)                                                                    \
    BENCHMARK_CAPTURE(fn, table, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);           \
    BENCHMARK_CAPTURE(fn, ascii, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);

CONVERSION_BENCH(ToUtf16Ours)
CONVERSION_BENCH(ToUtf16Iconv)
CONVERSION_BENCH(ToUtf16Icu)
CONVERSION_BENCH(ToUtf8Ours)
CONVERSION_BENCH(ToUtf8Iconv)
CONVERSION_BENCH(ToUtf8Icu)

int main(int argc, char** argv) {
    std::vector<RatioRow> rows;
    for (const char* dir : {"ToUtf16", "ToUtf8"}) {
        for (auto [kind, target] : {std::pair{"table", 1.2}, std::pair{"ascii", 3.0}}) {
            std::string d = dir, k = kind;
            rows.push_back({d + " " + k + " (vs faster of iconv, ICU)", d + "Ours/" + k,
                            {d + "Iconv/" + k, d + "Icu/" + k}, target});
        }
    }
    return runBenchmarksWithRatios(argc, argv, rows);
}
