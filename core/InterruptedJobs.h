#pragma once
// What a job leaves in the tool directory when the tool cannot end it itself (killed, crashed,
// the power gone), put right at the next start, and by the next job of the same archive.

#include "CString.h"

#include <windows.h>

#include <functional>
#include <vector>

inline constexpr wchar_t kRemovedUnfinishedLine[] = L"[警告] 已删除上次未完成的压缩包: ";

enum class KeptArchiveSettled {
    Restored,
    // Both left as they are: under the archive's name stands a file that only the operator can
    // judge (a finished archive among them), or one that cannot be read.
    Undecided,
    // A program holds the kept file without sharing delete, so it cannot be renamed now.
    KeptHeld,
    // A program holds 7-Zip's unfinished archive under the name without sharing delete.
    UnfinishedHeld,
};
// A kept archive (*_001.7z.previous) that no job will decide any more comes back under its name,
// visible, where nothing stands there, or an unfinished archive or an empty file that removing
// makes way; beside the programs that hold these files and share delete, as the job works. The
// lines that say what was done, for the log. The caller holds the archive's name (ArchiveNameLock).
KeptArchiveSettled SettleKeptArchive(const CString& keptPath, std::vector<CString>& lines);

// A file that a directory listing found.
struct ListedFile {
    CString name;
    DWORD attributes;
};
// The files and folders in the directory whose names match the pattern (FindFirstFileExW's).
using DirectoryListing = std::function<std::vector<ListedFile>(const CString& directory, const CString& pattern)>;
std::vector<ListedFile> ListDirectory(const CString& directory, const CString& pattern);

// At the start: settles each kept archive, removes each unfinished archive (*_001.7z), the files
// that the tool's removals left to programs that have let go of them since, and the locks of jobs
// that the power took; a line for every kept archive, whatever becomes of it, and for what is
// removed or cannot be. What another job holds (ArchiveNameLock), in any copy of the tool, is left
// to it. A file that is only online, as a sync client leaves it, is none of the tool's and is never
// opened: reading it would fetch it whole. The lines, for the log.
std::vector<CString> RecoverFromInterruptedJobs(const CString& toolDirectory,
                                                const DirectoryListing& list = ListDirectory);
