#pragma once
// The archiver that runs now, known to the whole process so that a tool that closes, or a
// Windows session that ends, can end it and remove the archive it was still writing.

#include "ArchiverProcessGroup.h"
#include "CString.h"

// Makes a started group, which writes outputPath, the running archiver while this object lives.
// When the tool is closing already, the group is ended at once instead and Accepted() is false.
class RunningArchiver {
public:
    RunningArchiver(const ArchiverProcessGroup& group, const CString& outputPath);
    ~RunningArchiver();
    RunningArchiver(const RunningArchiver&) = delete;
    RunningArchiver& operator=(const RunningArchiver&) = delete;

    bool Accepted() const { return m_accepted; }

private:
    friend void EndRunningArchiver();

    const ArchiverProcessGroup& m_group;
    CString m_outputPath;
    bool m_accepted = false;
};

// For the closing tool: ends the running archiver and everything it started, removes the archive
// that it was still writing or left unfinished, and lets no archiver run after this call.
void EndRunningArchiver();
// Whether EndRunningArchiver has been called: a job then runs no archiver and deletes nothing.
bool ToolIsClosing();

// What the closing tool does with the output of the archiver it has just ended. An archiver that
// had exited by itself is no proof of a finished archive: it may have failed, or Windows may have
// ended it first at shutdown. So the output goes if the archiver was still running or left it
// unfinished; a complete archive stays.
void RemoveOutputOfEndedArchiver(bool archiverWasRunning, const CString& outputPath);
