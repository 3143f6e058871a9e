#include "OpenFiles.h"

#include "Locations.h"

#include <vector>

UniqueFileHandle OpenUnshared(const CString& path, DWORD access)
{
    return UniqueFileHandle(
        CreateFileW(ExtendedLengthPath(path), access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool RenameOpenFile(HANDLE file, const CString& newPath, bool replaceExisting)
{
    // The system takes the name as a path of its own, so the extended form lets it pass MAX_PATH.
    const CString target = ExtendedLengthPath(newPath);
    const size_t nameBytes = static_cast<size_t>(target.GetLength()) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = replaceExisting;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(nameBytes);
    memcpy(rename->FileName, target.GetString(), nameBytes + sizeof(wchar_t));
    return SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())) != FALSE;
}

bool RemoveOpenFileOnClose(HANDLE file)
{
    FILE_DISPOSITION_INFO removeOnClose = {TRUE};
    return SetFileInformationByHandle(file, FileDispositionInfo, &removeOnClose, sizeof(removeOnClose)) != FALSE;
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
