#pragma once
// What a job leaves in the tool directory when the tool cannot end it itself (killed, crashed,
// the power gone), put right at the next start.

#include "CString.h"

#include <vector>

// Brings back each archive that a job kept aside (*_001.7z.previous), unless the job's new archive
// is complete, and removes each unfinished archive (*_001.7z). Files that anybody holds open, as
// another copy of the tool at work does, are left alone. The lines that say what was done, for the log.
std::vector<CString> RecoverFromInterruptedJobs(const CString& toolDirectory);
