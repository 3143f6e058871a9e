#include "RunningArchiver.h"

#include "SevenZipArchive.h"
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

RunningArchiver::RunningArchiver(const ArchiverProcessGroup& group) : m_group(group)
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

std::optional<KeptArchive::Began> KeptArchiveOfJob::Begin(const CString& outputPath)
{
    const ExclusiveLock locked = LockExclusive(g_lock);
    if (g_closing)
        return std::nullopt;
    const KeptArchive::Began began = m_kept.Begin(outputPath);
    if (m_kept.HasBegun())
        g_kept = this;
    return began;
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
    // A job registers its archiver only once it has begun on the archive's name.
    if (g_kept)
        EndJobOfClosingTool(g_running ? &g_running->m_group : nullptr, g_kept->m_kept);
}

bool ToolIsClosing()
{
    const ExclusiveLock locked = LockExclusive(g_lock);
    return g_closing;
}

// The wait is bounded so that a process that will not die cannot keep a closed tool alive; the
// job still ends it once the tool's process has ended.
void EndJobOfClosingTool(const ArchiverProcessGroup* archiver, KeptArchive& job)
{
    if (archiver)
        archiver->EndAll(kEndWaitMs);
    // Ended by the tool, or still running, its exit code is not 0.
    job.Decide(archiver && archiver->ExitCode() == 0 && IsWholeArchiveAt(job.OutputPath()));
}
