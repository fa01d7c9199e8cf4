// The add-in object, in the order of its parts: its life, the terminal link (adb
// route, connect, close), the command exchange with the terminal, the method
// catalogue that the host reads, and the driver methods that the host runs through
// CallAsFunc and CallAsProc.
#include "AddInNative.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <clocale>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <typeinfo>

#include "../hostapi/AddInDefBase.h"
#include "LogToFile.h"
#include "U16String.h"

namespace {

// The first line of every operation: the run-time type name, "->" and the
// operation's name, then what the operation adds.
template <typename... Rest>
void logEntry(const CAddInNative& self, const char* operation, Rest... rest) {
    LogToFile::log(typeid(self).name(), "->", operation, rest...);
}

}  // namespace

// ---- The object's life ----

CAddInNative::CAddInNative()
    : memManager(nullptr), connection(nullptr), sock(), lastError(0), address(), firstSent(0) {
    logEntry(*this, "CAddInNative");
}

CAddInNative::~CAddInNative() {
    // A destructor cannot pass a thread's cancellation on: Done's close and adb
    // run must not act on it.
    int cancelState;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    logEntry(*this, "~CAddInNative");
    Done();
    pthread_setcancelstate(cancelState, nullptr);
}

bool CAddInNative::Init(void* pConnection) {
    logEntry(*this, "Init");
    connection = pConnection;
    return true;
}

bool CAddInNative::setMemManager(void* mem) {
    logEntry(*this, "setMemManager", ",", mem);
    memManager = static_cast<IMemoryManager*>(mem);
    return true;
}

long CAddInNative::GetInfo() {
    logEntry(*this, "GetInfo");
    return 2000;
}

// ---- The terminal link ----

namespace {

constexpr unsigned short kTerminalPort = 9004;

// Runs `adb <arguments>` through the shell and logs a non-zero raw wait status.
void ExecADB(const char* arguments) {
    try {
        std::string command = std::string("adb ") + arguments;
        int status = std::system(command.c_str());
        if (status != 0) LogToFile::log(command, " ERROR exec adb result: ", status, ", commad: ", command);
    } catch (...) {
        if (unwindingCancelledThread()) throw;
        // No memory for the command line: adb is not run.
    }
}

}  // namespace

// Done ends the object's use of the terminal: the link and the adb server.
void CAddInNative::Done() {
    logEntry(*this, "Done");
    close();
    ExecADB("kill-server");
}

bool CAddInNative::close() {
    logEntry(*this, "close");
    sock.close();
    return true;
}

bool CAddInNative::open() {
    logEntry(*this, "open");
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
        if (unwindingCancelledThread()) {
            // A connect cut short leaves no link that the next open could take
            // for a live one.
            sock.close();
            throw;
        }
        // No memory for the host text: the connect is not tried.
    }
    sock.close();
    LogToFile::log("error create socket: ", sock.getError(), ", WSA :", sock.getWSAError());
    return false;
}

// ---- The command exchange ----

