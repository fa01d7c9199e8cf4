/*
 * Wraps one IPv4 socket descriptor per object over POSIX calls. create resolves the address into
 * sockAddr and opens the socket. Then connect_s, or bind_s followed by listen_s, or accept_s on
 * another object's listening descriptor advances state, and recv, recvAny and send move bytes.
 * Timed loops measure milliseconds with GetTickCount and compare through limitPassed, so the
 * 32-bit counter may wrap. Every failure goes through recordError, which keeps the first nonzero
 * code until a 0 clears it. Many failures also call close, which drops the descriptor and resets
 * created, nonBlocking and state; host and domain names are fetched once into heap buffers the
 * destructor frees.
 */
#include "SockBase.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// strtol in base 10, keeping its low 32 bits.
uint32_t readNumber(const char* text) {
    // strtol stops at the first non-digit, so "12.3" reads 12. A negative value wraps to a large
    // number, which the callers' range checks refuse.
    return static_cast<uint32_t>(std::strtol(text, nullptr, 10));
}

}  // namespace

// Starts with no descriptor (-1), no error, state STATE_NONE and 3000 ms for each of the connect,
// bind and accept timeouts.
SockBase::SockBase()
    : sockAddr{},
      descriptor(-1),
      hostNameBuffer(nullptr),
      domainNameBuffer(nullptr),
      wsaError(0),
      errorCode(0),
      created(false),
      nonBlocking(false),
      connectTimeout(3000),
      bindTimeout(3000),
      acceptTimeout(3000),
      state(STATE_NONE) {}

SockBase::~SockBase() {
    // A destructor cannot pass a thread's cancellation on: the close must not act on it.
    int cancelState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    // Our own close: an override belongs to a part of the object that is gone.
    SockBase::close();
    // Both buffers come from new[] in getHostInformation and getDomainName and stay null until
    // first used; delete[] on null does nothing.
    delete[] hostNameBuffer;
    delete[] domainNameBuffer;
    pthread_setcancelstate(cancelState, nullptr);
}

// Sticky rule: a nonzero code is stored only while no error is held, so the first failure survives
// the codes recorded after it; code 0 clears both errorCode and wsaError. Example: recv records
// -10 and then -13, and getError still returns -10.
void SockBase::recordError(int code) {
    if (errorCode == 0) {
        errorCode = code;
        if (code == 0) wsaError = 0;
    } else if (code == 0) {
        errorCode = 0;
        wsaError = 0;
    }
}

// Unsigned subtraction gives the elapsed time across a wrap: start 0xFFFFFFF0 and now 0x10 give
// 32, compared with the limit in milliseconds. A limit of 0 has always passed.
bool SockBase::limitPassed(uint32_t start, uint32_t now, uint32_t limit) {
    return static_cast<uint32_t>(now - start) >= limit;
}

bool SockBase::parseDottedQuad(const char* text, unsigned char bytes[4]) {
    uint32_t first = readNumber(text);
    if (first < 1 || first > 255) return false;
    bytes[0] = static_cast<unsigned char>(first);
    const char* segment = text;
    int dots = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '.') continue;
        if (p - segment > 3) return false;
        uint32_t next = readNumber(p + 1);
        if (next > 255) return false;
        bytes[++dots] = static_cast<unsigned char>(next);
        if (dots == 3) return true;
        segment = p + 1;
    }
    return false;
}

// Prepares sockAddr without opening a socket: it closes any descriptor held, runs init, clears the
// stored error and zeroes the address, so a null or empty address leaves sin_addr at 0 (any
// address). The reserved argument is ignored.
bool SockBase::createInternal(unsigned, unsigned short port, const char* address, int* protocol, int* type) {
    if (!close()) return false;
    if (!init()) return false;
    setError(0);
    std::memset(&sockAddr, 0, sizeof sockAddr);
    if (address != nullptr && address[0] != '\0') {
        unsigned char bytes[4];
        // Text that is not a dotted quad goes to gethostbyname; only the first listed address is
        // copied, as four bytes, and a failed lookup records -1.
        if (parseDottedQuad(address, bytes)) {
            std::memcpy(&sockAddr.sin_addr, bytes, 4);
        } else {
            struct hostent* host = gethostbyname(address);
            if (host == nullptr || host->h_addr_list == nullptr || host->h_addr_list[0] == nullptr) {
                setError(-1);
                return false;
            }
            std::memcpy(&sockAddr.sin_addr, host->h_addr_list[0], 4);
        }
    }
    // The family is set after the zeroing and the port is put in network order. type is then
    // rewritten from protocol alone: 17 selects SOCK_DGRAM and any other value SOCK_STREAM, so the
    // caller's type never reaches socket().
    sockAddr.sin_family = AF_INET;
    sockAddr.sin_port = htons(port);
    *type = *protocol == 17 ? SOCK_DGRAM : SOCK_STREAM;
    return true;
}

