#include "Locations.h"

#include "UniqueHandle.h"

#include <windows.h>

namespace {

constexpr unsigned kProbeNames = 100;

bool IsDriveRoot(const CString& path, int backslash)
{
    return backslash == 2 && path.GetLength() >= 3 && path[1] == L':';
}

DWORD AttributesOf(const CString& path)
{
    const CString extended = ExtendedLengthPath(path);
    if (extended.IsEmpty())
        return INVALID_FILE_ATTRIBUTES;
    // As PathFileExistsW does: a drive without a disk answers "missing" instead of asking for one.
    DWORD previousMode = 0;
    const BOOL modeSet = SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode);
    const DWORD attributes = GetFileAttributesW(extended);
    if (modeSet)
        SetThreadErrorMode(previousMode, nullptr);
    return attributes;
}

CString WithoutTrailingBackslashes(CString path)
{
    int length = path.GetLength();
    while (length > 0 && path[length - 1] == L'\\')
        --length;
    return path.Left(length);
}

// For the calls that return the length they wrote, the size they need when the buffer is too
// small (which may grow meanwhile), or 0 when they fail.
template <class Call>
CString StringFromSizedCall(const Call& call)
{
    CString text;
    DWORD size = call(nullptr, 0);
    while (size > 0) {
        const DWORD length = call(text.GetBuffer(static_cast<int>(size)), size);
        if (length < size) {
            text.ReleaseBuffer(static_cast<int>(length));
            return text;
        }
        size = length;
    }
    return CString();
}

// Whether inner is outer or lies below it, by whole components, letter case ignored.
bool StartsWithComponents(const CString& inner, const CString& outer)
{
    const int length = outer.GetLength();
    if (length == 0 || inner.GetLength() < length)
        return false;
    // Ordinal and without case, as the file system compares names.
    if (CompareStringOrdinal(inner, length, outer, length, TRUE) != CSTR_EQUAL)
        return false;
    return inner.GetLength() == length || inner[length] == L'\\';
}

} // namespace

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

CString FinalPath(const CString& directory)
{
    const UniqueFileHandle opened(CreateFileW(ExtendedLengthPath(directory), FILE_READ_ATTRIBUTES,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened)
        return CString();
    return StringFromSizedCall([&](wchar_t* buffer, DWORD size) {
        return GetFinalPathNameByHandleW(opened.Get(), buffer, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
}

CString FileNameOf(const CString& path)
{
    const CString directory = RemoveFileSpec(path);
    const bool separated = directory.GetLength() < path.GetLength() && path[directory.GetLength()] == L'\\';
    return path.Mid(directory.GetLength() + (separated ? 1 : 0));
}

CString GetFullPath(const CString& path)
{
    return StringFromSizedCall(
        [&](wchar_t* buffer, DWORD size) { return GetFullPathNameW(path, size, buffer, nullptr); });
}

CString ExtendedLengthPath(const CString& path)
{
    if (path.Left(4) == L"\\\\?\\" || path.Left(4) == L"\\\\.\\")
        return path;
    const CString full = GetFullPath(path);
    if (full.IsEmpty())
        return full;
    if (full.Left(2) == L"\\\\")
        return L"\\\\?\\UNC\\" + full.Mid(2);
    return L"\\\\?\\" + full;
}

bool PathExists(const CString& path)
{
    return AttributesOf(path) != INVALID_FILE_ATTRIBUTES;
}

bool IsExistingDirectory(const CString& path)
{
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsSameOrBelow(const CString& path, const CString& directory)
{
    CString inner = FinalPath(path);
    CString outer = FinalPath(directory);
    if (inner.IsEmpty() || outer.IsEmpty()) {
        inner = GetFullPath(path);
        outer = GetFullPath(directory);
    }
    return StartsWithComponents(WithoutTrailingBackslashes(inner), WithoutTrailingBackslashes(outer));
}

bool HoldsNothing(const CString& directory)
{
    WIN32_FIND_DATAW found;
    const UniqueFindHandle search(FindFirstFileExW(ExtendedLengthPath(WithoutTrailingBackslashes(directory) + L"\\*"),
                                                   FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
    // A drive's root has no "." and "..", so an empty one finds nothing at all.
    if (!search)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
            return false;
    } while (FindNextFileW(search.Get(), &found));
    return GetLastError() == ERROR_NO_MORE_FILES;
}

bool FitsAsFileName(const CString& name)
{
    return name.GetLength() <= 255;
}

bool FitsAsCurrentDirectory(const CString& directory)
{
    const CString full = WithoutTrailingBackslashes(GetFullPath(directory));
    return !full.IsEmpty() && full.GetLength() <= MAX_PATH - 2;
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
        if (PathExists(path))
            return path;
    }
    return CString();
}

CString MakeOutputFileName(const CString& appId)
{
    CString name = appId;
    name.Trim();
    return name + kArchiveNameSuffix;
}

CString MakeOutputPath(const CString& appId)
{
    return GetToolDirectory() + L"\\" + MakeOutputFileName(appId);
}

bool CanCreateFileIn(const CString& directory)
{
    // Named after this process, so that two copies of the tool starting at once do not meet. Deleted
    // on close, so the file goes even when the tool is killed right after making it; but not when
    // the power goes, and a later process of the same id then finds the name taken. A name that is
    // taken proves nothing, so the next one is tried.
    for (unsigned attempt = 0; attempt < kProbeNames; ++attempt) {
        CString probe;
        probe.Format(L"%s\\qubrix-probe-%lu-%u.tmp", directory.GetString(),
                     static_cast<unsigned long>(GetCurrentProcessId()), attempt);
        const UniqueFileHandle file(CreateFileW(ExtendedLengthPath(probe), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY |
                                                    FILE_FLAG_DELETE_ON_CLOSE,
                                                nullptr));
        if (file)
            return true;
        if (GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

// Started by its full path, Explorer cannot be replaced by an explorer.exe planted in the tool
// directory or the current directory, as a downloads folder may hold one.
CString GetExplorerPath()
{
    wchar_t windowsDirectory[MAX_PATH] = {};
    GetSystemWindowsDirectoryW(windowsDirectory, MAX_PATH);
    return CString(windowsDirectory) + L"\\explorer.exe";
}

bool EndsWithIgnoringCase(const CString& name, const wchar_t* suffix)
{
    const int length = static_cast<int>(wcslen(suffix));
    return name.GetLength() >= length &&
           CompareStringOrdinal(name.GetString() + name.GetLength() - length, length, suffix, length, TRUE) == CSTR_EQUAL;
}

bool IsFileNameSafe(const CString& text)
{
    for (int i = 0; i < text.GetLength(); ++i) {
        if (text[i] < 0x20 || wcschr(L"\\/:*?\"<>|", text[i]))
            return false;
    }
    return true;
}
