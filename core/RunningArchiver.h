#pragma once
// The job that runs now, known to the whole process so that a tool that closes, or a Windows
// session that ends, can end its archiver, remove the archive it was still writing and bring back
// the older archive that the job keeps aside.

#include "ArchiverProcessGroup.h"
#include "CString.h"
#include "KeptArchive.h"

#include <optional>

// Makes a started group the running archiver while this object lives. When the tool is closing
// already, the group is ended at once instead and Accepted() is false.
class RunningArchiver {
public:
    explicit RunningArchiver(const ArchiverProcessGroup& group);
    ~RunningArchiver();
    RunningArchiver(const RunningArchiver&) = delete;
    RunningArchiver& operator=(const RunningArchiver&) = delete;

    bool Accepted() const { return m_accepted; }

private:
    friend void EndRunningArchiver();

    const ArchiverProcessGroup& m_group;
    bool m_accepted = false;
};

// What the job does with its output name (KeptArchive), for as long as the job runs. It begins
// and is decided under the same lock as the running archiver, so that whichever of the job and
// the closing tool comes to it first decides, once, and the other finds it decided.
class KeptArchiveOfJob {
public:
    KeptArchiveOfJob() = default;
    // Decides as a job that did not succeed, if it is still undecided.
    ~KeptArchiveOfJob();
    KeptArchiveOfJob(const KeptArchiveOfJob&) = delete;
    KeptArchiveOfJob& operator=(const KeptArchiveOfJob&) = delete;

    // nullopt when the tool is closing, which touches nothing.
    std::optional<KeptArchive::Began> Begin(const CString& outputPath);
    KeptArchive::Fate Decide(bool jobSucceeded);
    const CString& KeptPath() const { return m_kept.KeptPath(); }

private:
    friend void EndRunningArchiver();

    KeptArchive m_kept;
};

// For the closing tool: ends the running archiver and everything it started, decides the job
// (EndJobOfClosingTool), and lets no archiver run after this call.
void EndRunningArchiver();
// Whether EndRunningArchiver has been called: a job then runs no archiver and deletes nothing.
bool ToolIsClosing();

// What the closing tool does with a job: ends its archiver, if it has one, and everything it
// started. Only an archiver that had exited with 0 and left a whole archive succeeded; every other
// job is decided as one that did not (KeptArchive::Decide). An archiver that had exited by itself
// is no proof of a finished archive: it may have failed, or Windows may have ended it first at
// shutdown.
void EndJobOfClosingTool(const ArchiverProcessGroup* archiver, KeptArchive& job);
