#include "OpenFiles.h"

#include "Locations.h"

#include <vector>

namespace {

// FileRenameInfoEx and FileDispositionInfoEx, which the headers show only to programs for
// Windows 10; on older Windows the calls fail and the caller takes its other way.
constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;

constexpr int kAsideDigits = kAsideSuffixLength - 2;
constexpr wchar_t kBase32[] = L"0123456789abcdefghijklmnopqrstuv";
// More than enough for the removals that may overlap within a few seconds.
constexpr uint64_t kAsideNamesTried = 64;

// Replaced only by a test, while no job runs.
FileOpener g_opener = OpenWithCreateFile;

// Seconds since 1601, which seven base-32 digits hold until the year 2690.
uint64_t CurrentSecond()
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    return ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000000;
}

// FILE_RENAME_INFO, whose first member is ReplaceIfExists, or Flags for FileRenameInfoEx.
bool SetRenameInfo(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, DWORD replaceOrFlags, const CString& newPath)
{
    // The system takes the name as a path of its own, so the extended form lets it pass MAX_PATH.
    const CString target = ExtendedLengthPath(newPath);
    const size_t nameBytes = static_cast<size_t>(target.GetLength()) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    memcpy(rename, &replaceOrFlags, sizeof(replaceOrFlags));
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    memcpy(rename->FileName, target.GetString(), nameBytes + sizeof(wchar_t));
    return SetFileInformationByHandle(file, infoClass, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

} // namespace

FileOpenerForTests::FileOpenerForTests(FileOpener opener)
{
    g_opener = std::move(opener);
}

FileOpenerForTests::~FileOpenerForTests()
{
    g_opener = OpenWithCreateFile;
}

HANDLE OpenWithCreateFile(const CString& path, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

UniqueFileHandle OpenName(const CString& path, DWORD access, DWORD share, DWORD disposition, DWORD flagsAndAttributes)
{
    const CString extended = ExtendedLengthPath(path);
    if (extended.IsEmpty()) {
        SetLastError(ERROR_INVALID_NAME);
        return UniqueFileHandle();
    }
    return UniqueFileHandle(
        g_opener(extended, access, share, disposition, flagsAndAttributes | FILE_FLAG_OPEN_REPARSE_POINT));
}

UniqueFileHandle OpenUnshared(const CString& path, DWORD access)
{
    return OpenName(path, access, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

UniqueFileHandle OpenBesideHolders(const CString& path, DWORD access)
{
    return OpenName(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
}

UniqueFileHandle OpenSharingAll(const CString& path, DWORD access)
{
    return OpenName(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL);
}

bool RenameOpenFile(HANDLE file, const CString& newPath, bool replaceExisting)
{
    // ReplaceIfExists is a BOOLEAN in the first byte.
    return SetRenameInfo(file, FileRenameInfo, replaceExisting ? 1 : 0, newPath);
}

bool RenameOpenFileOverHeld(HANDLE file, const CString& newPath)
{
    return SetRenameInfo(file, kRenameInfoEx, kRenameReplaceIfExists | kRenamePosixSemantics, newPath);
}

bool RemoveOpenFileOnClose(HANDLE file)
{
    FILE_DISPOSITION_INFO removeOnClose = {TRUE};
    return SetFileInformationByHandle(file, FileDispositionInfo, &removeOnClose, sizeof(removeOnClose)) != FALSE;
}

CString AsideName(const CString& path, uint64_t second)
{
    wchar_t digits[kAsideDigits + 1] = {};
    for (int i = kAsideDigits - 1; i >= 0; --i, second >>= 5)
        digits[i] = kBase32[second & 31];
    return path + L".~" + digits;
}

bool IsAsideName(const CString& name)
{
    if (EndsWithIgnoringCase(name, L".deleting"))
        return true;
    const int length = name.GetLength();
    if (length <= kAsideSuffixLength || name[length - kAsideSuffixLength] != L'.' ||
        name[length - kAsideSuffixLength + 1] != L'~')
        return false;
    for (int i = length - kAsideDigits; i < length; ++i) {
        if (!wcschr(kBase32, name[i]) || name[i] == 0)
            return false;
    }
    return true;
}

bool TakeOffName(HANDLE file, const CString& path)
{
    const DWORD attributes = AttributesOfOpenFile(file);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !SetAttributesOfOpenFile(file, attributes & ~FILE_ATTRIBUTE_READONLY))
        return false;
    DWORD posixDelete = kDispositionDelete | kDispositionPosixSemantics;
    if (SetFileInformationByHandle(file, kDispositionInfoEx, &posixDelete, sizeof(posixDelete)))
        return true;
    // A name that nothing has, not even a file that an earlier removal left to a program that
    // still holds it: such a file keeps its name, and Windows lets nothing replace it.
    const uint64_t now = CurrentSecond();
    for (uint64_t later = 0; later < kAsideNamesTried; ++later) {
        if (!RenameOpenFile(file, AsideName(path, now + later), false))
            continue;
        if (RemoveOpenFileOnClose(file))
            return true;
        RenameOpenFile(file, path, false);
        break;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES)
        SetAttributesOfOpenFile(file, attributes);
    return false;
}

DWORD AttributesOfOpenFile(HANDLE file)
{
    FILE_BASIC_INFO info = {};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof(info)))
        return INVALID_FILE_ATTRIBUTES;
    return info.FileAttributes;
}

bool SetAttributesOfOpenFile(HANDLE file, DWORD attributes)
{
    // Zero times stay as they are; zero attributes would too, so none at all is said as NORMAL.
    FILE_BASIC_INFO info = {};
    info.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof(info)) != FALSE;
}

int64_t SizeOfOpenFile(HANDLE file)
{
    LARGE_INTEGER size = {};
    return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}
