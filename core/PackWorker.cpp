#include "PackWorker.h"

#include "PackRunner.h"

#include <algorithm>
#include <system_error>
#include <thread>

namespace {

constexpr DWORD kFirstRetryDelayMs = 1;
constexpr DWORD kLongestRetryDelayMs = 50;

// Hands the record to the window with the message. On Windows a thread's queue refuses posts
// past 10 000 waiting messages (ERROR_NOT_ENOUGH_QUOTA), which a large game's archiver output
// reaches; dropping the post then would lose lines or, worse, WM_PACK_DONE and leave the window
// busy for good. So while the window exists a refused post waits, a little longer each time, and
// is tried again; this also holds back the reading of the archiver's output until the window
// catches up. Once the window is gone the record is deleted here.
template <class Record>
void PostRecord(const MessagePoster& post, HWND hwnd, UINT message, std::unique_ptr<Record> record, LPARAM lParam)
{
    for (DWORD delay = kFirstRetryDelayMs;; delay = std::min(delay * 2, kLongestRetryDelayMs)) {
        if (post(hwnd, message, reinterpret_cast<WPARAM>(record.get()), lParam)) {
            record.release();
            return;
        }
        if (!IsWindow(hwnd))
            return;
        Sleep(delay);
    }
}

} // namespace

MessagePoster WaitingLines::Poster(MessagePoster post) const
{
    return [waiting = m_waiting, limit = m_limit, post = std::move(post)](HWND hwnd, UINT message, WPARAM wParam,
                                                                          LPARAM lParam) -> BOOL {
        if (message != WM_PACK_LOG)
            return post(hwnd, message, wParam, lParam);
        if (waiting->load() >= limit) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        }
        // Counted before the post, since the window may take the line at once.
        waiting->fetch_add(1);
        if (post(hwnd, message, wParam, lParam))
            return TRUE;
        waiting->fetch_sub(1);
        return FALSE;
    };
}

void StartPackWorker(HWND hwnd, const CString& sourceDir, const CString& outputPath)
{
    StartPackWorker(hwnd, sourceDir, outputPath, PostMessageW);
}

void StartPackWorker(HWND hwnd, const CString& sourceDir, const CString& outputPath, MessagePoster post)
{
    auto job = std::make_unique<PackJob>(PackJob{hwnd, sourceDir, outputPath});
    try {
        // The thread's arguments own the job; if the thread cannot start they are destroyed with it.
        std::thread(PackWorkerMain, std::move(job), std::move(post)).detach();
    } catch (const std::system_error&) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "cannot start the pack worker thread");
    }
}

void PackWorkerMain(std::unique_ptr<PackJob> job, const MessagePoster& post)
{
    const HWND hwnd = job->hwnd;
    const LineSink sink = [hwnd, &post](const CString& line) {
        PostRecord(post, hwnd, WM_PACK_LOG, std::make_unique<CString>(line), 0);
    };
    int32_t exitCode = -1;
    const bool success = RunPackJob(job->sourceDir, job->outputPath, sink, exitCode);
    PostRecord(post, hwnd, WM_PACK_DONE, std::make_unique<PackResult>(PackResult{success, job->outputPath}),
               static_cast<LPARAM>(exitCode));
}
