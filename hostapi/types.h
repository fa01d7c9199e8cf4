// Value record and capability level of the host's native add-in interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

typedef char16_t WCHAR_T;

// Type codes of _tVariant::vt that this add-in reads or writes.
enum TYPEVAR : uint16_t {
    VTYPE_EMPTY = 0,
    VTYPE_BOOL = 11,
    VTYPE_I8 = 17,
    VTYPE_PWSTR = 22,
};

// The host's value record. The union holds the widest members the host may put
// there (its date-time value and an interface pointer with its id), so the
// layout matches the host's on both x86 targets.
struct _tVariant {
    union {
        bool bVal;
        int64_t llVal;
        struct {
            WCHAR_T* pwstrVal;
            uint32_t wstrLen;  // code units, terminating zero not counted
        };
        struct tm tmVal;
        struct {
            void* pInterfaceVal;
            uint8_t InterfaceID[16];
        };
    };
    uint32_t cbElements;
    uint16_t vt;
};
typedef _tVariant tVariant;

#if defined(__x86_64__)
static_assert(sizeof(_tVariant) == 64, "host value record is 64 bytes on x86-64");
static_assert(offsetof(_tVariant, llVal) == 0);
static_assert(offsetof(_tVariant, pwstrVal) == 0);
static_assert(offsetof(_tVariant, wstrLen) == 8);
static_assert(offsetof(_tVariant, cbElements) == 56);
static_assert(offsetof(_tVariant, vt) == 60);
#elif defined(__i386__)
static_assert(sizeof(_tVariant) == 52, "host value record is 52 bytes on i686");
static_assert(alignof(_tVariant) == 4);
static_assert(offsetof(_tVariant, llVal) == 0);
static_assert(offsetof(_tVariant, pwstrVal) == 0);
static_assert(offsetof(_tVariant, wstrLen) == 4);
static_assert(offsetof(_tVariant, cbElements) == 44);
static_assert(offsetof(_tVariant, vt) == 48);
#endif

// The host's capability level, a 32-bit enumeration.
enum AppCapabilities : int32_t {
    eAppCapabilitiesInvalid = -1,
    eAppCapabilities1 = 1,
    eAppCapabilities2 = 2,
    eAppCapabilities3 = 3,
    eAppCapabilitiesLast = eAppCapabilities3,
};
static_assert(sizeof(AppCapabilities) == 4);
