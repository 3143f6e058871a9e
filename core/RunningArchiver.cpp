#include "RunningArchiver.h"

#include "Locations.h"
#include "SevenZipArchive.h"
#include "Trace.h"
#include "UniqueHandle.h"

#include <windows.h>

namespace {

constexpr DWORD kEndWaitMs = 1000;

// Registering the job's archiver or its kept archive and ending them for the closing tool exclude
// each other, so each is either known to EndRunningArchiver or never comes to be. All of it is
// plain static data that needs no destructor: a worker may still be in here while the process ends.
SRWLOCK g_lock = SRWLOCK_INIT;
bool g_closing = false;
const RunningArchiver* g_running = nullptr;
KeptArchiveOfJob* g_kept = nullptr;

// Held until the end of the scope.
using ExclusiveLock = UniqueResource<SRWLOCK*, &ReleaseSRWLockExclusive>;

ExclusiveLock LockExclusive(SRWLOCK& lock)
{
    AcquireSRWLockExclusive(&lock);
    return ExclusiveLock(&lock);
}

} // namespace

RunningArchiver::RunningArchiver(const ArchiverProcessGroup& group, const CString& outputPath)
    : m_group(group), m_outputPath(outputPath)
{
    const ExclusiveLock locked = LockExclusive(g_lock);
    if (g_closing) {
        m_group.EndAll(kEndWaitMs);
        return;
    }
    g_running = this;
    m_accepted = true;
}

RunningArchiver::~RunningArchiver()
{
    const ExclusiveLock locked = LockExclusive(g_lock);
    if (g_running == this)
        g_running = nullptr;
}

KeptArchiveOfJob::~KeptArchiveOfJob()
{
    const ExclusiveLock locked = LockExclusive(g_lock);
    if (g_kept == this)
        g_kept = nullptr;
    m_kept.Decide(false);
}

std::optional<KeptArchive::Made> KeptArchiveOfJob::MoveAside(const CString& outputPath)
{
    const ExclusiveLock locked = LockExclusive(g_lock);
    if (g_closing)
        return std::nullopt;
    const KeptArchive::Made made = m_kept.MoveAside(outputPath);
    if (m_kept.Holds())
        g_kept = this;
    return made;
}

KeptArchive::Fate KeptArchiveOfJob::Decide(bool jobSucceeded)
{
    const ExclusiveLock locked = LockExclusive(g_lock);
    return m_kept.Decide(jobSucceeded);
}

// The wait is bounded so that a process that will not die cannot keep a closed tool alive; the
// job still ends it once the tool's process has ended.
void EndRunningArchiver()
{
    const ExclusiveLock locked = LockExclusive(g_lock);
    g_closing = true;
    bool archiverSucceeded = false;
    if (g_running) {
        const ArchiverProcessGroup& group = g_running->m_group;
        const bool wasRunning = group.ArchiverRunning();
        group.EndAll(kEndWaitMs);
        // Ended by the tool, or still running, its exit code is not 0.
        archiverSucceeded = group.ExitCode() == 0 && PathExists(g_running->m_outputPath);
        // With an older archive to bring back, that one rename takes the place of the output.
        if (!g_kept || !g_kept->m_kept.Holds())
            RemoveOutputOfEndedArchiver(wasRunning, g_running->m_outputPath);
    }
    if (g_kept)
        g_kept->m_kept.Decide(archiverSucceeded);
}

bool ToolIsClosing()
{
    const ExclusiveLock locked = LockExclusive(g_lock);
    return g_closing;
}

void RemoveOutputOfEndedArchiver(bool archiverWasRunning, const CString& outputPath)
{
    if (!archiverWasRunning) {
        RemoveIfUnfinishedArchive(outputPath);
        return;
    }
    // Not there when the archiver had not begun it yet.
    if (!DeleteFileW(ExtendedLengthPath(outputPath)) && GetLastError() != ERROR_FILE_NOT_FOUND)
        TraceLastError(L"DeleteFileW of the unfinished archive");
}
