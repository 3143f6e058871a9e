#pragma once

#include <windows.h>

// A system library from the system directory only, never one that lies beside the tool. Without
// the loader update of Windows 7 the search flag is refused; the full path then does the same for
// the library itself.
HMODULE LoadSystemLibrary(const wchar_t* name);

// A function of a loaded library as its own type; nullptr where the library has none.
template <class Function>
Function ProcedureOf(HMODULE library, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}
