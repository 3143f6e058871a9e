/*
 * Drains waiting log messages, whose wParam owns a heap string, into one batch.
 */
#include "PackLogQueue.h"

#include "PackWorker.h"

std::vector<CString> TakeWaitingLogLines(HWND hwnd, std::unique_ptr<CString> first, const LogBatchLimits& limits)
{
    std::vector<CString> lines;
    if (first)
        lines.push_back(std::move(*first));
    first.reset();
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    MSG message;
    // The limits are tested before the peek: a message removed first and then left unhandled would
    // lose its line and leak its record.
    while (lines.size() < limits.lines && std::chrono::steady_clock::now() < deadline &&
           PeekMessageW(&message, hwnd, WM_PACK_LOG, WM_PACK_LOG, PM_REMOVE)) {
        const std::unique_ptr<CString> record(reinterpret_cast<CString*>(message.wParam));
        if (record)
            lines.push_back(std::move(*record));
    }
    return lines;
}