namespace {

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

// Large buffers (answers here, table uploads below) go into huge pages where the
// system grants them: on these machines the first touch of each 4 KiB page costs
// more than receiving or converting into it. Only advice: refused, it costs speed.
constexpr size_t kHugePage = 2u << 20;

// Advises the whole huge pages inside the block, if any.
void adviseHugePages(void* block, size_t size) {
    uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~uintptr_t(kHugePage - 1);
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

bool CAddInNative::sendCommand(unsigned char code, const unsigned char* data, unsigned int size,
                               unsigned char** reply, unsigned int* replySize) {
    logEntry(*this, "sendCommand", ", data=", data, ", size=", size, ", reply=", reply, ", replySize=", replySize);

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
            adviseHugePages(payload.get(), length);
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
        if (unwindingCancelledThread()) {
            // Its reply is cut off: the link cannot carry another exchange.
            sock.close();
            throw;
        }
        // Only a socket lock can raise here.
        return fail(kTransportError, 320);
    }
}

// ---- The method catalogue ----

namespace {

constexpr long kMethodCount = 14;

const char* const EN_NAMES[kMethodCount] = {
    "GetVersion",           "GetDescription",     "GetLastError", "GetParameters", "SetParameter",
    "Open",                 "Close",              "DeviceTest",   "GetAdditionalActions",
    "DoAdditionalAction",   "UploadTable",        "DownloadTable", "DownloadTableEx", "ClearTable",
};

const char* const RU_NAMES[kMethodCount] = {
    "ПолучитьНомерВерсии",
    "ПолучитьОписание",
    "ПолучитьОшибку",
    "ПолучитьПараметры",
    "УстановитьПараметр",
    "Подключить",
    "Отключить",
    "ТестУстройства",
    "ПолучитьДополнительныеДействия",
    "ВыполнитьДополнительноеДействие",
    "ВыгрузитьТаблицу",
    "ЗагрузитьТаблицу",
    "ЗагрузитьТаблицуРасш",
    "ОчиститьТаблицу",
};

const long N_PARAMS[kMethodCount] = {0, 7, 1, 1, 2, 1, 1, 2, 1, 1, 3, 2, 3, 1};

// Names the rows of the tables above and of the dispatch table below.
enum Method : long {
    kGetVersion = 0,
    kGetDescription,
    kGetLastError,
    kGetParameters,
    kSetParameter,
    kOpen,
    kClose,
    kDeviceTest,
    kGetAdditionalActions,
    kDoAdditionalAction,
    kUploadTable,
    kDownloadTable,
    kDownloadTableEx,
    kClearTable,
};

bool validMethod(long number) { return number >= 0 && number < kMethodCount; }

}  // namespace

bool CAddInNative::RegisterExtensionAs(WCHAR_T** wsExtensionName) {
    logEntry(*this, "RegisterExtensionAs");
    WCHAR_T* name = nullptr;
    try {
        name = U16String(g_kClassNames).pack(memManager);
    } catch (...) {
        if (unwindingCancelledThread()) throw;
        name = nullptr;
    }
    if (wsExtensionName) *wsExtensionName = name;
    return true;
}

long CAddInNative::GetNProps() {
    logEntry(*this, "GetNProps");
    return 0;
}

long CAddInNative::FindProp(const WCHAR_T* wsPropName) {
    try {
        logEntry(*this, "FindProp", ",", U16String(wsPropName));
    } catch (...) {
        if (unwindingCancelledThread()) throw;
        // No memory for the name: only the line is lost.
    }
    return -1;
}

const WCHAR_T* CAddInNative::GetPropName(long, long) {
    logEntry(*this, "GetPropName");
    return nullptr;
}

bool CAddInNative::GetPropVal(const long, tVariant*) {
    logEntry(*this, "GetPropVal");
    return false;
}

bool CAddInNative::SetPropVal(const long, tVariant*) {
    logEntry(*this, "SetPropVal");
    return false;
}

bool CAddInNative::IsPropReadable(const long) {
    logEntry(*this, "IsPropReadable");
    return false;
}

bool CAddInNative::IsPropWritable(const long) {
    logEntry(*this, "IsPropWritable");
    return false;
}

long CAddInNative::GetNMethods() {
    logEntry(*this, "GetNMethods");
    return kMethodCount;
}

long CAddInNative::FindMethod(const WCHAR_T* wsMethodName) {
    try {
        U16String name(wsMethodName);
        logEntry(*this, "FindMethod", ": ", name);
        for (long i = 0; i < kMethodCount; ++i) {
            if (name == EN_NAMES[i] || name == RU_NAMES[i]) {
                LogToFile::log("method found at:", static_cast<int32_t>(i));
                return i;
            }
        }
        LogToFile::log("method not found");
    } catch (...) {
        if (unwindingCancelledThread()) throw;
        // No memory for the name: it matches nothing.
    }
    return -1;
}

const WCHAR_T* CAddInNative::GetMethodName(const long lMethodNum, const long lMethodAlias) {
    logEntry(*this, "GetMethodName", ",lMethodNum: ", lMethodNum, ",lMethodAlias: ", lMethodAlias);
    if (!validMethod(lMethodNum)) return nullptr;
    try {
        return U16String(lMethodAlias == 0 ? EN_NAMES[lMethodNum] : RU_NAMES[lMethodNum]).pack(memManager);
    } catch (...) {
        if (unwindingCancelledThread()) throw;
        return nullptr;
    }
}

long CAddInNative::GetNParams(const long lMethodNum) {
    logEntry(*this, "GetNParams", ", lMethodNum: ", lMethodNum);
    return validMethod(lMethodNum) ? N_PARAMS[lMethodNum] : 0;
}

bool CAddInNative::GetParamDefValue(const long, const long, tVariant*) {
    logEntry(*this, "GetParamDefValue");
    return false;
}

bool CAddInNative::HasRetVal(const long lMethodNum) {
    logEntry(*this, "HasRetVal", ", lMethodNum: ", lMethodNum);
    return true;
}

void CAddInNative::SetLocale(const WCHAR_T* loc) {
    logEntry(*this, "SetLocale");
    // A null name asks for nothing: the environment's locale is taken only for
    // an explicit empty name.
    if (!loc) return;
    try {
        std::optional<std::string> name = U16String(loc).toString();
        if (name) std::setlocale(LC_ALL, name->c_str());
    } catch (...) {
        if (unwindingCancelledThread()) throw;
        // No memory for the name: the locale stays.
    }
}

// ---- The driver methods ----

namespace {

constexpr int32_t kErrorTextCount = 8;
const char* const RU_ERRORS[kErrorTextCount] = {
    "Нет ошибок",
    "Уже подключен",
    "Сетевая ошибка",
    "Нет соединения",
    "Нет данных",
    "Нет документов для выгрузки",
    "Не выбран текущий документ на устройстве",
    "Ошибка протокола",
};
const char* const* const ERR = RU_ERRORS;

constexpr int32_t kNoData = 4;

const char* const kVersion = "2.64";
const char* const kEquipmentType = "ТерминалСбораДанных";
const char* const kDriverDescription = "Velkarion: Терминалы сбора данных1/ПО Tessmora";
const char* const kMakerAddress = "https://velkarion.example";
const char* const kSettings =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?><Settings><Page Caption=\"Параметры\"><Group Caption=\"Параметры "
    "подключения\"><Parameter Name=\"Address\" Caption=\"Адрес устройства\" TypeValue=\"String\" "
    "DefaultValue=\"USB\"/></Group></Page></Settings>";
const char* const kAdditionalActions = "<?xml version=\"1.0\" encoding=\"UTF-16\" ?><Actions></Actions>";
const char kDownloadSelector[] = "Default";

constexpr unsigned char kUploadFirst = 0x11;
constexpr unsigned char kUploadLast = 0x12;
constexpr unsigned char kUploadWhole = 0x13;
constexpr unsigned char kDeviceTestCode = 0x20;
constexpr unsigned char kClearTableCode = 0x40;
constexpr unsigned char kDownloadCode = 0x80;

void setBool(tVariant* v, bool value) {
    v->vt = VTYPE_BOOL;
    v->bVal = value;
}

// Hands a text to the host. The target holds type 22 and the full length also when
// no block was had; false then.
bool textOut(IMemoryManager* memory, tVariant* target, const U16String& text) {
    target->vt = VTYPE_PWSTR;
    WCHAR_T* block = text.pack(memory);
    target->pwstrVal = block;
    target->wstrLen = static_cast<uint32_t>(text.str.size());
    return block != nullptr;
}

// A parameter is text only with type 22 (a null pointer is the empty text). Any
// other value is treated like a text that cannot be converted.
std::optional<U16String> textParam(const tVariant& v) {
    if (v.vt != VTYPE_PWSTR) return std::nullopt;
    return U16String(v.pwstrVal);
}

bool textEquals(const std::optional<U16String>& text, const char* utf8) { return text && *text == utf8; }

// What a log line shows for a parameter: its text, or what came instead of one.
U16String forLog(const std::optional<U16String>& text, const tVariant& v) {
    if (text) return *text;
    return U16String(("<not a text: type " + std::to_string(v.vt) + ">").c_str());
}

// UTF-8 of a text parameter as a string, straight from the host's units; false for
// another type or invalid UTF-16.
bool textParamToString(const tVariant& v, std::string& out) {
    out.clear();
    if (v.vt != VTYPE_PWSTR) return false;
    if (!v.pwstrVal) return true;
    return U16String::toUtf8(v.pwstrVal, std::char_traits<char16_t>::length(v.pwstrVal), out);
}

// A table's UTF-8 is one exact buffer, not zero-filled first; a large one is taken
// in huge pages.
struct FreeBytes {
    void operator()(char* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<char[], FreeBytes>;

Bytes freshBuffer(size_t size) {
    if (size < kHugePage) return Bytes(static_cast<char*>(std::malloc(size)));
    size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, rounded) != 0) return Bytes();
    adviseHugePages(p, rounded);
    return Bytes(static_cast<char*>(p));
}

struct Utf8Run {
    Bytes bytes;
    size_t size = 0;
};

// UTF-8 of a text parameter into one exact buffer, for a frame's payload. False for
// another type, invalid UTF-16, a text too long for one frame, or no memory for
// the bytes.
bool textParamToBuffer(const tVariant& v, Utf8Run& out) {
    if (v.vt != VTYPE_PWSTR) return false;
    if (!v.pwstrVal) return true;
    const char16_t* units = v.pwstrVal;
    size_t n = std::char_traits<char16_t>::length(units);
    size_t end = 0;  // the text stops at its terminator, so it holds no 0 unit to cut at
    u16conv::Converted counted = u16conv::encodeUtf16<false>(units, n, nullptr, 0, end);
    if (!counted.ok || counted.size > UINT32_MAX) return false;  // a frame's length is 32 bits
    if (counted.size == 0) return true;
    out.bytes = freshBuffer(counted.size);
    if (!out.bytes) return false;
    out.size = counted.size;
    u16conv::encodeUtf16<true>(units, n, out.bytes.get(), out.size, end);
    return true;
}

// One driver method's run on one object; each returns what CallAsFunc returns.
class MethodCall {
public:
    MethodCall(CAddInNative& object, tVariant* result, tVariant* params)
        : self_(object), result_(result), params_(params) {}

