// The add-in object's life, its terminal link (adb route, connect, close) and the
// command exchange with the terminal.
#include "AddInNative.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

#include "LogToFile.h"

namespace {

constexpr unsigned short kTerminalPort = 9004;
constexpr unsigned kNoTimeLimit = 0xFFFFFFFFu;
constexpr int kHeaderSize = 5;
constexpr int kDeviceCodeSize = 4;

// Reply frame codes that are not answers.
constexpr unsigned char kErrorFrame = 0x08;
constexpr unsigned char kWaitFrame = 0x54;

// The largest answer we allocate for; a longer announcement is taken as a broken frame.
constexpr uint32_t kMaxAnswerLength = 0x20000000u;  // 512 MiB
constexpr int32_t kTransportError = 2;
constexpr int32_t kProtocolError = 7;

// Frame header as it travels: code byte, then the length in network order.
struct __attribute__((packed)) FrameHeader {
    uint8_t code;
    uint32_t length;
};
static_assert(sizeof(FrameHeader) == kHeaderSize);

// Runs `adb <arguments>` through the shell and logs a non-zero raw wait status.
void ExecADB(const char* arguments) {
    try {
        std::string command = std::string("adb ") + arguments;
        int status = std::system(command.c_str());
        if (status != 0) LogToFile::log(command, " ERROR exec adb result: ", status, ", commad: ", command);
    } catch (...) {
        // No memory for the command line: adb is not run.
    }
}

}  // namespace

CAddInNative::CAddInNative()
    : memManager(nullptr), connection(nullptr), sock(), lastError(0), address(), firstSent(0) {
    LogToFile::log(typeid(CAddInNative).name(), "->", "CAddInNative");
}

CAddInNative::~CAddInNative() {
    LogToFile::log(typeid(CAddInNative).name(), "->", "~CAddInNative");
    Done();
}

bool CAddInNative::Init(void* pConnection) {
    LogToFile::log(typeid(*this).name(), "->", "Init");
    connection = pConnection;
    return true;
}

bool CAddInNative::setMemManager(void* mem) {
    LogToFile::log(typeid(*this).name(), "->", "setMemManager", ",", mem);
    memManager = static_cast<IMemoryManager*>(mem);
    return true;
}

long CAddInNative::GetInfo() {
    LogToFile::log(typeid(*this).name(), "->", "GetInfo");
    return 2000;
}

void CAddInNative::Done() {
    LogToFile::log(typeid(*this).name(), "->", "Done");
    close();
    ExecADB("kill-server");
}

bool CAddInNative::close() {
    LogToFile::log(typeid(*this).name(), "->", "close");
    sock.close();
    return true;
}

bool CAddInNative::open() {
    LogToFile::log(typeid(*this).name(), "->", "open");
    if (sock.isAlive()) return true;
    try {
        std::string host = address;
        if (host == "USB") {
            ExecADB("start-server");
            ExecADB("forward --remove-all");
            ExecADB("forward tcp:9004 tcp:9004");
            host = "127.0.0.1";
        }
        LogToFile::log("creating socket at address: ", host);
        sock.create(0, kTerminalPort, host.c_str(), false, 6, 1);
        if (sock.connect_s()) {
            // Header and payload go out as two sends; without this the payload waits
            // for the terminal's delayed acknowledgement. A refusal costs only speed.
            int one = 1;
            (void)::setsockopt(sock.descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return true;
        }
    } catch (...) {
        // No memory for the host text: the connect is not tried.
    }
    sock.close();
    LogToFile::log("error create socket: ", sock.getError(), ", WSA :", sock.getWSAError());
    return false;
}

bool CAddInNative::sendCommand(unsigned char code, const unsigned char* data, unsigned int size,
                               unsigned char** reply, unsigned int* replySize) {
    LogToFile::log(typeid(*this).name(), "->", "sendCommand", ", data=", data, ", size=", size, ", reply=", reply,
                   ", replySize=", replySize);

    std::unique_ptr<unsigned char[]> payload;
    // The one failure exit. `failure` is int32_t, or uint32_t for a device code sum.
    auto fail = [&](auto failure, int location) {
        payload.reset();
        LogToFile::log("DO_ERROR: ", failure, ", line: ", location, ", socket error: ", sock.getError(), ", WSA :",
                       sock.getWSAError());
        lastError = static_cast<int32_t>(failure);
        sock.close();
        return false;
    };

    try {
        if (!sock.isAlive()) return fail(kTransportError, 250);

        // Per exchange, so exchanges on different objects do not share a header.
        FrameHeader cmd{code, htonl(size)};
        if (sock.send(reinterpret_cast<const unsigned char*>(&cmd), kHeaderSize, kNoTimeLimit) != kHeaderSize) {
            LogToFile::log("ERROR Send header: ", sock.getError());
            return fail(kTransportError, 257);
        }
        int sent = sock.send(data, size, kNoTimeLimit);
        if (sent < 0 || static_cast<unsigned int>(sent) != size) {
            LogToFile::log("ERROR Send data : ", sock.getError());
            return fail(kTransportError, 262);
        }

        uint32_t length = 0;
        for (;;) {
            int got = sock.recv(reinterpret_cast<unsigned char*>(&cmd), kHeaderSize, kNoTimeLimit);
            if (got != kHeaderSize) {
                LogToFile::log("ERROR Read cmd ", got, " uint8_ts instead of ", kHeaderSize, ", socket last error: ",
                               sock.getError());
                return fail(kTransportError, 269);
            }
            if (cmd.code == kErrorFrame) {
                unsigned char raw[kDeviceCodeSize];
                got = sock.recv(raw, kDeviceCodeSize, kNoTimeLimit);
                if (got != kDeviceCodeSize) {
                    LogToFile::log("ERROR Read errcode ", got, " uint8_ts instead of ", kDeviceCodeSize,
                                   ", socket last error: ", sock.getError());
                    return fail(kTransportError, 277);
                }
                uint32_t device = (uint32_t(raw[0]) << 24) | (uint32_t(raw[1]) << 16) | (uint32_t(raw[2]) << 8) |
                                  uint32_t(raw[3]);
                LogToFile::log("Has Error read: ", device);
                return fail(device + 4u, 281);
            }
            if (cmd.code != kWaitFrame) {
                length = ntohl(cmd.length);
                break;
            }
        }

        if (length > 0) {
            if (length > kMaxAnswerLength) {
                LogToFile::log("ERROR Answer too long: ", length, " uint8_ts announced, limit ", kMaxAnswerLength);
                return fail(kProtocolError, 290);
            }
            LogToFile::log("Await uint8_ts: ", length);
            payload.reset(new (std::nothrow) unsigned char[length]);
            if (!payload) {
                LogToFile::log("ERROR No memory for ", length, " uint8_ts");
                return fail(kTransportError, 291);
            }
            int got = sock.recv(payload.get(), length, kNoTimeLimit);
            if (got < 0) return fail(kTransportError, 294);
            LogToFile::log("Read uint8_ts: ", got);
            if (static_cast<uint32_t>(got) < length) return fail(kTransportError, 294);
            if (static_cast<uint32_t>(got) > length) return fail(kTransportError, 301);
        }
        if (cmd.code != code) return fail(lastError, 311);

        if (reply && replySize) {
            *reply = payload.release();
            *replySize = length;
        }
        LogToFile::log("Success command");
        return true;
    } catch (...) {
        // Only a socket lock can raise here.
        return fail(kTransportError, 320);
    }
}
