// Whole-buffer reads and writes on a connected socket, and a client connection to
// an IPv4 address: shared by the terminal simulator, the tests and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sockio {

// Reads exactly `n` bytes. False at the end of the stream or on an error, and, where
// `stopFd` is given, as soon as it turns readable while the read waits.
bool readExact(int fd, void* buf, size_t n, int stopFd = -1);
// Sends all `n` bytes (without SIGPIPE); false on an error.
bool sendAll(int fd, const void* buf, size_t n);
// A TCP connection to address:port, with TCP_NODELAY where asked; -1 on failure.
int connectTcp(const std::string& address, uint16_t port, bool noDelay = false);

}  // namespace sockio
