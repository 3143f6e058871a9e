#pragma once
// The one way from a pack job's worker thread to the dialog: two posted messages, each carrying
// a heap record in its WPARAM. The poster owns a record until a post succeeds, the channel from
// then on until the window takes it; the window reads records only through the channel, which
// knows every record this process posted and still has outstanding and ignores anything else
// sent with these message numbers.

#include "CString.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

constexpr UINT WM_PACK_LOG = WM_APP + 1;   // WPARAM: line record, LPARAM 0
constexpr UINT WM_PACK_DONE = WM_APP + 2;  // WPARAM: PackResult record, LPARAM: exit code as int32_t

struct PackResult {
    bool success;
    CString outputPath;
};

// What the window learns from WM_PACK_DONE.
struct PackOutcome {
    bool success;
    CString outputPath;
    int32_t exitCode;
};

// How the channel posts: PostMessageW, or a stand-in that tests make refuse posts.
using MessagePoster = std::function<BOOL(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)>;

// How much one batch of lines may take from the queue before the window answers again
// (what these cost is in docs/performance.md, "Flood").
struct LineBatchLimits {
    std::chrono::milliseconds time;
    size_t lines;
};
constexpr LineBatchLimits kLineBatchLimits{std::chrono::milliseconds(20), 1000};

// Windows refuses posts past 10 000 waiting messages; Wine refuses none, so a fast archiver
// could run far ahead of the window, which would then still be showing lines long after the
// archiver ended. The channel holds the worker back once this many lines wait, on both.
constexpr size_t kMaxWaitingLines = 3000;

// Copies share one channel; the worker's copy may outlive the window's.
class PackChannel {
public:
    explicit PackChannel(MessagePoster post = PostMessageW, size_t maxWaitingLines = kMaxWaitingLines);

    // Worker side, from any thread. Hands a copy of the line, or the outcome, to hwnd. A refused
    // post, or a line past the bound, waits a little longer each time and is tried again while
    // the window exists; once it is gone the record is deleted here.
    void PostLine(HWND hwnd, const CString& line) const;
    void PostOutcome(HWND hwnd, bool success, const CString& outputPath, int32_t exitCode) const;

    // Window side. The line of the WM_PACK_LOG being handled, then those of the WM_PACK_LOG
    // messages already waiting for hwnd in this thread's queue, in order, until a limit is
    // reached; each record taken is deleted. Messages that carry no outstanding record of this
    // channel give nothing; other messages stay queued. linesLeft: whether it stopped at a limit
    // (or for input) rather than at the end of those waiting.
    std::vector<CString> TakeLines(HWND hwnd, WPARAM first, const LineBatchLimits& limits = kLineBatchLimits,
                                   bool* linesLeft = nullptr) const;
    // The outcome that this WM_PACK_DONE carries, its record deleted; nothing when the message
    // carries no outstanding record of this channel.
    std::optional<PackOutcome> TakeOutcome(WPARAM wParam, LPARAM lParam) const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