    bool getVersion() {
        if (textOut(self_.memManager, result_, U16String(kVersion))) return true;
        self_.lastError = kNoData;
        return false;
    }

    bool getDescription() {
        IMemoryManager* memory = self_.memManager;
        bool ok = textOut(memory, &params_[0], U16String(g_kClassNames)) &&
                  textOut(memory, &params_[1], U16String(kDriverDescription)) &&
                  textOut(memory, &params_[2], U16String(kEquipmentType));
        if (ok) {
            params_[3].vt = VTYPE_I8;
            params_[3].llVal = 2000;
            setBool(&params_[4], false);
            setBool(&params_[5], true);
            ok = textOut(memory, &params_[6], U16String(kMakerAddress));
        }
        return ok || handOverFailed();
    }

    bool getLastError() {
        int32_t code = self_.lastError;
        const char* text = code >= 0 && code < kErrorTextCount ? ERR[code] : "";
        LogToFile::log("_errno=", code, ", desc: ", text);
        if (!textOut(self_.memManager, &params_[0], U16String(text))) return handOverFailed();
        result_->vt = VTYPE_I8;
        result_->llVal = static_cast<int64_t>(code);
        self_.lastError = 0;
        return true;
    }

    bool getParameters() { return xmlText(kSettings); }

    bool setParameter() {
        std::optional<U16String> value = textParam(params_[1]);
        std::optional<U16String> name = textParam(params_[0]);
        if (textEquals(name, "Address")) {
            LogToFile::log("Set address ", *name, ", value: ", forLog(value, params_[1]));
            std::string utf8;
            if (!textParamToString(params_[1], utf8)) return false;
            self_.address = std::move(utf8);
            return true;
        }
        if (textEquals(name, "EquipmentType")) {
            if (!textEquals(value, kEquipmentType))
                LogToFile::log("ERROR, unknown type:", forLog(value, params_[1]));
            return true;
        }
        LogToFile::log("ERROR, unkown set parameter: ", forLog(name, params_[0]), ", value:",
                       forLog(value, params_[1]));
        return false;
    }

