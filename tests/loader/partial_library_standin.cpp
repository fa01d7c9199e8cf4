// Stand-ins for the add-in library, each with only part of its exports:
//   LOADER_FAKE_NAMES_ONLY   GetClassNames alone, with a Cyrillic class name
//   LOADER_FAKE_NO_OBJECT    a class name that is not valid UTF-16, and a
//                            GetClassObject that creates nothing
//   neither                  no export at all
#include "ComponentBase.h"

#if defined(LOADER_FAKE_NAMES_ONLY)

ADDIN_EXPORT const WCHAR_T* GetClassNames() { return u"Заглушка"; }

#elif defined(LOADER_FAKE_NO_OBJECT)

namespace {
const WCHAR_T kLoneSurrogate[] = {0x41, 0xDC00, 0x42, 0};
}

ADDIN_EXPORT const WCHAR_T* GetClassNames() { return kLoneSurrogate; }

ADDIN_EXPORT long GetClassObject(const WCHAR_T*, IComponentBase**) { return 0; }

#endif
