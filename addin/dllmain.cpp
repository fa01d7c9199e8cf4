// Load and unload hooks. They run from a static object of this file, whose object
// is linked after the others and after the statically linked C++ runtime: so after
// all of the library's static initialisation at load, and before its static
// destructors at unload.
#include <unwind.h>

#include "LogToFile.h"

namespace __gnu_cxx {
// Frees the emergency exception arena of the C++ runtime linked into the library.
void __freeres() noexcept;
}  // namespace __gnu_cxx

void start() {
    LogToFile::log(">>>>>>>>>>>>>>library loaded, ver:", "2.64, date : " __DATE__ " " __TIME__ "-----------");
}

void finish() {
    LogToFile::log("<<<<<<<<<<<<<library unloaded", "-----------");
}

namespace {

_Unwind_Reason_Code firstFrameOnly(struct _Unwind_Context*, void*) { return _URC_END_OF_STACK; }

struct LoadHooks {
    LoadHooks() {
        // A cancelled host thread is unwound by the system's unwinder, which calls
        // into the library's own copy for every frame of the library; that copy
        // sets up its register table only when it first walks a stack. Walk one
        // frame now, so that a cancellation can pass through the library.
        _Unwind_Backtrace(firstFrameOnly, nullptr);
        start();
    }
    ~LoadHooks() {
        finish();
        // The runtime is linked in statically and never frees its arena: without
        // this every load and unload would leave it behind in the host process.
        __gnu_cxx::__freeres();
    }
};

const LoadHooks g_loadHooks;

}  // namespace
