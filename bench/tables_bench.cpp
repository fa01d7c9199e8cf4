// UploadTable and DownloadTable of a 64 MiB table through the built add-in (loaded
// with dlopen) and a terminal on loopback, beside (a) the raw transfer of the same
// UTF-8 bytes and (b) a plain pipeline of ICU and fresh buffers; then the download's
// peak memory per table byte.
//
// Memory is measured two ways on one DownloadTable call:
//  - this program replaces malloc, free, calloc, realloc and the aligned forms and, while a call runs on the
//    main thread, sums the usable sizes of the blocks that thread allocates and
//    frees: the peak of that sum is what the add-in (its own operator new goes
//    to malloc) and the host's block together hold at once. The terminal runs on
//    its own thread and, recording nothing, allocates nothing while it serves;
//  - the process's peak resident size (VmHWM, reset through /proc/self/clear_refs)
//    against its resident size before the call, as a cross-check.
//
// Run by hand; the terminal listens on KORVANEL_BENCH_ADDRESS (default 127.0.0.5),
// port 9004 for the add-in and port 9005 for the raw and reference clients, each
// served by a simulator of its own. The add-in logs to /tmp/1C_qv.log as always
// (tests/support/isolated.sh root gives the run a loopback and a /tmp of its own). KORVANEL_BENCH_LIBRARY names another build of
// the add-in to measure.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AnsweringTerminal.h"
#include "BenchReport.h"
#include "HostHarness.h"
#include "SocketIO.h"
#include "TableText.h"
#include "U16String.h"

// ---- Allocation counting on the calling thread ----

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

struct AllocationCount {
    bool on = false;
    long long live = 0;
    long long peak = 0;
};
thread_local AllocationCount t_count;

void counted(void* p) {
    if (!t_count.on || !p) return;
    t_count.live += static_cast<long long>(malloc_usable_size(p));
    t_count.peak = std::max(t_count.peak, t_count.live);
}

void uncounted(void* p) {
    if (t_count.on && p) t_count.live -= static_cast<long long>(malloc_usable_size(p));
}

}  // namespace

extern "C" {
void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    counted(p);
    return p;
}
void free(void* p) {
    uncounted(p);
    __libc_free(p);
}
void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    counted(p);
    return p;
}
void* realloc(void* old, size_t n) {
    uncounted(old);
    void* p = __libc_realloc(old, n);
    counted(p ? p : old);
    return p;
}
void* memalign(size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    counted(p);
    return p;
}
void* aligned_alloc(size_t alignment, size_t n) { return memalign(alignment, n); }
int posix_memalign(void** out, size_t alignment, size_t n) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
}

namespace {

constexpr size_t kTableBytes = 64u << 20;
constexpr uint16_t kPort = 9004;
constexpr uint16_t kDirectPort = 9005;

using sockio::readExact;
using sockio::sendAll;

// Host memory as a host gives it: plain blocks, which the host frees after use.
class PlainMemory : public TestMemoryManager {
public:
    bool AllocMemory(void** pMemory, unsigned long ulCountByte) override {
        *pMemory = std::malloc(ulCountByte);
        return *pMemory != nullptr;
    }
    void FreeMemory(void** pMemory) override {
        std::free(*pMemory);
        *pMemory = nullptr;
    }
};

// Done runs "adb kill-server": a silent stand-in first on PATH.
void quietAdb() {
    char dir[] = "/tmp/korvanel-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    std::string path = std::string(dir) + "/adb";
    std::ofstream(path) << "#!/bin/sh\nexit 0\n";
    chmod(path.c_str(), 0755);
    const char* old = std::getenv("PATH");
    setenv("PATH", (std::string(dir) + ":" + (old ? old : "/usr/bin:/bin")).c_str(), 1);
}

struct Context {
    std::string address;
    std::string table;      // UTF-8, as the terminal holds it
    std::u16string table16; // UTF-16, as the host holds it
    std::string downloadFrame;
    std::unique_ptr<TerminalSimulator> terminal;  // the add-in's
    std::unique_ptr<TerminalSimulator> direct;    // the raw and reference clients'

