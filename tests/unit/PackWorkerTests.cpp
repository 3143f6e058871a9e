#include "PackWorker.h"
#include "FailingWorkerStarters.h"

#include "Locations.h"
#include "PackRunner.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

using namespace testing_support;

// Blocks from operator new that are still live. A job's records and their strings all come from
// here, so once a worker has ended the count is back where it was only if each record was deleted
// exactly once: a leak leaves it higher, a second delete takes it lower.
static std::atomic<long> g_liveBlocks{0};

void* operator new(std::size_t size)
{
    void* block = std::malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    ++g_liveBlocks;
    return block;
}

void operator delete(void* block) noexcept
{
    if (!block)
        return;
    --g_liveBlocks;
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    operator delete(block);
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void operator delete[](void* block) noexcept
{
    operator delete(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    operator delete(block);
}

namespace {

constexpr DWORD kPatienceMs = 30000;
const char kMissingArchiver[] = "[错误] 未找到 7z.exe，请将 7z.exe 放在 qubrix.exe 同目录或 tools 子目录。";

// A message-only window on the test's thread: the worker's posts land in this thread's queue.
class TestWindow {
public:
    TestWindow()
    {
        static const ATOM windowClass = [] {
            WNDCLASSW info = {};
            info.lpfnWndProc = DefWindowProcW;
            info.hInstance = GetModuleHandleW(nullptr);
            info.lpszClassName = L"QubrixPackWorkerTest";
            return RegisterClassW(&info);
        }();
        m_hwnd = CreateWindowExW(0, MAKEINTATOM(windowClass), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    }
    ~TestWindow() { Destroy(); }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND Get() const { return m_hwnd; }
    void Destroy()
    {
        if (m_hwnd)
            DestroyWindow(m_hwnd);
        m_hwnd = nullptr;
    }

private:
    HWND m_hwnd = nullptr;
};

// What the window received, taken through the job's channel as the dialog takes it, one line
// a message; the channel deletes each record it hands out.
struct Delivery {
    PackChannel channel;
    Lines lines;
    int doneCount = 0;
    bool lineAfterDone = false;
    bool success = false;
    std::string outputPath;
    int32_t exitCode = 12345;

    // Takes one message of the job; false for any other message.
    bool Take(const MSG& msg)
    {
        if (msg.message == WM_PACK_LOG) {
            for (const CString& line : channel.TakeLines(msg.hwnd, msg.wParam, {std::chrono::milliseconds(0), 1}))
                lines.push_back(Utf8(line));
            lineAfterDone = lineAfterDone || doneCount > 0;
            return true;
        }
        if (msg.message == WM_PACK_DONE) {
            const std::optional<PackOutcome> outcome = channel.TakeOutcome(msg.wParam, msg.lParam);
            if (!outcome)
                return true;
            ++doneCount;
            success = outcome->success;
            outputPath = Utf8(outcome->outputPath);
            exitCode = outcome->exitCode;
            return true;
        }
        return false;
    }
};

// Handles one message of the test thread's queue; false when the queue is empty.
// afterEach runs after every message of the job, to make the window slow.
bool PumpOne(Delivery& delivery, void (*afterEach)() = nullptr)
{
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        return false;
    if (!delivery.Take(msg))
        DispatchMessageW(&msg);
    else if (afterEach)
        afterEach();
    return true;
}

// Runs the test thread's message loop until the condition holds; false when time runs out.
template <class Condition>
bool PumpUntil(Delivery& delivery, Condition condition, void (*afterEach)() = nullptr)
{
    const ULONGLONG deadline = GetTickCount64() + kPatienceMs;
    for (;;) {
        while (!condition() && PumpOne(delivery, afterEach)) {
        }
        if (condition())
            return true;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline)
            return false;
        // Short waits, since the condition may also depend on the worker thread.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 10)),
                                  QS_ALLINPUT);
    }
}

bool PumpUntilDone(Delivery& delivery, void (*afterEach)() = nullptr)
{
    return PumpUntil(delivery, [&] { return delivery.doneCount > 0; }, afterEach);
}

// Waits until the detached worker has ended and the live blocks are back at the baseline.
void ExpectEverythingFreed(long baseline)
{
    const ULONGLONG deadline = GetTickCount64() + kPatienceMs;
    while (g_liveBlocks != baseline && GetTickCount64() < deadline)
        Sleep(5);
    EXPECT_EQ(g_liveBlocks - baseline, 0) << "blocks still live (or deleted twice) after the job";
}

// Every post the worker tried, in order: the line's text, or "DONE" for WM_PACK_DONE.
class PostLog {
public:
    void Add(UINT message, WPARAM wParam, bool refused)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_attempts.push_back(message == WM_PACK_LOG ? Utf8(*reinterpret_cast<const CString*>(wParam)) : "DONE");
        m_refusals += refused ? 1 : 0;
    }
    Lines Attempts()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_attempts;
    }
    bool LastAttemptWasDone()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return !m_attempts.empty() && m_attempts.back() == "DONE";
    }
    size_t Refusals()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_refusals;
    }

