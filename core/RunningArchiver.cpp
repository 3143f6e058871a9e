#include "RunningArchiver.h"

#include "Locations.h"
#include "SevenZipArchive.h"
#include "Trace.h"
#include "UniqueHandle.h"

#include <windows.h>

namespace {

constexpr DWORD kEndWaitMs = 1000;

// Registering an archiver and ending it for the closing tool exclude each other, so an archiver is
// either known to EndRunningArchiver or never runs. Both are plain static data that needs no
// destructor: a worker may still be in here while the process ends.
SRWLOCK g_lock = SRWLOCK_INIT;
bool g_closing = false;
const RunningArchiver* g_running = nullptr;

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

// The wait is bounded so that a process that will not die cannot keep a closed tool alive; the
// job still ends it once the tool's process has ended.
void EndRunningArchiver()
{
    const ExclusiveLock locked = LockExclusive(g_lock);
    g_closing = true;
    if (!g_running)
        return;
    const bool wasRunning = g_running->m_group.ArchiverRunning();
    g_running->m_group.EndAll(kEndWaitMs);
    RemoveOutputOfEndedArchiver(wasRunning, g_running->m_outputPath);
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