// A failure of socket() records -4. A non-blocking request sets O_NONBLOCK; if fcntl fails it
// records -19 and returns false with the descriptor still open and created false. created is set
// last, so connect_s and bind_s run only after every step succeeded.
bool SockBase::create(unsigned reserved, unsigned short port, const char* address, bool nonBlock, int protocol,
                      int type) {
    if (!createInternal(reserved, port, address, &protocol, &type)) return false;
    descriptor = ::socket(AF_INET, type, protocol);
    if (descriptor == -1) {
        recordError(-4);
        return false;
    }
    nonBlocking = nonBlock;
    if (nonBlock) {
        int flags = ::fcntl(descriptor, F_GETFL);
        if (flags == -1 || ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == -1) {
            recordError(-19);
            return false;
        }
    }
    created.store(true);
    return true;
}

// Values are milliseconds and apply to the next connect_s, bind_s and accept_s; 0 lets each try
// once.
void SockBase::setSockTimeout(unsigned connectMs, unsigned bindMs, unsigned acceptMs) {
    connectTimeout = connectMs;
    bindTimeout = bindMs;
    acceptTimeout = acceptMs;
}

// Retries connect every 10 ms while it reports EINPROGRESS, until connectTimeout ms have passed
// since start; with the default 3000 that is at most about 300 tries. Success sets
// STATE_CONNECTED. Another errno records -5 and the timeout records -25, and both close the
// socket.
bool SockBase::connect_s() {
    if (!created.load()) return false;
    uint32_t start = GetTickCount();
    for (;;) {
        if (::connect(descriptor, reinterpret_cast<struct sockaddr*>(&sockAddr), sizeof sockAddr) == 0) {
            state = STATE_CONNECTED;
            return true;
        }
        if (errno != EINPROGRESS) {
            recordError(-5);
            close();
            return false;
        }
        Sleep(10);
        if (limitPassed(start, GetTickCount(), connectTimeout)) {
            recordError(-25);
            close();
            return false;
        }
    }
}

// Retries bind back to back, with no pause, until bindTimeout ms have passed; success sets
// STATE_BOUND, and the timeout records -6 and closes.
bool SockBase::bind_s() {
    if (!created.load()) return false;
    uint32_t start = GetTickCount();
    for (;;) {
        if (::bind(descriptor, reinterpret_cast<struct sockaddr*>(&sockAddr), sizeof sockAddr) == 0) {
            state = STATE_BOUND;
            return true;
        }
        if (limitPassed(start, GetTickCount(), bindTimeout)) {
            recordError(-6);
            close();
            return false;
        }
    }
}

// Takes another socket's listening descriptor and first closes this object's own, so created stays
// false afterwards; recv, send and the state queries check only the descriptor. The peer address
// lands in sockAddr. EAGAIN retries every 10 ms until acceptTimeout; any other errno, or the
// timeout, records -7.
bool SockBase::accept_s(int listening) {
    if (listening == -1) return false;
    close();
    uint32_t start = GetTickCount();
    socklen_t length = sizeof sockAddr;
    for (;;) {
        descriptor = ::accept(listening, reinterpret_cast<struct sockaddr*>(&sockAddr), &length);
        if (descriptor != -1) {
            state = STATE_ACCEPTED;
            return true;
        }
        if (errno != EAGAIN) {
            recordError(-7);
            close();
            return false;
        }
        Sleep(10);
        if (limitPassed(start, GetTickCount(), acceptTimeout)) {
            recordError(-7);
            close();
            return false;
        }
    }
}