private:
    std::mutex m_mutex;
    Lines m_attempts;
    size_t m_refusals = 0;
};

std::string Joined(const Lines& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line;
    return text;
}

// Waits until the worker has tried its last post, WM_PACK_DONE, which it does not try again
// once the window is gone.
bool WaitForTheLastTry(const std::shared_ptr<PostLog>& log)
{
    const ULONGLONG deadline = GetTickCount64() + kPatienceMs;
    const auto triedDone = [&] { return log->LastAttemptWasDone(); };
    while (!triedDone() && GetTickCount64() < deadline)
        Sleep(5);
    return triedDone();
}

// Runs body(window, delivery) with a fresh window; afterwards, once the worker has ended, every
// block allocated since the start must be freed again.
template <class Body>
void RunCounted(Body body)
{
    const long baseline = g_liveBlocks;
    {
        TestWindow window;
        Delivery delivery;
        body(window, delivery);
    }
    ExpectEverythingFreed(baseline);
}

class PackWorkerTest : public testing::Test {
protected:
    void SetUp() override { WriteBytes(m_game / L"game.exe", "MZ game"); }
    void TearDown() override
    {
        RemoveTree(m_output);
        RemoveTree(GetToolDirectory() + L"\\7z.exe");
        RemoveTree(GetToolDirectory() + L"\\fake7z.script");
        RemoveTree(GetToolDirectory() + L"\\released");
    }

    // Puts the fake archiver in place and returns the lines that the job reports when run straight,
    // without a worker: what the window must get. A null script leaves the archiver missing.
    Lines ReportedLines(const char* script)
    {
        if (script)
            InstallFakeArchiver(GetToolDirectory(), script);
        Lines lines;
        int32_t exitCode = 0;
        RunPackJob(m_game.Path(), m_output, [&](const CString& line) { lines.push_back(Utf8(line)); }, exitCode);
        RemoveTree(m_output);
        return lines;
    }

    // Starts the job with a poster that logs every try and refuses it as a full queue does when
    // refuse (called on the worker thread) says so; the others go to PostMessageW. The log lives
    // as long as the worker needs it, whatever happens to the test.
    std::shared_ptr<PostLog> StartWatchedWorker(HWND hwnd, Delivery& delivery, std::function<bool()> refuse)
    {
        const auto log = std::make_shared<PostLog>();
        delivery.channel = PackChannel([log, refuse](HWND target, UINT message, WPARAM wParam, LPARAM lParam) -> BOOL {
            const bool refused = refuse();
            log->Add(message, wParam, refused);
            if (!refused)
                return PostMessageW(target, message, wParam, lParam);
            SetLastError(ERROR_NOT_ENOUGH_QUOTA);
            return FALSE;
        });
        StartPackWorker(hwnd, m_game.Path(), m_output, delivery.channel);
        return log;
    }

    // Every line once and in order, then one WM_PACK_DONE with the job's output path. Reads of the
    // pipe may cut a flood's lines elsewhere than the straight run did: from floodFrom on, only the
    // text with the lines joined and the closing line must be the same.
    void ExpectDeliveredOnce(const Delivery& delivery, const Lines& lines, size_t floodFrom = SIZE_MAX)
    {
        if (floodFrom >= lines.size()) {
            EXPECT_EQ(delivery.lines, lines);
        } else {
            ASSERT_GT(delivery.lines.size(), floodFrom);
            EXPECT_EQ(Lines(delivery.lines.begin(), delivery.lines.begin() + floodFrom),
                      Lines(lines.begin(), lines.begin() + floodFrom));
            EXPECT_EQ(Joined(delivery.lines), Joined(lines));
            EXPECT_EQ(delivery.lines.back(), lines.back());
        }
        EXPECT_EQ(delivery.doneCount, 1);
        EXPECT_FALSE(delivery.lineAfterDone);
        EXPECT_EQ(delivery.outputPath, Utf8(m_output));
    }

    TempDir m_game{L"game 游戏"};
    const CString m_output = MakeOutputPath(L"480");
};

} // namespace