    AddInLibrary library{std::getenv("KORVANEL_BENCH_LIBRARY") ? std::getenv("KORVANEL_BENCH_LIBRARY")
                                                                : ADDIN_LIBRARY_PATH};
    PlainMemory memory;
    std::unique_ptr<HostObject> object;
};
Context* g_ctx = nullptr;

int connectTerminal() {
    int fd = sockio::connectTcp(g_ctx->address, kDirectPort, true);
    if (fd < 0) {
        std::perror("connect");
        std::exit(1);
    }
    return fd;
}

// ---- The add-in ----

bool addInUpload() {
    std::vector<tVariant> params{emptyValue(), textValue(g_ctx->table16), textValue(u"last")};
    tVariant result = emptyValue();
    return (*g_ctx->object)->CallAsFunc(10, &result, params.data(), 3) && result.bVal;
}

// Gives the length of the text handed over (0 on failure) and frees the block as the host would.
size_t addInDownload() {
    std::vector<tVariant> params{emptyValue(), emptyValue()};
    tVariant result = emptyValue();
    if (!(*g_ctx->object)->CallAsFunc(11, &result, params.data(), 2) || !result.bVal) return 0;
    size_t units = params[1].wstrLen;
    void* block = params[1].pwstrVal;
    g_ctx->memory.FreeMemory(&block);
    return units;
}

void AddInUpload(benchmark::State& state) {
    for (auto _ : state)
        if (!addInUpload()) state.SkipWithError("UploadTable failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_ctx->table.size()));
}

void AddInDownload(benchmark::State& state) {
    for (auto _ : state)
        if (addInDownload() == 0) state.SkipWithError("DownloadTable failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_ctx->table.size()));
}

// ---- (a) Raw transfer of the same bytes ----

void RawUpload(benchmark::State& state) {
    int fd = connectTerminal();
    std::string frame = TerminalSimulator::header(0x13, uint32_t(g_ctx->table.size())) + g_ctx->table;
    char answer[5];
    for (auto _ : state)
        if (!sendAll(fd, frame.data(), frame.size()) || !readExact(fd, answer, 5)) state.SkipWithError("raw upload");
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_ctx->table.size()));
}

void RawDownload(benchmark::State& state) {
    int fd = connectTerminal();
    std::string request = TerminalSimulator::header(0x80, 7) + "Default";
    std::vector<char> buffer(g_ctx->table.size());
    for (auto _ : state) {
        char h[5];
        if (!sendAll(fd, request.data(), request.size()) || !readExact(fd, h, 5) ||
            !readExact(fd, buffer.data(), TerminalSimulator::lengthOf(h)))
            state.SkipWithError("raw download");
    }
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_ctx->table.size()));
}

// ---- (b) Plain reference pipeline: ICU and fresh buffers ----

bool referenceUpload(int fd) {
    const std::u16string& in = g_ctx->table16;
    std::unique_ptr<char[]> utf8(new char[3 * in.size()]);
    int32_t length = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strToUTF8(utf8.get(), int32_t(3 * in.size()), &length, in.data(), int32_t(in.size()), &err);
    if (U_FAILURE(err)) return false;
    std::string h = TerminalSimulator::header(0x13, uint32_t(length));
    char answer[5];
    return sendAll(fd, h.data(), 5) && sendAll(fd, utf8.get(), size_t(length)) && readExact(fd, answer, 5);
}

size_t referenceDownload(int fd) {
    std::string h = TerminalSimulator::header(0x80, 7);
    const char selector[] = "Default";
    char reply[5];
    if (!sendAll(fd, h.data(), 5) || !sendAll(fd, selector, 7) || !readExact(fd, reply, 5)) return 0;
    uint32_t length = TerminalSimulator::lengthOf(reply);
    std::unique_ptr<char[]> bytes(new char[length]);
    if (!readExact(fd, bytes.get(), length)) return 0;
    void* block = nullptr;
    g_ctx->memory.AllocMemory(&block, 2ul * length + 2);
    int32_t units = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8(static_cast<UChar*>(block), int32_t(length) + 1, &units, bytes.get(), int32_t(length), &err);
    g_ctx->memory.FreeMemory(&block);
    return U_FAILURE(err) ? 0 : size_t(units);
}

void ReferenceUpload(benchmark::State& state) {
    int fd = connectTerminal();
    for (auto _ : state)
        if (!referenceUpload(fd)) state.SkipWithError("reference upload");
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_ctx->table.size()));
}

void ReferenceDownload(benchmark::State& state) {
    int fd = connectTerminal();
    for (auto _ : state)
        if (referenceDownload(fd) == 0) state.SkipWithError("reference download");
    ::close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_ctx->table.size()));
}

