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

void EndRunningArchiver()
{
    const ExclusiveLock locked = LockExclusive(g_lock);
    g_closing = true;
    if (g_running)
        EndJobOfClosingTool(&g_running->m_group, g_running->m_outputPath, g_kept ? &g_kept->m_kept : nullptr);
    else if (g_kept)
        EndJobOfClosingTool(nullptr, CString(), &g_kept->m_kept);
}

bool ToolIsClosing()
{
    const ExclusiveLock locked = LockExclusive(g_lock);
    return g_closing;
}

// The wait is bounded so that a process that will not die cannot keep a closed tool alive; the
// job still ends it once the tool's process has ended.
void EndJobOfClosingTool(const ArchiverProcessGroup* archiver, const CString& outputPath, KeptArchive* kept)
{
    const bool wasRunning = archiver && archiver->ArchiverRunning();
    if (archiver)
        archiver->EndAll(kEndWaitMs);
    if (kept && kept->Holds()) {
        // Ended by the tool, or still running, its exit code is not 0. The one rename that brings
        // the kept archive back takes the place of whatever the archiver left.
        kept->Decide(archiver && archiver->ExitCode() == 0 && PathExists(outputPath));
        return;
    }
    if (!archiver)
        return;
    if (!wasRunning) {
        RemoveIfUnfinishedArchive(outputPath);
        return;
    }
    // Not there when the archiver had not begun it yet.
    if (!DeleteFileW(ExtendedLengthPath(outputPath)) && GetLastError() != ERROR_FILE_NOT_FOUND)
        TraceLastError(L"DeleteFileW of the unfinished archive");
}