TEST_F(PackWorkerTest, DeliversEveryLineInOrderThenOneDoneAndFreesEveryRecord)
{
    const Lines expected = ReportedLines("out first\\r\\n\\r\\nthird\\n\ncwd\nflood 3000 40\narchive7z\n");
    ASSERT_GT(expected.size(), 3000u);
    RunCounted([&](TestWindow& window, Delivery& delivery) {
        CString sourceDir = m_game.Path();
        CString outputPath = m_output;
        StartPackWorker(window.Get(), sourceDir, outputPath, delivery.channel);
        // The job has copies of its own: what the caller does with its strings now changes nothing.
        sourceDir = L"C:\\somewhere else";
        outputPath.Empty();

        EXPECT_TRUE(PumpUntilDone(delivery));
        ExpectDeliveredOnce(delivery, expected, 8);
        EXPECT_TRUE(delivery.success);
        EXPECT_EQ(delivery.exitCode, 0);
    });
    EXPECT_EQ(ReadBytes(m_output), ResourceBytes(L"COMPLETE_ARCHIVE"));
}

TEST_F(PackWorkerTest, DoneCarriesTheOutcomeAndTheSignedExitCode)
{
    struct Case {
        const char* name;
        const char* script;  // null: no archiver at all
        bool success;
        int32_t exitCode;
    };
    const Case cases[] = {
        {"archiver missing", nullptr, false, -1},
        {"success", "archive7z\n", true, 0},
        {"failure after the archive was written", "archive\nexit 1\n", false, 1},
        {"crash", "exit 0xC0000005\n", false, static_cast<int32_t>(0xC0000005)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);  // outside the count: the trace's own blocks outlive it
        const Lines expected = ReportedLines(c.script);
        if (!c.script) {
            EXPECT_EQ(expected, Lines{kMissingArchiver});
        }
        RunCounted([&](TestWindow& window, Delivery& delivery) {
            StartPackWorker(window.Get(), m_game.Path(), m_output, delivery.channel);
            EXPECT_TRUE(PumpUntilDone(delivery));
            ExpectDeliveredOnce(delivery, expected);
            EXPECT_EQ(delivery.success, c.success);
            EXPECT_EQ(delivery.exitCode, c.exitCode);
        });
        RemoveTree(m_output);
    }
}

TEST_F(PackWorkerTest, RefusedPostsAreTriedAgainUntilTaken)
{
    const Lines expected = ReportedLines("out a\\r\\nb\\r\\n\\r\\nc\\r\\n\narchive7z\n");
    RunCounted([&](TestWindow& window, Delivery& delivery) {
        // Every post is refused twice, as by a full queue, before it is taken.
        const auto log = StartWatchedWorker(window.Get(), delivery, [tries = 0]() mutable { return tries++ % 3 < 2; });
        EXPECT_TRUE(PumpUntilDone(delivery));
        ExpectDeliveredOnce(delivery, expected);
        EXPECT_TRUE(delivery.success);

        Lines tripled;
        for (const std::string& line : expected)
            tripled.insert(tripled.end(), 3, line);
        tripled.insert(tripled.end(), 3, "DONE");
        EXPECT_EQ(log->Attempts(), tripled);
    });
}

namespace {

// A queue that holds only a few messages, drained by a slow window.
constexpr long kQueueLimit = 8;
std::atomic<long> g_waiting{0};

void SlowWindowTakesOne()
{
    --g_waiting;
    Sleep(1);
}

} // namespace

TEST_F(PackWorkerTest, FullQueueHoldsTheJobBackWithoutLosingAnything)
{
    const Lines expected = ReportedLines("flood 400 30\narchive7z\n");
    g_waiting = 0;
    RunCounted([&](TestWindow& window, Delivery& delivery) {
        const auto log = StartWatchedWorker(window.Get(), delivery, [] {
            if (g_waiting >= kQueueLimit)
                return true;
            ++g_waiting;
            return false;
        });
        EXPECT_TRUE(PumpUntilDone(delivery, SlowWindowTakesOne));
        ExpectDeliveredOnce(delivery, expected, 4);
        EXPECT_TRUE(delivery.success);

        EXPECT_GT(log->Refusals(), 0u) << "the queue never filled: nothing was proven";
        // A worker that waits between tries needs a few per message; one that spins needs thousands.
        EXPECT_LT(log->Refusals(), 10 * (expected.size() + 1));
    });
}

