/*
 * Implements the test host. TestMemoryManager logs every request size, refuses chosen request
 * indexes, and frees its remaining blocks when destroyed. AddInLibrary opens the add-in with
 * dlopen and binds four exports by name. HostObject creates an object through GetClassObject,
 * hands it the connection and memory manager, and calls methods by English name, which
 * methodNumber turns into a number through kCatalogue. The variant helpers build parameter values
 * and read text results.
 */
#include "HostHarness.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

TestMemoryManager::~TestMemoryManager() {
    for (void* b : blocks_) std::free(b);
}

bool TestMemoryManager::AllocMemory(void** pMemory, unsigned long ulCountByte) {
    // The index counts from 0 and is taken before the push, so refused requests count too: with
    // refuseFrom = 2, requests 0 and 1 succeed and every later one fails.
    int index = static_cast<int>(requests.size());
    requests.push_back(ulCountByte);
    bool refused = (refuseFrom >= 0 && index >= refuseFrom) ||
                   std::find(refuseOnly.begin(), refuseOnly.end(), index) != refuseOnly.end();
    if (refused) return false;
    // A zero-byte request still gets a one-byte block, so a non-null pointer comes back; the fill
    // below then writes nothing.
    void* block = std::malloc(ulCountByte ? ulCountByte : 1);
    if (!block) return false;
    std::memset(block, 0x5A, ulCountByte);  // garbage, so a missing terminator shows
    blocks_.push_back(block);
    *pMemory = block;
    return true;
}

void TestMemoryManager::FreeMemory(void** pMemory) {
    if (!pMemory || !*pMemory) return;
    // Only blocks this manager handed out are freed; the caller's pointer is nulled either way.
    auto it = std::find(blocks_.begin(), blocks_.end(), *pMemory);
    if (it != blocks_.end()) {
        std::free(*it);
        blocks_.erase(it);
    }
    *pMemory = nullptr;
}

AddInLibrary::AddInLibrary(const char* path) {
    // RTLD_NOW resolves every symbol at load, so an unresolved one fails here and its message
    // lands in error_.
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        error_ = e ? e : "dlopen failed";
        return;
    }
    GetClassNames = reinterpret_cast<GetClassNamesPtr>(dlsym(handle_, "GetClassNames"));
    GetClassObject = reinterpret_cast<GetClassObjectPtr>(dlsym(handle_, "GetClassObject"));
    DestroyObject = reinterpret_cast<DestroyObjectPtr>(dlsym(handle_, "DestroyObject"));
    SetPlatformCapabilities = reinterpret_cast<SetPlatformCapabilitiesPtr>(dlsym(handle_, "SetPlatformCapabilities"));
}

AddInLibrary::~AddInLibrary() { unload(); }

// The export pointers keep their values, so none may be called afterwards; nulling handle_ makes
// loaded() false and the destructor's later unload a no-op.
void AddInLibrary::unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

const CatalogueEntry kCatalogue[14] = {
    {0, "GetVersion", "ПолучитьНомерВерсии", 0},
    {1, "GetDescription", "ПолучитьОписание", 7},
    {2, "GetLastError", "ПолучитьОшибку", 1},
    {3, "GetParameters", "ПолучитьПараметры", 1},
    {4, "SetParameter", "УстановитьПараметр", 2},
    {5, "Open", "Подключить", 1},
    {6, "Close", "Отключить", 1},
    {7, "DeviceTest", "ТестУстройства", 2},
    {8, "GetAdditionalActions", "ПолучитьДополнительныеДействия", 1},
    {9, "DoAdditionalAction", "ВыполнитьДополнительноеДействие", 1},
    {10, "UploadTable", "ВыгрузитьТаблицу", 3},
    {11, "DownloadTable", "ЗагрузитьТаблицу", 2},
    {12, "DownloadTableEx", "ЗагрузитьТаблицуРасш", 3},
    {13, "ClearTable", "ОчиститьТаблицу", 1},
};

long methodNumber(const char* englishName) {
    for (const CatalogueEntry& e : kCatalogue)
        if (std::strcmp(e.en, englishName) == 0) return e.number;
    return -1;
}

tVariant emptyValue() {
    tVariant v;
    std::memset(&v, 0, sizeof v);
    v.vt = VTYPE_EMPTY;
    return v;
}

tVariant textValue(const std::u16string& text) {
    tVariant v = emptyValue();
    v.vt = VTYPE_PWSTR;
    // The value borrows the buffer of `text` without copying; wstrLen counts UTF-16 units and
    // excludes the terminator.
    v.pwstrVal = const_cast<WCHAR_T*>(text.c_str());
    v.wstrLen = static_cast<uint32_t>(text.size());
    return v;
}

std::u16string textOf(const tVariant& v) {
    if (v.vt != VTYPE_PWSTR || !v.pwstrVal) return std::u16string();
    return std::u16string(v.pwstrVal, v.wstrLen);
}

HostObject::HostObject(AddInLibrary& library, TestMemoryManager* memory, TestConnection* connection)
    : library_(library) {
    if (!library_.GetClassObject) return;
    library_.GetClassObject(u"Korvanel", &object_);
    if (!object_) return;
    object_->Init(connection);
    object_->setMemManager(memory);
}

HostObject::~HostObject() {
    if (object_ && library_.DestroyObject) library_.DestroyObject(&object_);
}

bool HostObject::call(const char* method, tVariant& result, std::vector<tVariant>& params) {
    // The result is reset first, so a method that sets nothing leaves an empty value; an empty
    // params vector is passed as a null array.
    result = emptyValue();
    return object_->CallAsFunc(methodNumber(method), &result, params.empty() ? nullptr : params.data(),
                               static_cast<long>(params.size()));
}
