/*
 * Starts a simulator that records nothing and answers a table download (0x80) with the caller's
 * prebuilt frame and any other request with a bare header of the request's code and length 0; a
 * simulator that cannot listen ends the program.
 */
#include "AnsweringTerminal.h"

#include <cstdio>
#include <cstdlib>

std::unique_ptr<TerminalSimulator> answeringTerminal(const std::string& address, uint16_t port,
                                                     const std::string& downloadFrame) {
    auto terminal = std::make_unique<TerminalSimulator>(address, port, TerminalSimulator::Recording::None);
    if (!terminal->listening()) {
        std::fprintf(stderr, "cannot listen on %s:%u\n", address.c_str(), unsigned(port));
        std::exit(1);
    }
    // Capturing only a pointer keeps the handler from holding its own copy of what may be a 64 MiB
    // frame.
    const std::string* frame = &downloadFrame;
    terminal->setHandler([frame](const TerminalRequest& r) {
        TerminalReply reply;
        if (r.code == 0x80)
            reply.shared = frame;
        else
            reply.bytes = TerminalSimulator::header(r.code, 0);
        return reply;
    });
    return terminal;
}
