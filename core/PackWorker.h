#pragma once
// The pack job's worker thread and the two messages by which it reports to the window.
// Each message carries a heap record in its WPARAM: the poster owns it until a post succeeds,
// the window from then on, and whoever owns it last deletes it.

#include "CString.h"

#include <windows.h>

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

// Starts the detached worker thread; throws std::system_error(resource_unavailable_try_again) when it cannot.
void StartPackWorker(HWND hwnd, const CString& sourceDir, const CString& outputPath);
void StartPackWorker(HWND hwnd, const CString& sourceDir, const CString& outputPath, MessagePoster post);

// The worker thread's body: runs the job, posts every line and then WM_PACK_DONE, deletes the job.
void PackWorkerMain(std::unique_ptr<PackJob> job, const MessagePoster& post);
