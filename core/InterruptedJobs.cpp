#include "InterruptedJobs.h"

#include "KeptArchive.h"
#include "Locations.h"
#include "OpenFiles.h"
#include "SevenZipArchive.h"
#include "UniqueHandle.h"

#include <windows.h>

namespace {

const wchar_t kRemovedUnfinished[] = L"[警告] 已删除上次未完成的压缩包: ";

// The full paths of the files in the directory whose names end with the suffix.
std::vector<CString> FilesEndingWith(const CString& directory, const CString& suffix)
{
    std::vector<CString> paths;
    WIN32_FIND_DATAW found;
    const UniqueFindHandle search(FindFirstFileExW(ExtendedLengthPath(directory + L"\\*" + suffix), FindExInfoBasic,
                                                   &found, FindExSearchNameMatch, nullptr, 0));
    for (BOOL more = static_cast<bool>(search); more; more = FindNextFileW(search.Get(), &found)) {
        // The pattern also matches by 8.3 names, so it takes names such as x_001.7zip too.
        const CString name = found.cFileName;
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && EndsWithIgnoringCase(name, suffix))
            paths.push_back(directory + L"\\" + name);
    }
    return paths;
}

enum class ArchiveName { Free, HoldsCompleteArchive, Undecided };

// Makes way for the kept archive under its name, if only an unfinished archive, or an empty file
// (7-Zip ended before it wrote anything), stands there.
ArchiveName MakeWayUnder(const CString& archivePath, std::vector<CString>& lines)
{
    const UniqueFileHandle archive = OpenUnshared(archivePath, GENERIC_READ | DELETE);
    if (!archive)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? ArchiveName::Free : ArchiveName::Undecided;
    const ArchiveState state = StateOfArchive(archive.Get());
    if (state == ArchiveState::Complete)
        return ArchiveName::HoldsCompleteArchive;
    if (state == ArchiveState::Other || !RemoveOpenFileOnClose(archive.Get()))
        return ArchiveName::Undecided;
    if (state == ArchiveState::Unfinished)
        lines.push_back(kRemovedUnfinished + archivePath);
    return ArchiveName::Free;
}

// The kept file is held throughout, so that no other copy of the tool starting now decides too.
void BringBackKeptArchive(const CString& keptPath, std::vector<CString>& lines)
{
    const UniqueFileHandle kept = OpenUnshared(keptPath, kKeptArchiveAccess);
    if (!kept)
        return;
    const CString archivePath = keptPath.Left(keptPath.GetLength() - static_cast<int>(wcslen(kKeptArchiveSuffix)));
    switch (MakeWayUnder(archivePath, lines)) {
    case ArchiveName::HoldsCompleteArchive:
        // The tool ended after the archiver had finished: the new archive is the one to keep.
        RemoveOpenFileOnClose(kept.Get());
        return;
    case ArchiveName::Free:
        if (RenameOpenFile(kept.Get(), archivePath, false)) {
            // What it was before it was hidden is not known here; its other attributes are as they were.
            const DWORD attributes = AttributesOfOpenFile(kept.Get());
            if (attributes != INVALID_FILE_ATTRIBUTES)
                SetAttributesOfOpenFile(kept.Get(), attributes & ~(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NORMAL));
            lines.push_back(L"[警告] 已恢复上次打包前的压缩包: " + archivePath);
            return;
        }
        break;
    case ArchiveName::Undecided:
        break;
    }
    lines.push_back(L"[警告] 无法判断是否恢复打包前的压缩包，它保留在: " + keptPath);
}

} // namespace

std::vector<CString> RecoverFromInterruptedJobs(const CString& toolDirectory)
{
    std::vector<CString> lines;
    for (const CString& kept : FilesEndingWith(toolDirectory, CString(kArchiveNameSuffix) + kKeptArchiveSuffix))
        BringBackKeptArchive(kept, lines);
    // A tool that was killed mid-job could not remove what its archiver had begun, and the archive
    // would look finished to anyone who found it.
    for (const CString& archive : FilesEndingWith(toolDirectory, kArchiveNameSuffix)) {
        if (RemoveIfUnfinishedArchive(archive))
            lines.push_back(kRemovedUnfinished + archive);
    }
    return lines;
}
