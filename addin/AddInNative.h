// The add-in object: host interface, terminal link and command exchange.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "../hostapi/ComponentBase.h"
#include "../hostapi/IMemoryManager.h"
#include "SockBase.h"

// Inside a catch-all: true when what was caught is no C++ exception but the
// unwinding of a cancelled host thread, which must go on to the host.
inline bool unwindingCancelledThread() noexcept { return !std::current_exception(); }

// The library's one class name, "Korvanel".
extern const WCHAR_T* const g_kClassNames;

class CAddInNative : public IComponentBase {
public:
    CAddInNative();
    ~CAddInNative() override;
    CAddInNative(const CAddInNative&) = delete;
    CAddInNative& operator=(const CAddInNative&) = delete;

    // IInitDoneBase
    bool Init(void* connection) override;
    bool setMemManager(void* memManager) override;
    long GetInfo() override;
    void Done() override;

    // ILanguageExtenderBase
    bool RegisterExtensionAs(WCHAR_T** wsExtensionName) override;
    long GetNProps() override;
    long FindProp(const WCHAR_T* wsPropName) override;
    const WCHAR_T* GetPropName(long lPropNum, long lPropAlias) override;
    bool GetPropVal(const long lPropNum, tVariant* pvarPropVal) override;
    bool SetPropVal(const long lPropNum, tVariant* varPropVal) override;
    bool IsPropReadable(const long lPropNum) override;
    bool IsPropWritable(const long lPropNum) override;
    long GetNMethods() override;
    long FindMethod(const WCHAR_T* wsMethodName) override;
    const WCHAR_T* GetMethodName(const long lMethodNum, const long lMethodAlias) override;
    long GetNParams(const long lMethodNum) override;
    bool GetParamDefValue(const long lMethodNum, const long lParamNum, tVariant* pvarParamDefValue) override;
    bool HasRetVal(const long lMethodNum) override;
    bool CallAsProc(const long lMethodNum, tVariant* paParams, const long lSizeArray) override;
    bool CallAsFunc(const long lMethodNum, tVariant* pvarRetValue, tVariant* paParams,
                    const long lSizeArray) override;

    // LocaleBase
    void SetLocale(const WCHAR_T* loc) override;

    // The terminal link.
    bool open();
    bool close();
    bool sendCommand(unsigned char code, const unsigned char* data, unsigned int size, unsigned char** reply,
                     unsigned int* replySize);

    IMemoryManager* memManager;
    void* connection;
    SockBase sock;
    int32_t lastError;
    std::string address;
    int32_t firstSent;
};
