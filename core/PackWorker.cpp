#include "PackWorker.h"

#include "PackRunner.h"

#include <cstdint>
#include <system_error>
#include <thread>

namespace {

// Windows counts neither disk nor processor work as use of the machine, so a pack longer than
// the power plan's sleep time would stall when nobody touches the PC. The display may still
// turn off. Per thread; cleared when the job ends, however it ends.
class SystemKeptAwake {
public:
    SystemKeptAwake() { SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED); }
    ~SystemKeptAwake() { SetThreadExecutionState(ES_CONTINUOUS); }
    SystemKeptAwake(const SystemKeptAwake&) = delete;
    SystemKeptAwake& operator=(const SystemKeptAwake&) = delete;
};

} // namespace

void StartWorkerThread(std::unique_ptr<PackJob> job, PackChannel channel)
{
    // The thread's arguments own the job; if the thread cannot start they are destroyed with it.
    std::thread(PackWorkerMain, std::move(job), std::move(channel)).detach();
}

void StartPackWorker(HWND hwnd, const CString& sourceDir, const CString& outputPath, const PackChannel& channel,
                     const WorkerStarter& start)
{
    try {
        start(std::make_unique<PackJob>(PackJob{hwnd, sourceDir, outputPath}), channel);
    } catch (...) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start the pack worker thread");
    }
}

void PackWorkerMain(std::unique_ptr<PackJob> job, const PackChannel& channel)
{
    const SystemKeptAwake awake;
    const HWND hwnd = job->hwnd;
    const LineSink sink = [hwnd, &channel](const CString& line) { channel.PostLine(hwnd, line); };
    int32_t exitCode = -1;
    const bool success = RunPackJob(job->sourceDir, job->outputPath, sink, exitCode);
    channel.PostOutcome(hwnd, success, job->outputPath, exitCode);
}