    bool openLink() {
        self_.firstSent = 0;
        setBool(result_, self_.open());
        resetStatusLine();
        return true;
    }

    bool closeLink() {
        setBool(result_, self_.close());
        return true;
    }

    bool deviceTest() {
        setBool(result_, false);
        if (self_.open()) {
            setBool(result_, self_.sendCommand(kDeviceTestCode, nullptr, 0, nullptr, nullptr));
            self_.close();
        }
        resetStatusLine();
        if (result_->bVal) return true;
        LogToFile::log("ERROR, device test");
        return false;
    }

    bool getAdditionalActions() { return xmlText(kAdditionalActions); }

    bool uploadTable() {
        Utf8Run table;
        if (!textParamToBuffer(params_[1], table)) return false;
        std::optional<U16String> mode = textParam(params_[2]);
        unsigned char code;
        if (textEquals(mode, "first")) {
            self_.firstSent = 1;
            code = kUploadFirst;
        } else if (textEquals(mode, "last")) {
            code = self_.firstSent != 0 ? kUploadLast : kUploadWhole;
        } else {
            LogToFile::log("ERROR, unknown command UploadTable:", forLog(mode, params_[2]));
            return false;
        }
        setBool(result_, self_.sendCommand(code, reinterpret_cast<const unsigned char*>(table.bytes.get()),
                                           static_cast<unsigned int>(table.size), nullptr, nullptr));
        return true;
    }

