// The terminal simulator as the benchmarks use it: recording nothing, it answers a
// table download (0x80) with a prebuilt frame and any other request with the bare
// 5-byte answer of its code, so that the terminal costs as little as possible.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "TerminalSimulator.h"

// Listens on address:port (the program ends when it cannot). `downloadFrame` is sent
// uncopied: it must outlive the simulator.
std::unique_ptr<TerminalSimulator> answeringTerminal(const std::string& address, uint16_t port,
                                                     const std::string& downloadFrame);
