/*
 * Checks how posted log lines are collected from the test thread's own message queue. Both
 * message-only windows belong to that thread, so what is posted to either stays queued until a
 * test takes it. Each WM_PACK_LOG message carries a heap CString, or null, in wParam, and whoever
 * removes the message must free it. A test posts lines, calls TakeWaitingLogLines for one window,
 * then uses Queued to see what was left behind.
 */
#include "PackLogQueue.h"
#include "PackWorker.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing_support::Utf8;
using testing_support::Utf8Lines;

namespace {

using namespace std::chrono_literals;

class PackLogQueueTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_window = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
        m_other = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(m_window && m_other);
    }
    void TearDown() override
    {
        // Whatever a test left queued goes with its records.
        MSG message;
        // This pass must come first: the loop after it discards messages without looking at
        // wParam, so a record still queued would leak there.
        while (PeekMessageW(&message, nullptr, WM_PACK_LOG, WM_PACK_LOG, PM_REMOVE))
            delete reinterpret_cast<CString*>(message.wParam);
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
        DestroyWindow(m_window);
        DestroyWindow(m_other);
    }

    void PostLine(HWND window, const wchar_t* line) const
    {
        ASSERT_TRUE(PostMessageW(window, WM_PACK_LOG, reinterpret_cast<WPARAM>(line ? new CString(line) : nullptr), 0));
    }
    // The messages left in the queue: the message, and the line for WM_PACK_LOG.
    std::vector<std::string> Queued() const
    {
        std::vector<std::string> queued;
        MSG message;
        // The null window filter covers both windows, and removing the messages means a second
        // call would find nothing.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_PACK_LOG) {
                const std::unique_ptr<CString> record(reinterpret_cast<CString*>(message.wParam));
                queued.push_back((message.hwnd == m_other ? "other: " : "log: ") + (record ? Utf8(*record) : "(null)"));
            } else if (message.message == WM_PACK_DONE) {
                queued.push_back("done");
            }
        }
        return queued;
    }

    HWND m_window = nullptr;
    HWND m_other = nullptr;
};

} // namespace

TEST_F(PackLogQueueTest, TakesTheWaitingLinesInOrderAndLeavesEverythingElse)
{
    // "first" stands for the record already being handled, so it precedes the queue. The null
    // record yields no line, while the empty string yields an empty one.
    PostLine(m_window, L"second");
    PostLine(m_other, L"not ours");
    PostLine(m_window, nullptr);
    PostLine(m_window, L"");
    PostLine(m_window, L"third");
    ASSERT_TRUE(PostMessageW(m_window, WM_PACK_DONE, 0, 0));
    const std::vector<CString> lines = TakeWaitingLogLines(m_window, std::make_unique<CString>(L"first"));
    EXPECT_EQ(Utf8Lines(lines), (std::vector<std::string>{"first", "second", "", "third"}));
    EXPECT_EQ(Queued(), (std::vector<std::string>{"other: not ours", "done"}));
}

TEST_F(PackLogQueueTest, StopsAtTheLimitsAndLeavesTheRestInOrder)
{
    // The limit of 3 counts the line passed in: "1" plus two from the queue.
    for (const wchar_t* line : {L"2", L"3", L"4", L"5"})
        PostLine(m_window, line);
    EXPECT_EQ(Utf8Lines(TakeWaitingLogLines(m_window, std::make_unique<CString>(L"1"), {1h, 3})),
              (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Utf8Lines(TakeWaitingLogLines(m_window, nullptr, {0ms, 1000})), std::vector<std::string>{})
        << "no time: only the line being handled, and a null record gives none";
    EXPECT_EQ(Queued(), (std::vector<std::string>{"log: 4", "log: 5"}));
}
