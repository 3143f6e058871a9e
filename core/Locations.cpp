#include "Locations.h"

#include "UniqueHandle.h"

#include <windows.h>
#include <shlwapi.h>

namespace {

bool IsDriveRoot(const CString& path, int backslash)
{
    return backslash == 2 && path.GetLength() >= 3 && path[1] == L':';
}

} // namespace

CString GetExecutablePath(DWORD initialCapacity)
{
    CString path;
    for (DWORD size = initialCapacity;; size *= 2) {
        const DWORD length = GetModuleFileNameW(nullptr, path.GetBuffer(static_cast<int>(size)), size);
        if (length < size || size >= 32768) {
            path.ReleaseBuffer(static_cast<int>(length < size ? length : 0));
            return path;
        }
    }
}

CString RemoveFileSpec(const CString& path)
{
    int backslash = -1;
    for (int i = path.GetLength() - 1; i >= 0 && backslash < 0; --i) {
        if (path[i] == L'\\')
            backslash = i;
    }
    if (backslash < 0)
        return path.Left(path.GetLength() >= 2 && path[1] == L':' ? 2 : 0);
    if (backslash == 0 || IsDriveRoot(path, backslash))
        return path.Left(backslash + 1);
    if (backslash == 1 && path[0] == L'\\')
        return path.Left(2);
    return path.Left(backslash);
}

CString GetToolDirectory()
{
    return RemoveFileSpec(GetExecutablePath());
}

CString FindArchiver()
{
    const CString dir = GetToolDirectory();
    for (const wchar_t* candidate : {L"\\7z.exe", L"\\tools\\7z.exe"}) {
        const CString path = dir + candidate;
        if (PathFileExistsW(path))
            return path;
    }
    return CString();
}

CString MakeOutputFileName(const CString& appId)
{
    CString name = appId;
    name.Trim();
    return name + L"_001.7z";
}

CString MakeOutputPath(const CString& appId)
{
    return GetToolDirectory() + L"\\" + MakeOutputFileName(appId);
}

// Started by its full path, Explorer cannot be replaced by an explorer.exe planted in the tool
// directory or the current directory, as a downloads folder may hold one.
bool CanCreateFileIn(const CString& directory)
{
    // Named after this process, so that two copies of the tool starting at once do not meet. Deleted
    // on close, so the file goes even when the tool is killed right after making it.
    CString probe;
    probe.Format(L"%s\\qubrix-probe-%lu.tmp", directory.GetString(), static_cast<unsigned long>(GetCurrentProcessId()));
    const UniqueFileHandle file(CreateFileW(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                                            nullptr));
    return static_cast<bool>(file);
}

CString GetExplorerPath()
{
    wchar_t windowsDirectory[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(windowsDirectory, MAX_PATH);
    return CString(windowsDirectory) + L"\\explorer.exe";
}

bool IsFileNameSafe(const CString& text)
{
    for (int i = 0; i < text.GetLength(); ++i) {
        if (text[i] < 0x20 || wcschr(L"\\/:*?\"<>|", text[i]))
            return false;
    }
    return true;
}
