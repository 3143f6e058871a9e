#pragma once
// A job's claim on its archive's name, held from the job's first step to its decision, so that no
// other job, of this copy of the tool or another, writes, keeps aside or removes a file under that
// name meanwhile: on this machine, whatever the session, through a kernel object named after the
// archive's path; in a folder that several machines share, where the file system enforces sharing,
// through a file beside the archive that the job holds open, shared with nobody, and that goes as
// the job lets go of it.

#include "CString.h"
#include "UniqueHandle.h"

// The file beside the archive: its path followed by this.
inline constexpr wchar_t kArchiveNameLockSuffix[] = L".lock";

class ArchiveNameLock {
public:
    // Takes the name, unless another job holds it. Where the folder allows no file of the lock's,
    // the kernel object alone holds it.
    explicit ArchiveNameLock(const CString& archivePath);
    ArchiveNameLock(const ArchiveNameLock&) = delete;
    ArchiveNameLock& operator=(const ArchiveNameLock&) = delete;

    bool Taken() const { return m_taken; }

private:
    UniqueHandle m_object;
    UniqueFileHandle m_file;
    bool m_taken = false;
};

// "Global\Qubrix-" and a hash of the archive's path as the file system compares it: its folder as
// the file system names it, its name in upper case.
CString ArchiveNameLockObjectName(const CString& archivePath);
