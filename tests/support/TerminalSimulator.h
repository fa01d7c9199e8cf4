// A data-collection terminal of the tests' own: listens on a loopback address and
// port 9004, reads request frames and answers each from a script. Every connection
// is served on its own thread, so several links can exchange at once.
#pragma once

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TerminalRequest {
    uint8_t code = 0;
    uint32_t announced = 0;  // length field of the request header
    std::string payload;
    int connection = 0;  // which accepted connection brought it, counted from 1
};

struct TerminalReply {
    enum class End { Keep, Close, Reset };
    std::string bytes;       // sent as they are, after the request was read
    End end = End::Keep;     // what happens to the connection afterwards
    size_t chunk = 0;        // > 0: send in pieces of this size with short pauses
    unsigned endDelayMs = 0; // pause after the bytes, before the end takes effect
    const std::string* shared = nullptr;  // sent instead of `bytes`, uncopied: must outlive the simulator
};

class TerminalSimulator {
public:
    // None, for benchmarks: no request is kept (requests() stays empty and
    // waitForRequests waits in vain) and one payload buffer serves every request of
    // every connection, so that once it has grown the simulator allocates nothing.
    enum class Recording { Requests, None };

    explicit TerminalSimulator(const std::string& address = "127.0.0.1", uint16_t port = 9004,
                               Recording recording = Recording::Requests);
    ~TerminalSimulator();
    TerminalSimulator(const TerminalSimulator&) = delete;
    TerminalSimulator& operator=(const TerminalSimulator&) = delete;

    bool listening() const { return listener_ >= 0; }

    // Replies for the next requests, in order. With none queued, the handler
    // answers; without a handler, a request is answered with its own code and
    // no payload.
    void queue(TerminalReply reply);
    void setHandler(std::function<TerminalReply(const TerminalRequest&)> handler);

    std::vector<TerminalRequest> requests();
    int connections();
    // Waits until `count` requests arrived (or `ms` passed).
    bool waitForRequests(size_t count, int ms = 5000);
    // Waits until `count` connections were accepted in all (or `ms` passed).
    bool waitForConnections(int count, int ms = 5000);
    // Waits until the add-in closed every open connection (or `ms` passed).
    bool waitForDisconnect(int ms = 5000);

    static std::string header(uint8_t code, uint32_t length);
    static std::string frame(uint8_t code, const std::string& payload = std::string());
    static std::string errorFrame(uint32_t deviceCode);
    static std::string waitFrame(uint32_t length = 0);
    static uint32_t lengthOf(const char* header);  // the length field of a 5-byte header

private:
    void run();
    void serve(int fd, int connection);

    const Recording recording_;
    int listener_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<TerminalReply> queued_;
    std::function<TerminalReply(const TerminalRequest&)> handler_;
    std::vector<TerminalRequest> requests_;
    TerminalRequest reused_;  // Recording::None: the record between links
    int connections_ = 0;
    int open_ = 0;                       // connections being served now
    std::vector<int> finished_;          // served to the end, not yet joined
    std::map<int, std::thread> servers_; // by connection; the accepting thread's own
};
