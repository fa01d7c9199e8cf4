// Latency of one small exchange: DeviceTest (0x20, no payload) and DownloadTable
// (0x80 "Default", a 10-byte table back), through CAddInNative::sendCommand and as
// a raw loopback round trip of the same frames, against the same simulator in the
// same run. The exchange logs as always (its lines go to /tmp/1C_qv.log).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "AddInNative.h"
#include "AnsweringTerminal.h"
#include "BenchReport.h"
#include "LogToFile.h"
#include "SocketIO.h"

namespace {

// Loopback addresses of their own, so a simulator of a running test is not in the
// way; one simulator per client, as a simulator serves one connection at a time.
const char* const kAddress = "127.0.0.77";
const char* const kRawAddress = "127.0.0.78";
const std::string kSelector = "Default";
const std::string kTable("0123456789", 10);
const std::string kDownloadFrame = TerminalSimulator::frame(0x80, kTable);

// Never destroyed: its destructor would run "adb kill-server" on this machine.
CAddInNative& object() {
    static CAddInNative* o = [] {
        static auto terminal = answeringTerminal(kAddress, 9004, kDownloadFrame);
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
        static auto terminal = answeringTerminal(kRawAddress, 9004, kDownloadFrame);
        int s = sockio::connectTcp(kRawAddress, 9004, true);
        if (s < 0) {
            std::fprintf(stderr, "cannot connect to the simulator on %s:9004\n", kRawAddress);
            std::exit(1);
        }
        return s;
    }();
    return fd;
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
}

void Raw(benchmark::State& state, bool download) {
    int fd = rawSocket();
    std::string request = download ? TerminalSimulator::frame(0x80, kSelector) : TerminalSimulator::frame(0x20);
    size_t answer = download ? 5 + kTable.size() : 5;
    char buf[64];
    for (auto _ : state) {
        if (!sockio::sendAll(fd, request.data(), request.size()) || !sockio::readExact(fd, buf, answer)) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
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
    // Target: an exchange within 2x of the raw round trip's time.
    std::vector<RatioRow> rows = {
        {"DeviceTest: sendCommand / raw round trip", "Exchange/DeviceTest/real_time",
         {"Raw/DeviceTest/real_time"}, 2.0},
        {"DownloadTable: sendCommand / raw round trip", "Exchange/DownloadTable/real_time",
         {"Raw/DownloadTable/real_time"}, 2.0},
    };
    return runBenchmarksWithRatios(argc, argv, rows, Measure::Latency);
}
