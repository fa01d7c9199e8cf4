// Load and unload hooks. They run from a static object of this file, which is
// linked after the others: so after the library's static initialisation at load,
// and before its static destructors at unload.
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

struct LoadHooks {
    LoadHooks() { start(); }
    ~LoadHooks() {
        finish();
        // The runtime is linked in statically and never frees its arena: without
        // this every load and unload would leave it behind in the host process.
        __gnu_cxx::__freeres();
    }
};

const LoadHooks g_loadHooks;

}  // namespace
