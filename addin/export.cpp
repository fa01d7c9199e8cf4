// The library's four exported functions: the host lists the class, creates and
// deletes add-in objects, and tells its capability level.
#include <new>

#include "AddInNative.h"
#include "LogToFile.h"
#include "U16String.h"

extern const WCHAR_T* const g_kClassNames = u"Korvanel";

const WCHAR_T* GetClassNames() {
    LogToFile::log("GetClassNames");
    return g_kClassNames;
}

long GetClassObject(const WCHAR_T* wsName, IComponentBase** pInterface) {
    IComponentBase* current = pInterface ? *pInterface : nullptr;
    try {
        // The name only feeds this line; one that is not valid UTF-16 shows as such.
        LogToFile::log("GetClassObject", ", wsName:", U16String(wsName), ", pInterface=", pInterface,
                       ", *pInterface=", current);
    } catch (...) {
        if (unwindingCancelledThread()) throw;
        // No memory for the name: the line is lost, the call goes on.
    }
    if (!pInterface || current) return 0;
    CAddInNative* object = new (std::nothrow) CAddInNative();
    if (!object) {
        LogToFile::log("GetClassObject", ", no memory for the object");
        return 0;
    }
    *pInterface = object;
    LogToFile::log("GetClassObject", ", return: ", *pInterface);
    return 1;
}

long DestroyObject(IComponentBase** pIntf) {
    IComponentBase* object = pIntf ? *pIntf : nullptr;
    LogToFile::log("DestroyObject", "*pIntf=", object);
    if (!object) return -1;
    delete object;
    *pIntf = nullptr;
    return 0;
}

AppCapabilities SetPlatformCapabilities(const AppCapabilities capabilities) {
    LogToFile::log("SetPlatformCapabilities", ", capabilities=", capabilities);
    return eAppCapabilities1;
}
