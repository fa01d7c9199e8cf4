/*
 * The constructor opens a stop pipe and a listening socket, then starts run on its own thread. run
 * accepts connections and gives each one a serve thread. serve reads 5-byte headers (a code, then
 * a big-endian length) and their payloads. It picks a reply from the queue, else from the handler,
 * else an echo of the code, and writes it. mutex_ guards the queue, handler, records and counters,
 * and changed_ wakes the wait methods. The destructor writes one stop byte, which ends run and
 * every serve read, then joins.
 */
#include "TerminalSimulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

#include "SocketIO.h"

TerminalSimulator::TerminalSimulator(const std::string& address, uint16_t port, Recording recording)
    : recording_(recording) {
    // On any failure here listener_ stays -1 and no thread starts, so listening() is false.
    if (pipe(stopPipe_) != 0) return;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    int one = 1;
    // SO_REUSEADDR lets the next simulator bind the same address and port while connections of the
    // previous one are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    listener_ = fd;
    thread_ = std::thread([this] { run(); });
}

TerminalSimulator::~TerminalSimulator() {
    // The byte is never read, so the pipe stays readable for run and every serve thread at once;
    // joining thread_ also joins all server threads.
    if (stopPipe_[1] >= 0) {
        char c = 'x';
        (void)!write(stopPipe_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
}

void TerminalSimulator::queue(TerminalReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    queued_.push_back(std::move(reply));
}

void TerminalSimulator::setHandler(std::function<TerminalReply(const TerminalRequest&)> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

std::vector<TerminalRequest> TerminalSimulator::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int TerminalSimulator::connections() {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool TerminalSimulator::waitForRequests(size_t count, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    // With a predicate, wait_for returns its last value: true once the count is reached, false if
    // `ms` ran out first.
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return requests_.size() >= count; });
}

bool TerminalSimulator::waitForConnections(int count, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return connections_ >= count; });
}

bool TerminalSimulator::waitForDisconnect(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return open_ == 0; });
}

// Byte 0 is the code, bytes 1 to 4 the length, most significant first: header(0x11, 258) gives 11
// 00 00 01 02.
std::string TerminalSimulator::header(uint8_t code, uint32_t length) {
    std::string h(5, '\0');
    h[0] = static_cast<char>(code);
    h[1] = static_cast<char>(length >> 24);
    h[2] = static_cast<char>(length >> 16);
    h[3] = static_cast<char>(length >> 8);
    h[4] = static_cast<char>(length);
    return h;
}

std::string TerminalSimulator::frame(uint8_t code, const std::string& payload) {
    return header(code, static_cast<uint32_t>(payload.size())) + payload;
}

std::string TerminalSimulator::errorFrame(uint32_t deviceCode) {
    // The code 0x08 with length 4, then the device code as four big-endian bytes: a header built
    // for it, minus its code byte. For example, errorFrame(3) gives 08 00 00 00 04 00 00 00 03.
    return header(0x08, 4) + header(0, deviceCode).substr(1);
}

std::string TerminalSimulator::waitFrame(uint32_t length) { return header(0x54, length); }

uint32_t TerminalSimulator::lengthOf(const char* h) {
    // Each byte goes through uint8_t first, so a char at 0x80 or above does not sign-extend into
    // the upper bits.
    return (uint32_t(uint8_t(h[1])) << 24) | (uint32_t(uint8_t(h[2])) << 16) | (uint32_t(uint8_t(h[3])) << 8) |
           uint32_t(uint8_t(h[4]));
}

void TerminalSimulator::run() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) break;
        if (fds[1].revents) break;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int connection;
        std::vector<int> finished;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Connection numbers start at 1 and are never reused, so they are unique keys in
            // servers_.
            connection = ++connections_;
            ++open_;
            // The finished numbers are taken under the lock but joined outside it. Each of those
            // threads has already pushed its number, so its join returns quickly.
            finished.swap(finished_);
        }
        changed_.notify_all();
        // Join what has ended, so that a long test does not pile up thread stacks.
        for (int done : finished) {
            servers_[done].join();
            servers_.erase(done);
        }
        servers_[connection] = std::thread([this, fd, connection] {
            serve(fd, connection);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // The decrement and the finished entry change under one lock, so waitForDisconnect
                // and the joiner see them together.
                --open_;
                finished_.push_back(connection);
            }
            changed_.notify_all();
        });
    }
    // The stop byte stays in the pipe, so every server sees it too.
    for (auto& [connection, thread] : servers_) thread.join();
}

void TerminalSimulator::serve(int fd, int connection) {
    // Without recording one request record, and so one payload buffer, serves every
    // request: taken here and handed back at the end, so overlapping links never share it.
    TerminalRequest req;
    if (recording_ == Recording::None) {
        std::lock_guard<std::mutex> lock(mutex_);
        req = std::move(reused_);
    }
    for (;;) {
        char h[5];
        if (!sockio::readExact(fd, h, 5, stopPipe_[0])) break;
        req.connection = connection;
        req.code = static_cast<uint8_t>(h[0]);
        req.announced = lengthOf(h);
        req.payload.resize(req.announced);
        if (req.announced && !sockio::readExact(fd, req.payload.data(), req.announced, stopPipe_[0])) break;

        TerminalReply reply;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The handler runs while mutex_ is held, so it must not call queue, setHandler,
            // requests or any other member that locks.
            if (!queued_.empty()) {
                reply = std::move(queued_.front());
                queued_.pop_front();
            } else if (handler_) {
                reply = handler_(req);
            } else {
                reply.bytes = frame(req.code);
            }
        }
        // Record the request only once the reply is chosen, so a test that waits
        // for it sees the script's state.
        if (recording_ == Recording::Requests) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // exchange moves the record into requests_ and leaves req fresh, so the next
                // request starts with an empty payload.
                requests_.push_back(std::exchange(req, TerminalRequest{}));
            }
            changed_.notify_all();
        }

        const std::string& bytes = reply.shared ? *reply.shared : reply.bytes;
        // A chunk of 0 sends the reply in one piece. With chunk 4, a 9-byte reply goes out as 4, 4
        // and 1 bytes, with pauses between pieces only.
        size_t step = reply.chunk ? reply.chunk : bytes.size();
        bool failed = false;
        for (size_t sent = 0; sent < bytes.size() && !failed; sent += step) {
            size_t n = std::min(step, bytes.size() - sent);
            failed = !sockio::sendAll(fd, bytes.data() + sent, n);
            if (!failed && reply.chunk && sent + n < bytes.size()) {
                int one = 1;
                // TCP_NODELAY sends each small piece at once instead of letting Nagle's algorithm
                // merge it with the next one.
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                usleep(2000);
            }
        }
        if (failed) break;
        if (reply.endDelayMs) usleep(reply.endDelayMs * 1000u);
        if (reply.end == TerminalReply::End::Reset) {
            // Linger on with a zero timeout makes the close below abort the connection with a
            // reset instead of a normal shutdown.
            linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            break;
        }
        if (reply.end == TerminalReply::End::Close) break;
    }
    ::close(fd);
    if (recording_ == Recording::None) {
        std::lock_guard<std::mutex> lock(mutex_);
        reused_ = std::move(req);
    }
}
