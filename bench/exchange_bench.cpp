// Latency of one small exchange: DeviceTest (0x20, no payload) and DownloadTable
// (0x80 "Default", a 10-byte table back), through CAddInNative::sendCommand and as
// a raw loopback round trip of the same frames, against the same simulator in the
// same run. The exchange logs as always (its lines go to /tmp/1C_qv.log).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "AddInNative.h"
#include "BenchReport.h"
#include "LogToFile.h"
#include "TerminalSimulator.h"

namespace {

// Loopback addresses of their own, so a simulator of a running test is not in the
// way; one simulator per client, as a simulator serves one connection at a time.
const char* const kAddress = "127.0.0.77";
const char* const kRawAddress = "127.0.0.78";
const std::string kSelector = "Default";
const std::string kTable("0123456789", 10);

TerminalSimulator* answering(const char* address) {
    auto* s = new TerminalSimulator(address);
    if (!s->listening()) {
        std::fprintf(stderr, "cannot listen on %s:9004\n", address);
        std::exit(1);
    }
    s->setHandler([](const TerminalRequest& r) {
        return TerminalReply{TerminalSimulator::frame(r.code, r.code == 0x80 ? kTable : std::string())};
    });
    return s;
}

// Never destroyed: its destructor would run "adb kill-server" on this machine.
CAddInNative& object() {
    static CAddInNative* o = [] {
        static TerminalSimulator* sim = answering(kAddress);
        (void)sim;
        auto* a = new CAddInNative();
        a->address = kAddress;
        if (!a->open()) {
            std::fprintf(stderr, "cannot connect to the simulator on %s:9004\n", kAddress);
            std::exit(1);
        }
        return a;
    }();
    return *o;
}

int rawSocket() {
    static int fd = [] {
        static TerminalSimulator* sim = answering(kRawAddress);
        (void)sim;
        int s = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(9004);
        inet_pton(AF_INET, kRawAddress, &a.sin_addr);
        if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::fprintf(stderr, "cannot connect to the simulator on %s:9004\n", kRawAddress);
            std::exit(1);
        }
        return s;
    }();
    return fd;
}

bool readExact(int fd, char* buf, size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, buf, n, 0);
        if (r <= 0) return false;
        buf += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

void Exchange(benchmark::State& state, bool download) {
    CAddInNative& o = object();
    for (auto _ : state) {
        bool ok;
        if (download) {
            unsigned char* reply = nullptr;
            unsigned size = 0;
            ok = o.sendCommand(0x80, reinterpret_cast<const unsigned char*>(kSelector.data()),
                               static_cast<unsigned>(kSelector.size()), &reply, &size);
            ok = ok && size == kTable.size();
            delete[] reply;
        } else {
            ok = o.sendCommand(0x20, nullptr, 0, nullptr, nullptr);
        }
        if (!ok) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    // Bytes on the wire per exchange, both ways, so the two rows compare as rates.
    size_t bytes = download ? 5 + kSelector.size() + 5 + kTable.size() : 10;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void Raw(benchmark::State& state, bool download) {
    int fd = rawSocket();
    std::string request = download ? TerminalSimulator::frame(0x80, kSelector) : TerminalSimulator::frame(0x20);
    size_t answer = download ? 5 + kTable.size() : 5;
    char buf[64];
    for (auto _ : state) {
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()) ||
            !readExact(fd, buf, answer)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(request.size() + answer));
}

// One log line like those of an exchange: a DeviceTest writes two, a DownloadTable four.
void LogLine(benchmark::State& state) {
    for (auto _ : state) LogToFile::log("Read uint8_ts: ", 10);
}

BENCHMARK(LogLine)->UseRealTime();
BENCHMARK_CAPTURE(Exchange, DeviceTest, false)->UseRealTime();
BENCHMARK_CAPTURE(Raw, DeviceTest, false)->UseRealTime();
BENCHMARK_CAPTURE(Exchange, DownloadTable, true)->UseRealTime();
BENCHMARK_CAPTURE(Raw, DownloadTable, true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Target: an exchange within 2x of the raw round trip (a rate ratio of 0.5 or more).
    std::vector<RatioRow> rows = {
        {"DeviceTest: sendCommand / raw round trip", "Exchange/DeviceTest/real_time",
         {"Raw/DeviceTest/real_time"}, 0.5},
        {"DownloadTable: sendCommand / raw round trip", "Exchange/DownloadTable/real_time",
         {"Raw/DownloadTable/real_time"}, 0.5},
    };
    return runBenchmarksWithRatios(argc, argv, rows);
}
