#include "InterruptedJobs.h"

#include "ArchiveNameLock.h"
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

bool IsOnTheDisk(DWORD attributes)
{
    return !(attributes & (FILE_ATTRIBUTE_OFFLINE | kRecallOnOpen | kRecallOnDataAccess));
}

// The full paths of the files on the disk in the directory whose names pass the test; the pattern
// narrows the listing (it also matches by 8.3 names, so it takes names such as x_001.7zip too).
template <class Test>
std::vector<CString> FilesOfTheTool(const DirectoryListing& list, const CString& directory, const CString& pattern,
                                    Test test)
{
    std::vector<CString> paths;
    for (const ListedFile& found : list(directory, pattern)) {
        if (!(found.attributes & FILE_ATTRIBUTE_DIRECTORY) && IsOnTheDisk(found.attributes) && test(found.name))
            paths.push_back(directory + L"\\" + found.name);
    }
    return paths;
}

std::vector<CString> FilesEndingWith(const DirectoryListing& list, const CString& directory, const CString& suffix)
{
    return FilesOfTheTool(list, directory, L"*" + suffix,
                          [&](const CString& name) { return EndsWithIgnoringCase(name, suffix); });
}

CString WithoutSuffix(const CString& path, const wchar_t* suffix)
{
    return path.Left(path.GetLength() - static_cast<int>(wcslen(suffix)));
}

enum class InTheWay { Nothing, Removed, Held, Other };

// Read beside whoever holds it.
bool LooksUnfinished(const CString& archivePath)
{
    const UniqueFileHandle read = OpenSharingAll(archivePath, GENERIC_READ);
    return read && StateOfArchive(read.Get()) == ArchiveState::Unfinished;
}

// Takes 7-Zip's unfinished archive off the archive's name, or also an empty file (7-Zip ended
// before it wrote anything) where a kept archive waits to come back: beside the programs that
// hold it and share delete, and, for one that does not, only saying that it is held.
InTheWay ClearUnfinished(const CString& archivePath, bool emptyToo, std::vector<CString>& lines)
{
    const UniqueFileHandle archive =
        OpenBesideHolders(archivePath, GENERIC_READ | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    if (!archive) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND)
            return InTheWay::Nothing;
        return LooksUnfinished(archivePath) ? InTheWay::Held : InTheWay::Other;
    }
    const ArchiveState state = StateOfArchive(archive.Get());
    if (!(state == ArchiveState::Unfinished || (emptyToo && state == ArchiveState::Empty)) ||
        !TakeOffName(archive.Get(), archivePath))
        return InTheWay::Other;
    if (state == ArchiveState::Unfinished)
        lines.push_back(kRemovedUnfinishedLine + archivePath);
    return InTheWay::Removed;
}

// A file that a removal of the tool's left to a program, once that program has let go of it.
void RemoveIfNobodyHolds(const CString& path)
{
    const UniqueFileHandle file = OpenUnshared(path, DELETE);
    if (file)
        RemoveOpenFileOnClose(file.Get());
}

// After the line that names the file: the programs that hold it, and the other files where any do.
void AddHolderLines(std::vector<CString>& lines, const CString& path, const std::vector<CString>& otherPaths = {})
{
    const std::vector<CString> holders = HolderLines(path, otherPaths);
    lines.insert(lines.end(), holders.begin(), holders.end());
}

} // namespace

std::vector<ListedFile> ListDirectory(const CString& directory, const CString& pattern)
{
    std::vector<ListedFile> files;
    WIN32_FIND_DATAW found;
    const UniqueFindHandle search(FindFirstFileExW(ExtendedLengthPath(directory + L"\\" + pattern), FindExInfoBasic,
                                                   &found, FindExSearchNameMatch, nullptr, 0));
    for (BOOL more = static_cast<bool>(search); more; more = FindNextFileW(search.Get(), &found))
        files.push_back({found.cFileName, found.dwFileAttributes});
    return files;
}

