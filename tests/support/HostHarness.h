// A host of the tests' own: loads the built add-in with dlopen, binds its exports,
// and gives objects a memory manager and a connection object.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AddInDefBase.h"
#include "ComponentBase.h"
#include "IMemoryManager.h"

// Host memory: every block stays owned by the manager and is freed with it.
class TestMemoryManager : public IMemoryManager {
public:
    ~TestMemoryManager() override;
    bool AllocMemory(void** pMemory, unsigned long ulCountByte) override;
    void FreeMemory(void** pMemory) override;

    std::vector<unsigned long> requests;  // byte counts asked for, in order
    int refuseFrom = -1;                  // refuse every request with this index or later (-1: none)
    std::vector<int> refuseOnly;          // refuse just these request indexes

private:
    std::vector<void*> blocks_;
};

class TestConnection : public IAddInDefBase {
public:
    bool AddError(unsigned short, const WCHAR_T*, const WCHAR_T*, long) override { return true; }
    bool Read(WCHAR_T*, tVariant*, long*, WCHAR_T**) override { return false; }
    bool Write(WCHAR_T*, tVariant*) override { return false; }
    bool RegisterProfileAs(WCHAR_T*) override { return false; }
    bool SetEventBufferDepth(long) override { return false; }
    long GetEventBufferDepth() override { return 0; }
    bool ExternalEvent(WCHAR_T*, WCHAR_T*, WCHAR_T*) override { return false; }
    void CleanEventBuffer() override {}
    bool SetStatusLine(WCHAR_T*) override { return false; }
    void ResetStatusLine() override { ++statusResets; }

    int statusResets = 0;
};

// The add-in library, loaded for the lifetime of this object.
class AddInLibrary {
public:
    explicit AddInLibrary(const char* path = ADDIN_LIBRARY_PATH);
    ~AddInLibrary();
    AddInLibrary(const AddInLibrary&) = delete;
    AddInLibrary& operator=(const AddInLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    std::string error() const { return error_; }
    void unload();

    GetClassNamesPtr GetClassNames = nullptr;
    GetClassObjectPtr GetClassObject = nullptr;
    DestroyObjectPtr DestroyObject = nullptr;
    SetPlatformCapabilitiesPtr SetPlatformCapabilities = nullptr;

private:
    void* handle_ = nullptr;
    std::string error_;
};

// The driver methods as the host knows them, in the catalogue's order.
struct CatalogueEntry {
    long number;
    const char* en;
    const char* ru;
    long params;
};
extern const CatalogueEntry kCatalogue[14];
// The number of the method with this English name, or -1.
long methodNumber(const char* englishName);

// Values for parameter arrays and result records.
tVariant emptyValue();
tVariant textValue(const std::u16string& text);  // points into `text`: keep it alive
std::u16string textOf(const tVariant& v);          // units of a type-22 value (pointer and length)

// One add-in object as the host holds it.
class HostObject {
public:
    // Creates an object through GetClassObject and gives it `memory` and `connection`
    // (either may be null); the library must stay loaded while this lives.
    HostObject(AddInLibrary& library, TestMemoryManager* memory, TestConnection* connection);
    ~HostObject();  // DestroyObject
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;

    IComponentBase* get() const { return object_; }
    IComponentBase* operator->() const { return object_; }

    // CallAsFunc of the method with this English name, with `params` as the
    // parameter array; `result` receives the result value.
    bool call(const char* method, tVariant& result, std::vector<tVariant>& params);

private:
    AddInLibrary& library_;
    IComponentBase* object_ = nullptr;
};