    bool downloadTable() {
        return download(reinterpret_cast<const unsigned char*>(kDownloadSelector), sizeof kDownloadSelector - 1);
    }

    bool downloadTableEx() {
        std::string selector;
        if (!textParamToString(params_[2], selector) || selector.size() > UINT32_MAX) return nothingDownloaded(0);
        LogToFile::log("Param is ", selector);
        return download(reinterpret_cast<const unsigned char*>(selector.data()),
                        static_cast<unsigned int>(selector.size()));
    }

    bool clearTable() {
        setBool(result_, self_.sendCommand(kClearTableCode, nullptr, 0, nullptr, nullptr));
        if (result_->bVal) return true;
        LogToFile::log("ERROR, clear table:");
        return false;
    }

private:
    bool xmlText(const char* xml) {
        return textOut(self_.memManager, &params_[0], U16String(xml)) || handOverFailed();
    }

    // The failure outcome of the methods whose only output is a text.
    bool handOverFailed() {
        setBool(result_, false);
        self_.lastError = kNoData;
        return false;
    }

    void resetStatusLine() {
        if (self_.connection) static_cast<IAddInDefBase*>(self_.connection)->ResetStatusLine();
    }

    bool nothingDownloaded(unsigned int size) {
        setBool(result_, false);
        LogToFile::log("ERROR send command, size:", size);
        return false;
    }

