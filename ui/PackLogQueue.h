#pragma once

#include "CString.h"

#include <windows.h>

#include <chrono>
#include <memory>
#include <vector>

// How much one batch of log lines may take from the queue before the window answers again.
// Under Wine each take costs some 40 us and the pane some 50 us a line, so 30 ms or 1000 lines
// keep a batch well under 100 ms.
struct LogBatchLimits {
    std::chrono::milliseconds time;
    size_t lines;
};
constexpr LogBatchLimits kLogBatchLimits{std::chrono::milliseconds(30), 1000};

// The line of the WM_PACK_LOG being handled, then those of the WM_PACK_LOG messages already
// waiting for hwnd in this thread's queue, in order, until a limit is reached. Each record
// taken is deleted here; null records give no line. Other messages stay queued.
std::vector<CString> TakeWaitingLogLines(HWND hwnd, std::unique_ptr<CString> first,
                                         const LogBatchLimits& limits = kLogBatchLimits);
