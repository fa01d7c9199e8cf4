// The catalogue and driver methods are not under test in the white-box binaries:
// these stand-ins only complete the class so that the link code can be linked alone.
#include "AddInNative.h"

bool CAddInNative::RegisterExtensionAs(WCHAR_T**) { return false; }
long CAddInNative::GetNProps() { return 0; }
long CAddInNative::FindProp(const WCHAR_T*) { return -1; }
const WCHAR_T* CAddInNative::GetPropName(long, long) { return nullptr; }
bool CAddInNative::GetPropVal(const long, tVariant*) { return false; }
bool CAddInNative::SetPropVal(const long, tVariant*) { return false; }
bool CAddInNative::IsPropReadable(const long) { return false; }
bool CAddInNative::IsPropWritable(const long) { return false; }
long CAddInNative::GetNMethods() { return 0; }
long CAddInNative::FindMethod(const WCHAR_T*) { return -1; }
const WCHAR_T* CAddInNative::GetMethodName(const long, const long) { return nullptr; }
long CAddInNative::GetNParams(const long) { return 0; }
bool CAddInNative::GetParamDefValue(const long, const long, tVariant*) { return false; }
bool CAddInNative::HasRetVal(const long) { return false; }
bool CAddInNative::CallAsProc(const long, tVariant*, const long) { return false; }
bool CAddInNative::CallAsFunc(const long, tVariant*, tVariant*, const long) { return false; }
void CAddInNative::SetLocale(const WCHAR_T*) {}
