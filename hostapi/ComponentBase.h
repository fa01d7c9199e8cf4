// The component interface that an add-in object implements, and the library's exports.
#pragma once

#include "types.h"

// Declares the three interface parts an add-in object implements: initialisation and teardown, the
// numbered catalogue of properties and methods through which the host finds and calls operations,
// and locale setting. IComponentBase joins them by multiple inheritance, so one object carries a
// separate table pointer for each part, and a host holding an IComponentBase* reaches the second
// and third parts through their own base pointers. The four C-linkage exports let a loader list
// class names, create an object into a caller's pointer, destroy it, and agree on a capability
// level. The pointer typedefs match those exports, so a loader can cast what dlsym returns.
class IInitDoneBase {
public:
    virtual ~IInitDoneBase() {}
    virtual bool Init(void* connection) = 0;
    virtual bool setMemManager(void* memManager) = 0;
    virtual long GetInfo() = 0;
    virtual void Done() = 0;
};

class ILanguageExtenderBase {
public:
    virtual ~ILanguageExtenderBase() {}
    virtual bool RegisterExtensionAs(WCHAR_T** wsExtensionName) = 0;
    virtual long GetNProps() = 0;
    virtual long FindProp(const WCHAR_T* wsPropName) = 0;
    virtual const WCHAR_T* GetPropName(long lPropNum, long lPropAlias) = 0;
    virtual bool GetPropVal(const long lPropNum, tVariant* pvarPropVal) = 0;
    virtual bool SetPropVal(const long lPropNum, tVariant* varPropVal) = 0;
    virtual bool IsPropReadable(const long lPropNum) = 0;
    virtual bool IsPropWritable(const long lPropNum) = 0;
    virtual long GetNMethods() = 0;
    virtual long FindMethod(const WCHAR_T* wsMethodName) = 0;
    virtual const WCHAR_T* GetMethodName(const long lMethodNum, const long lMethodAlias) = 0;
    virtual long GetNParams(const long lMethodNum) = 0;
    virtual bool GetParamDefValue(const long lMethodNum, const long lParamNum, tVariant* pvarParamDefValue) = 0;
    virtual bool HasRetVal(const long lMethodNum) = 0;
    // CallAsProc runs method lMethodNum with lSizeArray records in paParams, and CallAsFunc also
    // fills pvarRetValue; the host uses HasRetVal to choose between them.
    virtual bool CallAsProc(const long lMethodNum, tVariant* paParams, const long lSizeArray) = 0;
    virtual bool CallAsFunc(const long lMethodNum, tVariant* pvarRetValue, tVariant* paParams,
                            const long lSizeArray) = 0;
};

class LocaleBase {
public:
    virtual ~LocaleBase() {}
    virtual void SetLocale(const WCHAR_T* loc) = 0;
};

class IComponentBase : public IInitDoneBase, public ILanguageExtenderBase, public LocaleBase {
public:
    virtual ~IComponentBase() {}
};

// C linkage keeps these names unmangled, and default visibility exports them whatever the build's
// default is, so dlsym finds them by their plain names.
#define ADDIN_EXPORT extern "C" __attribute__((visibility("default")))

ADDIN_EXPORT const WCHAR_T* GetClassNames();
ADDIN_EXPORT long GetClassObject(const WCHAR_T* wsName, IComponentBase** pInterface);
ADDIN_EXPORT long DestroyObject(IComponentBase** pIntf);
ADDIN_EXPORT AppCapabilities SetPlatformCapabilities(const AppCapabilities capabilities);

typedef const WCHAR_T* (*GetClassNamesPtr)();
typedef long (*GetClassObjectPtr)(const WCHAR_T*, IComponentBase**);
typedef long (*DestroyObjectPtr)(IComponentBase**);
typedef AppCapabilities (*SetPlatformCapabilitiesPtr)(const AppCapabilities);
