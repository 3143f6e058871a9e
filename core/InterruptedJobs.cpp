#include "InterruptedJobs.h"

#include "FileHolders.h"
#include "KeptArchive.h"
#include "Locations.h"
#include "OpenFiles.h"
#include "SevenZipArchive.h"
#include "UniqueHandle.h"

namespace {

// Set by cloud sync providers on files whose data stays online (the headers show them only to
// programs for Windows 10).
constexpr DWORD kRecallOnOpen = 0x00040000;
constexpr DWORD kRecallOnDataAccess = 0x00400000;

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
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsOnTheDisk(found.dwFileAttributes) &&
            EndsWithIgnoringCase(name, suffix))
            paths.push_back(directory + L"\\" + name);
    }
    return paths;
}

// The archive's own name, which its kept file ends with kKeptArchiveSuffix behind.
CString ArchiveOfKept(const CString& keptPath)
{
    return keptPath.Left(keptPath.GetLength() - static_cast<int>(wcslen(kKeptArchiveSuffix)));
}

// Makes way for the kept archive under its name, if nothing, or only an unfinished archive or an
// empty file (7-Zip ended before it wrote anything), stands there.
bool MakeWayUnder(const CString& archivePath, std::vector<CString>& lines)
{
    const UniqueFileHandle archive = OpenUnshared(archivePath, GENERIC_READ | DELETE);
    if (!archive)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    const ArchiveState state = StateOfArchive(archive.Get());
    if (state == ArchiveState::Other || !RemoveOpenFileOnClose(archive.Get()))
        return false;
    if (state == ArchiveState::Unfinished)
        lines.push_back(kRemovedUnfinishedLine + archivePath);
    return true;
}

} // namespace

bool IsOnTheDisk(DWORD attributes)
{
    return !(attributes & (FILE_ATTRIBUTE_OFFLINE | kRecallOnOpen | kRecallOnDataAccess));
}

KeptArchiveSettled SettleKeptArchive(const CString& keptPath, std::vector<CString>& lines)
{
    // Held throughout, so that no other copy of the tool starting now decides too.
    const UniqueFileHandle kept = OpenUnshared(keptPath, kKeptArchiveAccess);
    if (!kept)
        return KeptArchiveSettled::Held;
    const CString archivePath = ArchiveOfKept(keptPath);
    if (!MakeWayUnder(archivePath, lines) || !RenameOpenFile(kept.Get(), archivePath, false))
        return KeptArchiveSettled::Undecided;
    // An earlier version of the tool hid the archives it kept aside.
    const DWORD attributes = AttributesOfOpenFile(kept.Get());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN))
        SetAttributesOfOpenFile(kept.Get(), attributes & ~(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NORMAL));
    lines.push_back(L"[警告] 已恢复上次打包前的压缩包: " + archivePath);
    return KeptArchiveSettled::Restored;
}

std::vector<CString> RecoverFromInterruptedJobs(const CString& toolDirectory)
{
    std::vector<CString> lines;
    for (const CString& kept : FilesEndingWith(toolDirectory, CString(kArchiveNameSuffix) + kKeptArchiveSuffix)) {
        if (SettleKeptArchive(kept, lines) == KeptArchiveSettled::Undecided) {
            lines.push_back(L"[警告] 无法判断是否恢复打包前的压缩包，它保留在: " + kept);
            const std::vector<CString> holders = HolderLines(kept, {ArchiveOfKept(kept)});
            lines.insert(lines.end(), holders.begin(), holders.end());
        }
    }
    // A tool that was killed mid-job could not remove what its archiver had begun, and the archive
    // would look finished to anyone who found it.
    for (const CString& archive : FilesEndingWith(toolDirectory, kArchiveNameSuffix)) {
        if (RemoveIfUnfinishedArchive(archive))
            lines.push_back(kRemovedUnfinishedLine + archive);
    }
    return lines;
}
