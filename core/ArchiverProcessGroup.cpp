#include "ArchiverProcessGroup.h"

#include "Trace.h"

#include <vector>

namespace {

// The exit code of the processes that the tool ends.
constexpr UINT kEndedByTool = ERROR_CANCELLED;
constexpr DWORD kEndPollMs = 10;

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

ArchiverProcessGroup::~ArchiverProcessGroup()
{
    // Waits for a callback that is running, since it uses the job.
    if (m_exitWait)
        UnregisterWaitEx(m_exitWait, INVALID_HANDLE_VALUE);
    m_thread.Reset();
    m_process.Reset();
    m_job.Reset();
}

bool ArchiverProcessGroup::StartSuspended(const CString& commandLine, const CString& workingDirectory,
                                          const STARTUPINFOW& startup)
{
    // CreateProcessW may write into its command line, so it gets a copy of its own.
    std::vector<wchar_t> writableCommandLine(commandLine.GetString(), commandLine.GetString() + commandLine.GetLength() + 1);
    STARTUPINFOW startupCopy = startup;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, writableCommandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED,
                        nullptr, workingDirectory, &startupCopy, &info))
        return false;
    m_process.Reset(info.hProcess);
    m_thread.Reset(info.hThread);
    m_job.Reset(CreateKillOnCloseJob());
    // Windows 7 puts no process into a second job; there the archiver runs without one, EndAll
    // ends the archiver alone, and what it leaves running holds the job until it ends.
    if (m_job && !AssignProcessToJobObject(m_job.Get(), m_process.Get()))
        m_job.Reset();
    return true;
}

void ArchiverProcessGroup::Resume()
{
    if (m_job && !RegisterWaitForSingleObject(&m_exitWait, m_process.Get(), &OnArchiverExited, this, INFINITE,
                                              WT_EXECUTEONLYONCE)) {
        m_exitWait = nullptr;
        TraceLastError(L"RegisterWaitForSingleObject");
    }
    if (ResumeThread(m_thread.Get()) == static_cast<DWORD>(-1))
        TraceLastError(L"ResumeThread");
}

void CALLBACK ArchiverProcessGroup::OnArchiverExited(void* group, BOOLEAN)
{
    TerminateJobObject(static_cast<ArchiverProcessGroup*>(group)->m_job.Get(), kEndedByTool);
}

bool ArchiverProcessGroup::ArchiverRunning() const
{
    return WaitForSingleObject(m_process.Get(), 0) == WAIT_TIMEOUT;
}

DWORD ArchiverProcessGroup::ExitCode() const
{
    DWORD code = 0;
    GetExitCodeProcess(m_process.Get(), &code);
    return code;
}

// Only once the archiver and its children are gone can the files they held open be deleted.
void ArchiverProcessGroup::EndAll(DWORD waitMs) const
{
    if (m_job)
        TerminateJobObject(m_job.Get(), kEndedByTool);
    else
        TerminateProcess(m_process.Get(), kEndedByTool);

    const ULONGLONG deadline = GetTickCount64() + waitMs;
    WaitForSingleObject(m_process.Get(), waitMs);
    while (m_job && ActiveProcesses(m_job.Get()) > 0 && GetTickCount64() < deadline)
        Sleep(kEndPollMs);
}
