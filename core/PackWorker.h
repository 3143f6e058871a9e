#pragma once
// The pack job's worker thread and the two messages by which it reports to the window.
// Each message carries a heap record in its WPARAM: the poster owns it until a post succeeds,
// the window from then on, and whoever owns it last deletes it.

#include "CString.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

constexpr UINT WM_PACK_LOG = WM_APP + 1;   // WPARAM: CString* line record (heap), LPARAM 0
constexpr UINT WM_PACK_DONE = WM_APP + 2;  // WPARAM: PackResult* (heap), LPARAM: exit code as int32_t

struct PackJob {
    HWND hwnd;
    CString sourceDir;
    CString outputPath;
};

struct PackResult {
    bool success;
    CString outputPath;
};

// How the worker posts: PostMessageW, or a stand-in that tests make refuse posts.
using MessagePoster = std::function<BOOL(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)>;

// Bounds how many of the window's lines wait in its queue. Windows refuses posts past 10 000
// waiting messages, and the worker then holds the job back until the window has caught up;
// Wine refuses none, so a fast archiver could run far ahead of the window, which would then
// still be showing lines long after the archiver ended. The bound makes both behave alike.
class WaitingLines {
public:
    explicit WaitingLines(long limit) : m_limit(limit) {}
    // Posts through post, but refuses a WM_PACK_LOG while limit lines are waiting.
    // The poster may outlive this object.
    MessagePoster Poster(MessagePoster post) const;
    // The window has taken that many lines off its queue.
    void Taken(size_t count) { m_waiting->fetch_sub(static_cast<long>(count)); }

private:
    long m_limit;
    std::shared_ptr<std::atomic<long>> m_waiting = std::make_shared<std::atomic<long>>(0);
};

// Starts the detached worker thread; throws std::system_error(resource_unavailable_try_again) when it cannot.
void StartPackWorker(HWND hwnd, const CString& sourceDir, const CString& outputPath);
void StartPackWorker(HWND hwnd, const CString& sourceDir, const CString& outputPath, MessagePoster post);

// The worker thread's body: runs the job, posts every line and then WM_PACK_DONE, deletes the job.
void PackWorkerMain(std::unique_ptr<PackJob> job, const MessagePoster& post);
