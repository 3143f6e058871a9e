#include "SystemLibrary.h"

#include "CString.h"

HMODULE LoadSystemLibrary(const wchar_t* name)
{
    if (HMODULE library = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
        return library;
    wchar_t systemDirectory[MAX_PATH] = {};
    GetSystemDirectoryW(systemDirectory, MAX_PATH);
    return LoadLibraryW(CString(systemDirectory) + L"\\" + name);
}
