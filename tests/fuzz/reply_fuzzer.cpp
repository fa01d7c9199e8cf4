// Arbitrary terminal reply bytes into one command exchange. The first input byte
// is the request's code, the rest is what the terminal sends before it closes its
// end. The exchange must end, either way, without a crash, a leak or a read past a
// buffer; a success hands over exactly the announced payload, a failure closes the link.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "AddInNative.h"

namespace {

bool writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// A payload longer than the input can never arrive, and allocating (and poisoning)
// hundreds of MiB for each such length would slow the run to a crawl: lengths
// beyond 1 MiB get no memory, which takes the exchange's allocation-failure exit.
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    if (n > (1u << 20)) return nullptr;
    try {
        return ::operator new[](n);
    } catch (...) {
        return nullptr;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One object for the run: its destructor would run adb on every input.
    static CAddInNative* object = new CAddInNative();
    if (size == 0) return 0;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    // The input is far smaller than the socket buffer, so this cannot block.
    if (!writeAll(pair[1], data + 1, size - 1)) std::abort();
    shutdown(pair[1], SHUT_WR);

    object->sock.clearError();
    object->lastError = 0;
    object->sock.descriptor = pair[0];
    static const unsigned char selector[] = {'D', 'e', 'f', 'a', 'u', 'l', 't'};
    unsigned char* reply = nullptr;
    unsigned int replySize = 0;
    bool ok = object->sendCommand(data[0], selector, sizeof selector, &reply, &replySize);
    if (ok) {
        if ((reply == nullptr) != (replySize == 0)) std::abort();
        // The payload came after at least one 5-byte header.
        if (replySize > size - 1 - 5) std::abort();
        volatile unsigned sum = 0;
        for (unsigned i = 0; i < replySize; ++i) sum = sum + reply[i];
        delete[] reply;
        object->sock.close();
    } else {
        if (reply != nullptr || replySize != 0 || object->sock.isAlive()) std::abort();
    }
    ::close(pair[1]);
    return 0;
}
