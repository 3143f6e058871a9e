#pragma once
// The archive that stood under a job's output name when the job began. The job keeps it aside,
// hidden, as "<name>.previous", and holds it shared with nobody until the job has ended: the new
// archive takes its place only once whole, and any other end brings it back, so that a failed
// re-pack costs the operator nothing.

#include "CString.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <cstdint>

// Where an archive is kept aside: its path followed by this.
inline constexpr wchar_t kKeptArchiveSuffix[] = L".previous";
CString KeptArchivePath(const CString& outputPath);
// Opened with this access, and shared with nobody, a kept archive can be renamed, removed and
// given its attributes.
inline constexpr DWORD kKeptArchiveAccess = DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// Whether both archives fit, the kept one and a new one as large as it: a game that fits only
// without the old archive must still pack.
bool HasRoomToKeep(uint64_t freeBytes, uint64_t archiveBytes);

// Not safe to share between threads by itself: the job and the closing tool reach it only under
// the lock of the running job's register (RunningArchiver.h).
class KeptArchive {
public:
    enum class Made {
        Kept,
        // Deleted as a job that keeps nothing deletes it, because it could not be kept: no room
        // for both, a name too long for the kept one, a rename that failed.
        Deleted,
        // Neither: a directory, a file that somebody else has open, one that may not be deleted.
        NotDeleted,
    };
    enum class Fate {
        NothingKept,
        Replaced,   // the job succeeded: the new archive is on the disk and the kept one gone
        Restored,   // back under its name, in place of whatever the job left there
        LeftAside,  // could not come back: it stays at KeptPath()
    };

    KeptArchive() = default;
    // Brings back an archive that is kept and not yet decided.
    ~KeptArchive();
    KeptArchive(const KeptArchive&) = delete;
    KeptArchive& operator=(const KeptArchive&) = delete;

    // Moves the file at outputPath aside, replacing a stale kept file of an earlier job.
    Made MoveAside(const CString& outputPath);
    bool Holds() const { return static_cast<bool>(m_file); }
    // Decided once; later calls return the first decision.
    Fate Decide(bool jobSucceeded);
    const CString& KeptPath() const { return m_keptPath; }

private:
    bool BringBack();

    UniqueFileHandle m_file;
    CString m_outputPath;
    CString m_keptPath;
    DWORD m_attributes = 0;
    Fate m_fate = Fate::NothingKept;
};
