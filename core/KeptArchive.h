#pragma once
// What a job does with the file under its output name. An older archive there is the operator's
// until the new one is whole: the job keeps it aside as "<name>.previous", as it is, holds it, and
// removes it only once it has decided that it succeeded; any other end brings it back. With
// nothing kept, a job that does not succeed takes its own output away, whole or not: under the
// name stands what stood there before, the older archive or nothing. A symbolic link under the
// name is kept aside and brought back as the link it is; what it points to is never touched.

#include "CString.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>

// Where an archive is kept aside: its path followed by this.
inline constexpr wchar_t kKeptArchiveSuffix[] = L".previous";
CString KeptArchivePath(const CString& outputPath);
// Opened with this access, a kept archive can be read, renamed, removed and given its attributes.
inline constexpr DWORD kKeptArchiveAccess = GENERIC_READ | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// The free bytes of the volume that holds the directory; nothing when they cannot be read.
std::optional<uint64_t> FreeBytesIn(const CString& directory);
using FreeSpaceQuery = std::function<std::optional<uint64_t>(const CString& directory)>;
// Whether a new archive as large as the older one fits beside it; the older one's own room is
// taken already. Unknown free space keeps it: keeping it aside takes no room.
bool HasRoomToKeep(std::optional<uint64_t> freeBytes, uint64_t archiveBytes);

// Not safe to share between threads by itself: the job and the closing tool reach it only under
// the lock of the running job's register (RunningArchiver.h).
class KeptArchive {
public:
    enum class Began {
        NothingThere,
        Kept,
        // Removed instead, as no archive that anybody could use: 7-Zip's unfinished one, an empty file.
        RemovedUnfinished,
        RemovedEmpty,
        // No room for a new archive beside it, and no other program has it open, so that deleting
        // frees its room: deleted first, so that the game still packs. One that a program holds is
        // kept aside all the same.
        DeletedForRoom,
        // Left where and as it was, and the job must not run: a directory, a file that a program
        // holds without sharing delete, a name that the kept one could not take.
        Refused,
    };
    enum class Fate {
        Succeeded,              // the new archive stays, a kept one is gone
        SucceededOlderStays,    // the same, but the kept archive could not be removed: it stays at KeptPath()
        Restored,               // the kept archive is back under its name, in place of the job's output
        LeftAside,              // it could not come back: it stays at KeptPath()
        OutputRemoved,          // nothing was kept, and the job's own output is gone
        OutputStays,            // nothing was kept, and the job's own output could not be removed
        NothingLeft,            // nothing was kept, and the job left nothing under the name
    };

    KeptArchive() = default;
    // Decides as a job that did not succeed, if it has not been decided.
    ~KeptArchive();
    KeptArchive(const KeptArchive&) = delete;
    KeptArchive& operator=(const KeptArchive&) = delete;

    // Takes over the name for a job. A kept file of an earlier job must not be there: it is never replaced.
    Began Begin(const CString& outputPath, const FreeSpaceQuery& freeSpace = FreeBytesIn);
    // Whether Begin took over the name, so that a decision is to be made.
    bool HasBegun() const { return m_begun; }
    // Decided once; later calls return the first decision. Removes the kept file through its own
    // handle before anything else once the job has succeeded, so that it goes even if the tool is
    // killed right then.
    Fate Decide(bool jobSucceeded);
    const CString& OutputPath() const { return m_outputPath; }
    const CString& KeptPath() const { return m_keptPath; }

private:
    Fate RemoveKept();
    bool BringBack();
    Fate RemoveOutput();

    UniqueFileHandle m_file;
    CString m_outputPath;
    CString m_keptPath;
    bool m_begun = false;
    std::optional<Fate> m_fate;
};
