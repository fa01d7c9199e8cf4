// The host connection object given to Init. The add-in calls only ResetStatusLine,
// the twelfth entry of the operation table (the two destructor entries counted).
#pragma once

#include "types.h"

class IAddInDefBase {
public:
    virtual ~IAddInDefBase() {}
    virtual bool AddError(unsigned short code, const WCHAR_T* source, const WCHAR_T* descr, long scode) = 0;
    virtual bool Read(WCHAR_T* propName, tVariant* value, long* errCode, WCHAR_T** errDescriptor) = 0;
    virtual bool Write(WCHAR_T* propName, tVariant* value) = 0;
    virtual bool RegisterProfileAs(WCHAR_T* profileName) = 0;
    virtual bool SetEventBufferDepth(long depth) = 0;
    virtual long GetEventBufferDepth() = 0;
    virtual bool ExternalEvent(WCHAR_T* source, WCHAR_T* message, WCHAR_T* data) = 0;
    virtual void CleanEventBuffer() = 0;
    virtual bool SetStatusLine(WCHAR_T* statusLine) = 0;
    virtual void ResetStatusLine() = 0;
};