    // One 0x80 exchange; the answer is converted straight into the host's block.
    bool download(const unsigned char* selector, unsigned int selectorSize) {
        unsigned char* raw = nullptr;
        unsigned int size = 0;
        bool answered = self_.sendCommand(kDownloadCode, selector, selectorSize, &raw, &size);
        std::unique_ptr<unsigned char[]> answer(raw);
        if (!answered || size == 0) return nothingDownloaded(size);

        setBool(result_, true);
        WCHAR_T* block = nullptr;
        size_t units = 0;
        U16String::PackResult packed = U16String::packUtf8(self_.memManager, reinterpret_cast<const char*>(answer.get()),
                                                           size, block, units);
        if (packed != U16String::PackResult::InvalidText) {
            params_[1].vt = VTYPE_PWSTR;
            params_[1].pwstrVal = block;
            params_[1].wstrLen = static_cast<uint32_t>(units);
        }
        if (packed != U16String::PackResult::Packed) {
            setBool(result_, false);
            self_.lastError = kNoData;
        }
        return true;
    }

    CAddInNative& self_;
    tVariant* result_;
    tVariant* params_;
};

// How CallAsFunc runs each method: its handler (none for a method that is not
// carried out) and whether it reads or writes the host's parameter array.
struct MethodRow {
    Method method;
    bool (MethodCall::*run)();
    bool usesParams;
};

constexpr MethodRow kDispatch[kMethodCount] = {
    {kGetVersion, &MethodCall::getVersion, false},
    {kGetDescription, &MethodCall::getDescription, true},
    {kGetLastError, &MethodCall::getLastError, true},
    {kGetParameters, &MethodCall::getParameters, true},
    {kSetParameter, &MethodCall::setParameter, true},
    {kOpen, &MethodCall::openLink, false},
    {kClose, &MethodCall::closeLink, false},
    {kDeviceTest, &MethodCall::deviceTest, false},
    {kGetAdditionalActions, &MethodCall::getAdditionalActions, true},
    {kDoAdditionalAction, nullptr, false},
    {kUploadTable, &MethodCall::uploadTable, true},
    {kDownloadTable, &MethodCall::downloadTable, true},
    {kDownloadTableEx, &MethodCall::downloadTableEx, true},
    {kClearTable, &MethodCall::clearTable, false},
};

constexpr bool rowsInMethodOrder() {
    for (long i = 0; i < kMethodCount; ++i)
        if (kDispatch[i].method != i) return false;
    return true;
}
static_assert(rowsInMethodOrder(), "row i of the dispatch table runs method i");

}  // namespace

bool CAddInNative::CallAsProc(const long lMethodNum, tVariant* paParams, const long lSizeArray) {
    logEntry(*this, "CallAsProc");
    tVariant result{};
    return CallAsFunc(lMethodNum, &result, paParams, lSizeArray);
}

bool CAddInNative::CallAsFunc(const long lMethodNum, tVariant* pvarRetValue, tVariant* paParams, const long) {
    logEntry(*this, "CallAsFunc", " start");
    bool valid = validMethod(lMethodNum);
    LogToFile::log("CallAsFunc", ", name:", valid ? RU_NAMES[lMethodNum] : "", ", lMethodNum: ", lMethodNum);
    tVariant scratch;
    if (!pvarRetValue) pvarRetValue = &scratch;
    setBool(pvarRetValue, true);
    if (!valid || !kDispatch[lMethodNum].run) {
        LogToFile::log("ERROR, unknown method num:", lMethodNum);
        return false;
    }
    const MethodRow& row = kDispatch[lMethodNum];
    if (!paParams && row.usesParams) return false;

    try {
        MethodCall call(*this, pvarRetValue, paParams);
        return (call.*row.run)();
    } catch (...) {
        if (unwindingCancelledThread()) throw;
        // Out of memory (a text copy or the upload's UTF-8): the method is not carried out.
        return false;
    }
}
