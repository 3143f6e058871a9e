#pragma once
// The pack job's worker thread, which reports to the window through a PackChannel.

#include "CString.h"
#include "PackChannel.h"

#include <windows.h>

#include <functional>
#include <memory>

struct PackJob {
    HWND hwnd;
    CString sourceDir;
    CString outputPath;
};

// Starts PackWorkerMain(job, channel) on a thread of its own and detaches it; throws when it
// cannot, and the job goes with the exception. A test can hand StartPackWorker one that fails.
using WorkerStarter = std::function<void(std::unique_ptr<PackJob> job, PackChannel channel)>;
void StartWorkerThread(std::unique_ptr<PackJob> job, PackChannel channel);

// Starts the detached worker; throws std::system_error(resource_unavailable_try_again) when it
// cannot, whatever the reason (no thread, no memory), and nothing is then ever posted.
void StartPackWorker(HWND hwnd, const CString& sourceDir, const CString& outputPath, const PackChannel& channel,
                     const WorkerStarter& start = StartWorkerThread);

// The worker thread's body: runs the job, posts every line and then the outcome, deletes the job.
void PackWorkerMain(std::unique_ptr<PackJob> job, const PackChannel& channel);