TEST_F(PackWorkerTest, WorkerGivesUpARefusedPostOnceTheWindowIsGone)
{
    const Lines expected = ReportedLines("out a\\nb\\nc\\n\narchive7z\n");
    ASSERT_EQ(expected.size(), 8u);
    RunCounted([&](TestWindow& window, Delivery& delivery) {
        // The first three posts are taken; from then on the queue stays full for good.
        const auto log = StartWatchedWorker(window.Get(), delivery, [tries = 0]() mutable { return ++tries > 3; });
        // While the window exists the worker keeps trying the fourth line.
        EXPECT_TRUE(PumpUntil(delivery, [&] { return delivery.lines.size() == 3 && log->Attempts().size() >= 8; }));
        EXPECT_EQ(delivery.lines, Lines(expected.begin(), expected.begin() + 3));
        window.Destroy();

        ASSERT_TRUE(WaitForTheLastTry(log));
        EXPECT_TRUE(Exists(m_output)) << "the job did not run on to its end";
        // The fourth line was tried until the window was gone; every later post only once.
        const Lines attempts = log->Attempts();
        const auto fourthTries = std::count(attempts.begin(), attempts.end(), expected[3]);
        EXPECT_GE(fourthTries, 5);
        Lines tried(expected.begin(), expected.begin() + 3);
        tried.insert(tried.end(), static_cast<size_t>(fourthTries), expected[3]);
        tried.insert(tried.end(), expected.begin() + 4, expected.end());
        tried.push_back("DONE");
        EXPECT_EQ(attempts, tried);
    });
}

TEST_F(PackWorkerTest, DestroyedWindowMakesLaterPostsFailWithoutLeaks)
{
    const CString released = GetToolDirectory() + L"\\released";
    const std::string script = "out first\\n\nwaitfile " + Utf8(released) + "\nout second\\nthird\\n\narchive7z\n";
    InstallFakeArchiver(GetToolDirectory(), script);
    RunCounted([&](TestWindow& window, Delivery& delivery) {
        const auto log = StartWatchedWorker(window.Get(), delivery, [] { return false; });
        // The archiver now waits, so nothing is in flight once "first" has arrived.
        EXPECT_TRUE(PumpUntil(delivery, [&] { return !delivery.lines.empty() && delivery.lines.back() == "first"; }));
        EXPECT_EQ(delivery.lines.size(), 5u);
        window.Destroy();
        WriteBytes(released, "go");

        ASSERT_TRUE(WaitForTheLastTry(log));
        EXPECT_TRUE(Exists(m_output)) << "the job did not run on to its end";
        const Lines attempts = log->Attempts();
        EXPECT_EQ(Lines(attempts.begin() + std::min<size_t>(attempts.size(), 5), attempts.end()),
                  (Lines{"waitfile: released", "second", "third", "[成功] 打包完成。", "DONE"}));
        while (PumpOne(delivery)) {
        }
        EXPECT_EQ(delivery.lines.size(), 5u);
        EXPECT_EQ(delivery.doneCount, 0);
    });
}

TEST_F(PackWorkerTest, AWorkerThatCannotStartThrowsTheSystemErrorAndLeavesNothing)
{
    for (const FailingWorkerStarter& c : FailingWorkerStarters()) {
        SCOPED_TRACE(c.name);
        RunCounted([&](TestWindow& window, Delivery& delivery) {
            try {
                StartPackWorker(window.Get(), m_game.Path(), m_output, delivery.channel, c.start);
                ADD_FAILURE() << "no exception";
            } catch (const std::system_error& error) {
                EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
            }
            EXPECT_FALSE(PumpOne(delivery)) << "nothing is posted for the job";
        });
    }
}

TEST_F(PackWorkerTest, TheWorkerAsksToKeepTheSystemAwakeWhileTheJobRunsAndLetsGoAfterwards)
{
    // Wine neither sleeps nor keeps a state per thread: it keeps one for the whole process and
    // hands back the last one set. So this shows only what the worker asks for, read back on
    // its own thread while it posts and on this thread once it has ended; whether Windows then
    // stays awake, Wine cannot show.
    ReportedLines("out a\\n\narchive7z\n");
    SetThreadExecutionState(ES_CONTINUOUS);
    std::mutex lock;
    std::vector<EXECUTION_STATE> whilePosting;
    whilePosting.reserve(64);  // outside the count: it outlives the job
    RunCounted([&](TestWindow& window, Delivery& delivery) {
        delivery.channel = PackChannel([&](HWND target, UINT message, WPARAM wParam, LPARAM lParam) -> BOOL {
            // Reading the state means setting one; the one read is put back at once.
            const EXECUTION_STATE state = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
            SetThreadExecutionState(state);
            {
                const std::lock_guard<std::mutex> guard(lock);
                whilePosting.push_back(state);
            }
            return PostMessageW(target, message, wParam, lParam);
        });
        StartPackWorker(window.Get(), m_game.Path(), m_output, delivery.channel);
        EXPECT_TRUE(PumpUntilDone(delivery));
    });
    ASSERT_FALSE(whilePosting.empty());
    for (const EXECUTION_STATE state : whilePosting)
        EXPECT_EQ(state, static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), static_cast<EXECUTION_STATE>(ES_CONTINUOUS))
        << "cleared when the job ended";
}