// Each terminal's payload buffer grows on its first upload: let that happen untimed.
bool warmUp() {
    int fd = connectTerminal();
    std::string h = TerminalSimulator::header(0x13, uint32_t(g_ctx->table.size()));
    char answer[5];
    bool ok = sendAll(fd, h.data(), 5) && sendAll(fd, g_ctx->table.data(), g_ctx->table.size()) &&
              readExact(fd, answer, 5);
    ::close(fd);
    return ok && addInUpload();
}

BENCHMARK(AddInUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferenceUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(AddInDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RawDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ReferenceDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Peak memory of one call ----

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return -1;
}

struct Peak {
    double counted;   // bytes per table byte, from the allocation count
    double resident;  // bytes per table byte, from VmHWM
};

template <typename Fn>
Peak measure(Fn fn) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";  // VmHWM := VmRSS
    long before = statusKiB("VmRSS:");
    t_count = AllocationCount{true, 0, 0};
    fn();
    t_count.on = false;
    long high = statusKiB("VmHWM:");
    double bytes = double(g_ctx->table.size());
    return {double(t_count.peak) / bytes, double(high - before) * 1024.0 / bytes};
}

}  // namespace

int main(int argc, char** argv) {
    quietAdb();
    Context ctx;
    g_ctx = &ctx;
    const char* address = std::getenv("KORVANEL_BENCH_ADDRESS");
    ctx.address = address ? address : "127.0.0.5";
    ctx.table = makeTableText(kTableBytes);
    ctx.table16 = U16String(ctx.table.data(), unsigned(ctx.table.size())).str;
    ctx.downloadFrame = TerminalSimulator::header(0x80, uint32_t(ctx.table.size())) + ctx.table;
    ctx.terminal = answeringTerminal(ctx.address, kPort, ctx.downloadFrame);
    ctx.direct = answeringTerminal(ctx.address, kDirectPort, ctx.downloadFrame);
    if (!ctx.library.loaded()) {
        std::fprintf(stderr, "cannot load the add-in: %s\n", ctx.library.error().c_str());
        return 1;
    }
    ctx.object = std::make_unique<HostObject>(ctx.library, &ctx.memory, nullptr);
    std::u16string addressText = U16String(ctx.address.c_str()).str;
    std::vector<tVariant> set{textValue(u"Address"), textValue(addressText)};
    tVariant result = emptyValue();
    std::vector<tVariant> none{emptyValue()};
    (*ctx.object)->CallAsFunc(4, &result, set.data(), 2);
    if (!(*ctx.object)->CallAsFunc(5, &result, none.data(), 1) || !result.bVal) {
        std::fprintf(stderr, "Open failed: no terminal at %s:9004\n", ctx.address.c_str());
        return 1;
    }
    std::printf("table: %zu UTF-8 bytes, %zu UTF-16 units\n", ctx.table.size(), ctx.table16.size());
    if (!warmUp()) {
        std::fprintf(stderr, "the first upload failed\n");
        return 1;
    }

    int rc = runBenchmarksWithRatios(
        argc, argv,
        {{"UploadTable vs (b) ICU + fresh buffers", "AddInUpload/real_time", {"ReferenceUpload/real_time"}, 1.0},
         {"UploadTable vs (a) raw transfer", "AddInUpload/real_time", {"RawUpload/real_time"}, std::nullopt},
         {"DownloadTable vs (b) ICU + fresh buffers", "AddInDownload/real_time", {"ReferenceDownload/real_time"}, 1.0},
         {"DownloadTable vs (a) raw transfer", "AddInDownload/real_time", {"RawDownload/real_time"}, std::nullopt}});

    int fd = connectTerminal();
    Peak ours = measure([] { addInDownload(); });
    Peak reference = measure([fd] { referenceDownload(fd); });
    Peak upload = measure([] { addInUpload(); });
    ::close(fd);
    std::printf("\npeak memory per table byte (UTF-8 answer bytes; host block included)\n");
    std::printf("%-36s %10s %10s %8s\n", "call", "counted", "VmHWM", "target");
    std::printf("%-36s %10.2f %10.2f %8.2f %s\n", "DownloadTable", ours.counted, ours.resident, 3.2,
                ours.counted <= 3.2 ? "ok" : "ABOVE TARGET");
    std::printf("%-36s %10.2f %10.2f\n", "(b) reference download", reference.counted, reference.resident);
    std::printf("%-36s %10.2f %10.2f\n", "UploadTable (host text not counted)", upload.counted, upload.resident);
    ctx.object.reset();
    return rc;
}