// Checks only the descriptor, not created; success sets STATE_LISTENING, and failure records -8
// and keeps the socket open.
bool SockBase::listen_s(int backlog) {
    if (descriptor == -1) return false;
    if (::listen(descriptor, backlog) == 0) {
        state = STATE_LISTENING;
        return true;
    }
    recordError(-8);
    return false;
}

// Shuts down both directions, then closes and marks the descriptor -1. created, nonBlocking and
// state reset even with no descriptor, but the stored error does not. The result is deinit's,
// which createInternal checks before building a new socket.
bool SockBase::close() {
    if (descriptor != -1) {
        ::shutdown(descriptor, SHUT_RDWR);
        ::close(descriptor);
        descriptor = -1;
    }
    created.store(false);
    nonBlocking = false;
    state = STATE_NONE;
    return deinit();
}

// Reads until size bytes arrived or ms passed; the time is checked only between reads, so a
// blocking ::recv can hold the call longer. Example: size 100 receiving 60 then 40 returns 100.
// Ending early returns the bytes already read and records -13 after -10 (error, socket closed) or
// -14 (peer closed), which the sticky rule hides behind the first code. ms 0 reads nothing.
// recvMutex keeps two readers from splitting the stream between them.
int SockBase::recv(unsigned char* buffer, unsigned size, unsigned ms) {
    if (descriptor == -1) {
        Sleep(1);
        recordError(-16);
        return -1;
    }
    std::lock_guard<std::mutex> lock(recvMutex);
    uint32_t start = GetTickCount();
    // size 0 returns 0 before any read and records nothing.
    if (size == 0) return 0;
    unsigned done = 0;
    for (;;) {
        if (limitPassed(start, GetTickCount(), ms)) break;
        ssize_t got = ::recv(descriptor, buffer + done, size - done, 0);
        if (got < 0) {
            recordError(-10);
            close();
            break;
        }
        if (got == 0) {
            recordError(-14);
            break;
        }
        done += static_cast<unsigned>(got);
        if (done == size) return static_cast<int>(size);
    }
    recordError(-13);
    return static_cast<int>(done);
}

// One ::recv of up to size bytes, returned as is: -1 records -11 and closes, and 0 (peer closed)
// records -14. Shares recvMutex with recv.
int SockBase::recvAny(unsigned char* buffer, unsigned size) {
    if (descriptor == -1) {
        Sleep(1);
        recordError(-17);
        return -1;
    }
    std::lock_guard<std::mutex> lock(recvMutex);
    ssize_t got = ::recv(descriptor, buffer, size, 0);
    if (got < 0) {
        recordError(-11);
        close();
    } else if (got == 0) {
        recordError(-14);
    }
    return static_cast<int>(got);
}

// Sends once, without looping over a short write. The wait for writability is only bounded by ms:
// its timeout records -20, but the send still goes ahead. A failure records -12 and closes; any
// count other than size then records -15, which is kept only when no code was held before.
int SockBase::send(const unsigned char* data, unsigned size, unsigned ms) {
    if (descriptor == -1) {
        recordError(-18);
        return -1;
    }
    std::lock_guard<std::mutex> lock(sendMutex);
    waitForWriteData(static_cast<int>(ms));
    // A peer that went away must not raise SIGPIPE in the host process.
    ssize_t sent = ::send(descriptor, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
        recordError(-12);
        close();
    }
    if (sent != static_cast<ssize_t>(size)) recordError(-15);
    return static_cast<int>(sent);
}

// Splits ms into seconds and microseconds and joins them back for poll, so 1500 ms polls for 1500
// ms, while -500 gives micros -500000 and is refused. A poll error returns false without
// recording; a timeout records timeoutCode.
bool SockBase::waitFor(short events, int ms, int timeoutCode) {
    if (descriptor == -1) return false;
    int seconds = ms / 1000;
    int micros = (ms % 1000) * 1000;
    // A negative time is refused as a failed wait: nothing to record.
    if (seconds < 0 || micros < 0) return false;
    struct pollfd one = {descriptor, events, 0};
    int ready = ::poll(&one, 1, seconds * 1000 + micros / 1000);
    if (ready < 0) return false;
    if (ready == 0) {
        recordError(timeoutCode);
        return false;
    }
    // A descriptor that is not open is a failed wait; an error or hang-up counts as ready.
    return (one.revents & POLLNVAL) == 0;
}

