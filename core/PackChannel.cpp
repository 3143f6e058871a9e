#include "PackChannel.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace {

constexpr DWORD kFirstRetryDelayMs = 1;
constexpr DWORD kLongestRetryDelayMs = 50;

constexpr size_t kLinesBetweenInputChecks = 32;

// A key or a mouse button waits in this thread's queue: the operator comes before more lines.
bool InputIsWaiting()
{
    return HIWORD(GetQueueStatus(QS_KEY | QS_MOUSEBUTTON)) != 0;
}

} // namespace

struct PackChannel::Shared {
    MessagePoster post;
    size_t maxWaitingLines;
    std::mutex mutex;
    // Records posted and not yet taken. Any process may post these message numbers with any
    // WPARAM; only what is listed here is ever read or deleted.
    std::unordered_set<CString*> lines;
    std::unordered_set<PackResult*> results;

    Shared(MessagePoster poster, size_t bound) : post(std::move(poster)), maxWaitingLines(bound) {}
    // Records whose window went away before taking them.
    ~Shared()
    {
        for (CString* line : lines)
            delete line;
        for (PackResult* result : results)
            delete result;
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    template <class Record>
    bool Register(std::unordered_set<Record*>& outstanding, Record* record, size_t bound)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (outstanding.size() >= bound)
            return false;
        outstanding.insert(record);
        return true;
    }

    template <class Record>
    std::unique_ptr<Record> Take(std::unordered_set<Record*>& outstanding, WPARAM wParam)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = outstanding.find(reinterpret_cast<Record*>(wParam));
        if (found == outstanding.end())
            return nullptr;
        std::unique_ptr<Record> record(*found);
        outstanding.erase(found);
        return record;
    }

    // On Windows a thread's queue refuses posts past 10 000 waiting messages, which a large
    // game's archiver output reaches; dropping the post then would lose lines or, worse,
    // WM_PACK_DONE and leave the window busy for good. So while the window exists a refused post
    // waits, a little longer each time, and is tried again; this also holds back the reading of
    // the archiver's output until the window catches up.
    template <class Record>
    void Post(HWND hwnd, UINT message, std::unique_ptr<Record> record, LPARAM lParam,
              std::unordered_set<Record*>& outstanding, size_t bound)
    {
        for (DWORD delay = kFirstRetryDelayMs;; delay = std::min(delay * 2, kLongestRetryDelayMs)) {
            // Listed before the post, since the window may take the record at once.
            if (Register(outstanding, record.get(), bound)) {
                if (post(hwnd, message, reinterpret_cast<WPARAM>(record.get()), lParam)) {
                    record.release();
                    return;
                }
                // Not posted: the record stays the poster's.
                Take(outstanding, reinterpret_cast<WPARAM>(record.get())).release();
            }
            if (!IsWindow(hwnd))
                return;
            Sleep(delay);
        }
    }
};

PackChannel::PackChannel(MessagePoster post, size_t maxWaitingLines)
    : m_shared(std::make_shared<Shared>(std::move(post), maxWaitingLines))
{
}

void PackChannel::PostLine(HWND hwnd, const CString& line) const
{
    m_shared->Post(hwnd, WM_PACK_LOG, std::make_unique<CString>(line), 0, m_shared->lines, m_shared->maxWaitingLines);
}

void PackChannel::PostOutcome(HWND hwnd, bool success, const CString& outputPath, int32_t exitCode) const
{
    m_shared->Post(hwnd, WM_PACK_DONE, std::make_unique<PackResult>(PackResult{success, outputPath}),
                   static_cast<LPARAM>(exitCode), m_shared->results, SIZE_MAX);
}

std::vector<CString> PackChannel::TakeLines(HWND hwnd, WPARAM first, const LineBatchLimits& limits,
                                            bool* linesLeft) const
{
    std::vector<CString> lines;
    if (const std::unique_ptr<CString> record = m_shared->Take(m_shared->lines, first))
        lines.push_back(std::move(*record));
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    MSG message;
    bool left = true;
    // Asking for input costs as much as taking a line, so it is asked every few lines.
    for (size_t tries = 0; lines.size() < limits.lines && std::chrono::steady_clock::now() < deadline &&
                           (++tries % kLinesBetweenInputChecks != 0 || !InputIsWaiting());) {
        if (!PeekMessageW(&message, hwnd, WM_PACK_LOG, WM_PACK_LOG, PM_REMOVE)) {
            left = false;
            break;
        }
        // PeekMessage hands out WM_QUIT whatever its filter; it stays for the message loop.
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (const std::unique_ptr<CString> record = m_shared->Take(m_shared->lines, message.wParam))
            lines.push_back(std::move(*record));
    }
    if (linesLeft)
        *linesLeft = left;
    return lines;
}

std::optional<PackOutcome> PackChannel::TakeOutcome(WPARAM wParam, LPARAM lParam) const
{
    const std::unique_ptr<PackResult> record = m_shared->Take(m_shared->results, wParam);
    if (!record)
        return std::nullopt;
    return PackOutcome{record->success, record->outputPath, static_cast<int32_t>(lParam)};
}
