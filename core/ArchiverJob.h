#pragma once
// The archiver runs in a job object of its own, together with every process it starts. The job
// ends them all when its handle closes, and only this process holds that handle, so nothing of the
// archiver outlives the tool, however the tool ends.

#include "CString.h"
#include "UniqueHandle.h"

#include <windows.h>

class ArchiverJob {
public:
    ArchiverJob() = default;
    ~ArchiverJob() { Close(); }
    ArchiverJob(const ArchiverJob&) = delete;
    ArchiverJob& operator=(const ArchiverJob&) = delete;

    // Starts the command line suspended, puts the process into a new job and then lets it run;
    // outputPath is the archive it writes. False, with nothing left running, when the process
    // cannot be started or the tool is closing (EndRunningArchiver has been called).
    bool Start(const CString& commandLine, const CString& workingDirectory, const STARTUPINFOW& startup,
               const CString& outputPath);
    HANDLE Process() const { return m_process.Get(); }
    // Closes the thread, the process and then the job, which ends whatever the archiver left running.
    void Close();

private:
    friend void EndRunningArchiver();

    UniqueHandle m_job;
    UniqueHandle m_process;
    UniqueHandle m_thread;
    CString m_outputPath;
};

// For the closing tool: ends the running archiver and everything it started, removes the archive
// that it was still writing, and lets no archiver start after this call.
void EndRunningArchiver();
