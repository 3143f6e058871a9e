#pragma once
// The archiver and every process it starts, held in a job object of their own. Only this process
// has the job's handle, and the job ends them all when that handle closes, so nothing of the
// archiver outlives the tool, however the tool ends.

#include "CString.h"
#include "UniqueHandle.h"

#include <windows.h>

class ArchiverProcessGroup {
public:
    ArchiverProcessGroup() = default;
    ~ArchiverProcessGroup();
    ArchiverProcessGroup(const ArchiverProcessGroup&) = delete;
    ArchiverProcessGroup& operator=(const ArchiverProcessGroup&) = delete;

    // Starts the command line suspended and puts the process into a new job, so that whatever it
    // starts is in the job too. False when the process cannot be started.
    bool StartSuspended(const CString& commandLine, const CString& workingDirectory, const STARTUPINFOW& startup);
    // Lets the archiver run. From then on, once the archiver itself has exited, what it left
    // running is ended: it would hold the output pipe open and keep the job from ending.
    void Resume();

    HANDLE Archiver() const { return m_process.Get(); }
    bool ArchiverRunning() const;
    // STILL_ACTIVE while it runs.
    DWORD ExitCode() const;
    // Ends the archiver and everything it started, and waits until they are gone, but at most
    // waitMs: a process that will not die must not hold the caller for good.
    void EndAll(DWORD waitMs) const;

private:
    static void CALLBACK OnArchiverExited(void* group, BOOLEAN timedOut);

    UniqueHandle m_job;
    UniqueHandle m_process;
    UniqueHandle m_thread;
    HANDLE m_exitWait = nullptr;
};