KeptArchiveSettled SettleKeptArchive(const CString& keptPath, std::vector<CString>& lines)
{
    // Held throughout, as the job holds it, so that it is brought back as it was looked at.
    const UniqueFileHandle kept = OpenBesideHolders(keptPath, kKeptArchiveAccess);
    if (!kept)
        return KeptArchiveSettled::KeptHeld;
    const CString archivePath = WithoutSuffix(keptPath, kKeptArchiveSuffix);
    switch (ClearUnfinished(archivePath, true, lines)) {
    case InTheWay::Held:
        return KeptArchiveSettled::UnfinishedHeld;
    case InTheWay::Other:
        return KeptArchiveSettled::Undecided;
    case InTheWay::Nothing:
    case InTheWay::Removed:
        break;
    }
    if (!RenameOpenFile(kept.Get(), archivePath, false))
        return KeptArchiveSettled::Undecided;
    // An earlier version of the tool hid the archives it kept aside.
    const DWORD attributes = AttributesOfOpenFile(kept.Get());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN))
        SetAttributesOfOpenFile(kept.Get(), attributes & ~(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NORMAL));
    lines.push_back(L"[警告] 已恢复上次打包前的压缩包: " + archivePath);
    return KeptArchiveSettled::Restored;
}

std::vector<CString> RecoverFromInterruptedJobs(const CString& toolDirectory, const DirectoryListing& list)
{
    std::vector<CString> lines;
    const CString keptSuffix = CString(kArchiveNameSuffix) + kKeptArchiveSuffix;
    for (const CString& kept : FilesEndingWith(list, toolDirectory, keptSuffix)) {
        const CString archive = WithoutSuffix(kept, kKeptArchiveSuffix);
        const ArchiveNameLock name(archive);
        if (!name.Taken()) {
            lines.push_back(L"[信息] 另一个打包任务正在使用这个压缩包，旧压缩包暂存在: " + kept);
            continue;
        }
        switch (SettleKeptArchive(kept, lines)) {
        case KeptArchiveSettled::Restored:
            continue;
        case KeptArchiveSettled::Undecided:
            lines.push_back(L"[警告] 无法判断是否恢复打包前的压缩包，它保留在: " + kept);
            break;
        case KeptArchiveSettled::KeptHeld:
            lines.push_back(L"[警告] 其他程序正在使用上次打包前的压缩包，暂时无法恢复，它保留在: " + kept);
            break;
        case KeptArchiveSettled::UnfinishedHeld:
            lines.push_back(L"[警告] 其他程序正在使用上次未完成的压缩包，暂时无法恢复打包前的压缩包，它保留在: " + kept);
            break;
        }
        AddHolderLines(lines, kept, {archive});
    }
    // A tool that was killed mid-job could not remove what its archiver had begun, and the archive
    // would look finished to anyone who found it. One that another job writes is that job's; the
    // name is taken only for those that look unfinished, as the folder holds many archives.
    for (const CString& archive : FilesEndingWith(list, toolDirectory, kArchiveNameSuffix)) {
        if (!LooksUnfinished(archive))
            continue;
        const ArchiveNameLock name(archive);
        if (name.Taken() && ClearUnfinished(archive, false, lines) == InTheWay::Held) {
            lines.push_back(L"[警告] 其他程序正在使用上次未完成的压缩包，暂时无法删除: " + archive);
            AddHolderLines(lines, archive);
        }
    }
    const auto isAside = [](const CString& name) {
        return IsAsideName(name) &&
               EndsWithIgnoringCase(name.Left(name.GetLength() - kAsideSuffixLength), kArchiveNameSuffix);
    };
    const CString anySuffix = CString(L"*") + kArchiveNameSuffix + L".*";
    for (const CString& aside : FilesOfTheTool(list, toolDirectory, anySuffix, isAside))
        RemoveIfNobodyHolds(aside);
    // Taking the name takes over the lock that a job left, and lets it go.
    const CString lockSuffix = CString(kArchiveNameSuffix) + kArchiveNameLockSuffix;
    for (const CString& lock : FilesEndingWith(list, toolDirectory, lockSuffix)) {
        const ArchiveNameLock takenOver(WithoutSuffix(lock, kArchiveNameLockSuffix));
    }
    return lines;
}
