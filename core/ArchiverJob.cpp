#include "ArchiverJob.h"

#include <vector>

namespace {

// The exit code of an archiver that the closing tool ended.
constexpr UINT kEndedByTool = ERROR_CANCELLED;
constexpr DWORD kEndWaitMs = 1000;
constexpr DWORD kEndPollMs = 10;

// Starting an archiver and ending it for the closing tool exclude each other, so an archiver is
// either known to EndRunningArchiver or never runs. Both are plain static data that needs no
// destructor: a worker may still be in here while the process ends.
SRWLOCK g_lock = SRWLOCK_INIT;
bool g_closing = false;
const ArchiverJob* g_running = nullptr;

class LockedScope {
public:
    LockedScope() { AcquireSRWLockExclusive(&g_lock); }
    ~LockedScope() { ReleaseSRWLockExclusive(&g_lock); }
    LockedScope(const LockedScope&) = delete;
    LockedScope& operator=(const LockedScope&) = delete;
};

HANDLE CreateKillOnCloseJob()
{
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
        return nullptr;
    return job.Release();
}

DWORD ActiveProcesses(HANDLE job)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &accounting, sizeof(accounting), nullptr))
        return 0;
    return accounting.ActiveProcesses;
}

} // namespace

bool ArchiverJob::Start(const CString& commandLine, const CString& workingDirectory, const STARTUPINFOW& startup,
                        const CString& outputPath)
{
    // CreateProcessW may write into its command line, so it gets a copy of its own.
    std::vector<wchar_t> writableCommandLine(commandLine.GetString(), commandLine.GetString() + commandLine.GetLength() + 1);
    STARTUPINFOW startupCopy = startup;
    PROCESS_INFORMATION info = {};
    // Suspended until it is in the job, so that whatever it starts is in the job too.
    if (!CreateProcessW(nullptr, writableCommandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                        nullptr, workingDirectory, &startupCopy, &info))
        return false;
    m_process.Reset(info.hProcess);
    m_thread.Reset(info.hThread);
    m_outputPath = outputPath;
    m_job.Reset(CreateKillOnCloseJob());
    // Windows 7 puts no process into a second job; there the archiver runs without one, and
    // EndRunningArchiver ends the archiver itself.
    if (m_job && !AssignProcessToJobObject(m_job.Get(), m_process.Get()))
        m_job.Reset();
    {
        const LockedScope locked;
        if (g_closing) {
            TerminateProcess(m_process.Get(), kEndedByTool);
            m_thread.Reset();
            m_process.Reset();
            m_job.Reset();
            return false;
        }
        g_running = this;
    }
    ResumeThread(m_thread.Get());
    return true;
}

void ArchiverJob::Close()
{
    {
        const LockedScope locked;
        if (g_running == this)
            g_running = nullptr;
    }
    m_thread.Reset();
    m_process.Reset();
    m_job.Reset();
}

// The close waits until the archiver and its children are gone, because only then can the archive
// they held open be deleted. The wait is bounded so that a process that will not die cannot keep a
// closed tool alive; the job still ends it once the tool's process has ended.
void EndRunningArchiver()
{
    const LockedScope locked;
    g_closing = true;
    if (!g_running)
        return;
    const ArchiverJob& archiver = *g_running;
    // An archiver that has already exited on its own has finished its archive; that one stays.
    const bool stillWriting = WaitForSingleObject(archiver.m_process.Get(), 0) == WAIT_TIMEOUT;
    if (archiver.m_job)
        TerminateJobObject(archiver.m_job.Get(), kEndedByTool);
    else
        TerminateProcess(archiver.m_process.Get(), kEndedByTool);

    const ULONGLONG deadline = GetTickCount64() + kEndWaitMs;
    WaitForSingleObject(archiver.m_process.Get(), kEndWaitMs);
    while (archiver.m_job && ActiveProcesses(archiver.m_job.Get()) > 0 && GetTickCount64() < deadline)
        Sleep(kEndPollMs);
    if (stillWriting)
        DeleteFileW(archiver.m_outputPath);
}
