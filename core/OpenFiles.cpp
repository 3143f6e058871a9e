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

UniqueFileHandle OpenUnshared(const CString& path, DWORD access)
{
    return UniqueFileHandle(
        CreateFileW(ExtendedLengthPath(path), access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

UniqueFileHandle OpenBesideHolders(const CString& path, DWORD access)
{
    return UniqueFileHandle(CreateFileW(ExtendedLengthPath(path), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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

bool TakeOffName(HANDLE file, const CString& path)
{
    const DWORD attributes = AttributesOfOpenFile(file);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !SetAttributesOfOpenFile(file, attributes & ~FILE_ATTRIBUTE_READONLY))
        return false;
    DWORD posixDelete = kDispositionDelete | kDispositionPosixSemantics;
    if (SetFileInformationByHandle(file, kDispositionInfoEx, &posixDelete, sizeof(posixDelete)))
        return true;
    // Only the tool gives a file this name, to a file that is going.
    if (RenameOpenFile(file, path + kLeavingSuffix, true)) {
        if (RemoveOpenFileOnClose(file))
            return true;
        RenameOpenFile(file, path, false);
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