// A timeout here records -20.
bool SockBase::waitForWriteData(int ms) {
    return waitFor(POLLOUT, ms, -20);
}

// A timeout here records -21.
bool SockBase::waitForRecieveData(int ms) {
    return waitFor(POLLIN, ms, -21);
}

// Passes the option through unchanged; failure records -2 and keeps the socket.
bool SockBase::setSockOpt(int level, int name, const void* value, int length) {
    if (descriptor == -1) return false;
    if (::setsockopt(descriptor, level, name, value, static_cast<socklen_t>(length)) == 0) return true;
    recordError(-2);
    return false;
}

// Overwrites sockAddr with the local address bound to the descriptor. A failed getsockname records
// -3 yet still returns true, so callers must check getError.
bool SockBase::getSockName() {
    if (descriptor == -1) return false;
    socklen_t length = sizeof sockAddr;
    if (::getsockname(descriptor, reinterpret_cast<struct sockaddr*>(&sockAddr), &length) != 0) recordError(-3);
    return true;
}

// gethostname fills at most size bytes, and a longer name may come back without its terminating 0;
// getHostInformation covers that by forcing the last byte. Failure records -9.
bool SockBase::getHostName(char* buffer, int size) {
    if (buffer == nullptr) return false;
    if (::gethostname(buffer, static_cast<size_t>(size)) == 0) return true;
    recordError(-9);
    return false;
}

struct hostent* SockBase::getHostInformation(const char* name) {
    if (name == nullptr) {
        if (hostNameBuffer == nullptr) {
            hostNameBuffer = new char[256]();
            bool fetched = getHostName(hostNameBuffer, 256);
            hostNameBuffer[255] = '\0';
            if (!fetched) return nullptr;
        }
        name = hostNameBuffer;
    }
    in_addr_t address = inet_addr(name);
    struct hostent* host = address != INADDR_NONE ? gethostbyaddr(&address, 4, AF_INET) : gethostbyname(name);
    if (host == nullptr) {
        recordError(-26);
        return nullptr;
    }
    return host;
}

// Caches the domain part of the local host's canonical name: everything through the first dot is
// dropped when text follows it, so "host.corp.local" becomes "corp.local". A name without a dot,
// or ending in its only dot, stays whole. Failed lookups are not cached, and a cached value is
// never refreshed.
const char* SockBase::getDomainName() {
    if (domainNameBuffer != nullptr) return domainNameBuffer;
    struct hostent* host = getHostInformation(nullptr);
    if (host == nullptr) return nullptr;
    char* name = new char[256]();
    std::strncpy(name, host->h_name, 255);
    domainNameBuffer = name;
    if (name[0] == '\0') return name;
    char* dot = std::strchr(name, '.');
    if (dot != nullptr && dot[1] != '\0') std::memmove(name, dot + 1, std::strlen(dot + 1) + 1);
    return name;
}

bool SockBase::isAlive() {
    return descriptor != -1;
}

// Each state query needs an open descriptor and the state set by the last successful step; close
// resets both.
bool SockBase::bonnected() {
    return isAlive() && state == STATE_CONNECTED;
}

bool SockBase::binded() {
    return isAlive() && state == STATE_BOUND;
}

bool SockBase::listened() {
    return isAlive() && state == STATE_LISTENING;
}

bool SockBase::accepted() {
    return isAlive() && state == STATE_ACCEPTED;
}

// Goes through the virtual setError, so an override sees the clear.
void SockBase::clearError() {
    setError(0);
}

int SockBase::getError() {
    return errorCode;
}

int SockBase::getWSAError() {
    return wsaError;
}

// A nonzero code takes effect only while no error is held, by recordError's rule.
void SockBase::setError(int code) {
    recordError(code);
}

// init and deinit are hooks called by createInternal and close; here they always succeed.
bool SockBase::init() {
    return true;
}

bool SockBase::deinit() {
    return true;
}

// Used for the 10 ms pauses in the connect and accept loops and the 1 ms pause before a read
// without a socket.
void Sleep(int ms) {
    usleep(static_cast<useconds_t>(static_cast<uint32_t>(ms) * 1000u));
}

uint32_t GetTickCount() {
    // A failed clock read gives the epoch, never an unset record.
    struct timespec now {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}
