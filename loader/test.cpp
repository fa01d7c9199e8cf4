// Console test loader: loads the 32-bit add-in from the current directory without the
// host platform, lists its class, creates one object and initialises it.
#include <dlfcn.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "ComponentBase.h"
#include "U16String.h"

namespace {

const char* const kLibrary = "./Korvanel_2_64_i686.so";

// The loader's own error text; a symbol bound to a null address leaves none.
const char* loaderError() {
    const char* e = dlerror();
    return e ? e : "null address";
}

}  // namespace

int main() {
    void* library = dlopen(kLibrary, RTLD_LAZY);
    if (!library) {
        std::fprintf(stderr, "library open() \"%s\" error: %s\n", kLibrary, loaderError());
        return 1;
    }
    std::printf("ext_library=%p\n", library);

    dlerror();
    auto getClassNames = reinterpret_cast<GetClassNamesPtr>(dlsym(library, "GetClassNames"));
    if (!getClassNames) {
        std::fprintf(stderr, "get GetClassNames() error: %s\n", loaderError());
        return 1;
    }
    std::printf("GetClassNames=%p\n", reinterpret_cast<void*>(getClassNames));

    // A class-name text that is not valid UTF-16 is shown as empty.
    std::cout << "GetClassNames=";
    std::optional<std::string> names = U16String(getClassNames()).toString();
    std::cout << names.value_or(std::string()) << std::endl;

    IComponentBase* object = nullptr;
    dlerror();
    auto getClassObject = reinterpret_cast<GetClassObjectPtr>(dlsym(library, "GetClassObject"));
    if (!getClassObject) {
        std::fprintf(stderr, "get GetClassObject() error: %s\n", loaderError());
        return 1;
    }

    std::cout << "GetClassObject=" << getClassObject(nullptr, &object) << std::endl;

    // Without an object the line stays empty.
    std::cout << "pInterface->Init=";
    if (object) std::cout << (object->Init(nullptr) ? 1 : 0);
    std::cout << std::endl;

    // The object is left alive: the library goes away under it.
    dlclose(library);

    std::cout << "That's all folks" << std::endl;
    std::getchar();
    return 0;
}
