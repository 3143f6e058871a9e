#pragma once
// What a job leaves in the tool directory when the tool cannot end it itself (killed, crashed,
// the power gone), put right at the next start, and by the next job of the same archive.

#include "CString.h"

#include <windows.h>

#include <vector>

inline constexpr wchar_t kRemovedUnfinishedLine[] = L"[警告] 已删除上次未完成的压缩包: ";

// Whether the file may be one of the tool's at all: a file that is only online, as a sync client
// leaves it, is none, and reading it would fetch it whole.
bool IsOnTheDisk(DWORD attributes);

enum class KeptArchiveSettled {
    Restored,
    // Both left as they are: under the archive's name stands a file that only the operator can
    // judge (a finished archive among them), or one that cannot be read or that somebody holds.
    Undecided,
    // Somebody holds the kept file: another copy of the tool at work on it.
    Held,
};
// A kept archive (*_001.7z.previous) that no job will decide any more comes back under its
// name, visible, where nothing stands there, or an unfinished archive or an empty file that
// removing makes way. The lines that say what was done, for the log.
KeptArchiveSettled SettleKeptArchive(const CString& keptPath, std::vector<CString>& lines);

// At the start: settles each kept archive that nobody holds, saying so also of those that it
// leaves, and removes each unfinished archive (*_001.7z). Files that anybody holds open, as
// another copy of the tool at work does, are left alone. The lines, for the log.
std::vector<CString> RecoverFromInterruptedJobs(const CString& toolDirectory);
