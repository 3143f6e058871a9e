/*
 * Checks a channel that hands text lines and job results to a window as posted messages, the
 * WPARAM carrying the record. A test posts through the channel, removes the first message itself
 * as a message loop would, and passes its WPARAM to TakeLines, which goes on to collect further
 * lines waiting for that window; results go through TakeOutcome with both message parameters. The
 * last two tests build a channel with a posting function of their own and a bound of one waiting
 * line. Posting and taking share one thread, so a line that had to wait for a live window would
 * wait forever.
 */
#include "PackChannel.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

using testing_support::Utf8;

namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Converts a batch to UTF-8 strings, keeping order and empty entries, so that it can be compared
// with a list of plain literals.
Lines Utf8Lines(const std::vector<CString>& lines)
{
    Lines result;
    for (const CString& line : lines)
        result.push_back(Utf8(line));
    return result;
}

// Two message-only windows on the test's thread, so that every post lands in this thread's queue.
class PackChannelTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_window = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
        m_other = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_TRUE(m_window && m_other);
    }
    void TearDown() override
    {
        DestroyWindow(m_window);
        DestroyWindow(m_other);
        // The queue belongs to the thread, not to the fixture: whatever a failed test left there,
        // such as a quit message, would otherwise turn up in the next test.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        }
    }

    // The messages left in the queue, in order, as the window would take them through the channel.
    Lines Queued() const
    {
        Lines queued;
        MSG message;
        // The null window filter takes messages for both windows, so the result shows their order
        // relative to each other.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            const std::string window = message.hwnd == m_other ? "other " : "";
            if (message.message == WM_PACK_LOG) {
                // The limits of no time and one line keep TakeLines to the record in this WPARAM.
                // With wider limits it would take later messages too, and they would not get
                // entries of their own here.
                const std::vector<CString> lines = m_channel.TakeLines(message.hwnd, message.wParam, {0ms, 1});
                queued.push_back(window + "log: " + (lines.empty() ? "(none)" : Utf8(lines[0])));
            } else if (message.message == WM_PACK_DONE) {
                // Only the presence of a record is shown: a failed job's outcome also reads
                // "done".
                queued.push_back(window + (m_channel.TakeOutcome(message.wParam, message.lParam) ? "done" : "done (none)"));
            }
        }
        return queued;
    }

    HWND m_window = nullptr;
    HWND m_other = nullptr;
    PackChannel m_channel;
};

} // namespace

TEST_F(PackChannelTest, TakesTheWaitingLinesInOrderAndLeavesEverythingElse)
{
    m_channel.PostLine(m_window, L"first");
    m_channel.PostLine(m_window, L"second");
    m_channel.PostLine(m_other, L"not this window's");
    m_channel.PostLine(m_window, L"");
    m_channel.PostLine(m_window, L"third");
    // Posted behind the lines, so the batch must run up to it and leave it queued.
    m_channel.PostOutcome(m_window, false, L"C:\\out_001.7z", -1);
    MSG first;
    ASSERT_TRUE(PeekMessageW(&first, m_window, WM_PACK_LOG, WM_PACK_LOG, PM_REMOVE));
    // The empty line keeps its place as an entry; it does not end the batch.
    EXPECT_EQ(Utf8Lines(m_channel.TakeLines(m_window, first.wParam)), (Lines{"first", "second", "", "third"}));
    EXPECT_EQ(Queued(), (Lines{"other log: not this window's", "done"}));
}

TEST_F(PackChannelTest, LeavesAQuitForTheMessageLoop)
{
    // PeekMessage hands out WM_QUIT whatever its filter, so a batch would otherwise swallow it.
    m_channel.PostLine(m_window, L"first");
    m_channel.PostLine(m_window, L"second");
    PostQuitMessage(3);
    MSG first;
    ASSERT_TRUE(PeekMessageW(&first, m_window, WM_PACK_LOG, WM_PACK_LOG, PM_REMOVE));
    EXPECT_EQ(Utf8Lines(m_channel.TakeLines(m_window, first.wParam)), (Lines{"first", "second"}));
    MSG quit;
    // Peeking by message number shows that the quit outlived the batch; the exit code 3 must come
    // back with it.
    ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit is still there";
    EXPECT_EQ(quit.wParam, 3u);
}

TEST_F(PackChannelTest, StopsAtTheBatchLimitsAndLeavesTheRestInOrder)
{
    for (const wchar_t* line : {L"1", L"2", L"3", L"4", L"5"})
        m_channel.PostLine(m_window, line);
    MSG first;
    ASSERT_TRUE(PeekMessageW(&first, m_window, WM_PACK_LOG, WM_PACK_LOG, PM_REMOVE));
    bool linesLeft = false;
    // The line already removed counts towards the limit of three: "1" comes from the WPARAM, "2"
    // and "3" from the queue, and "4" and "5" stay behind, so linesLeft is true.
    EXPECT_EQ(Utf8Lines(m_channel.TakeLines(m_window, first.wParam, {1h, 3}, &linesLeft)), (Lines{"1", "2", "3"}));
    EXPECT_TRUE(linesLeft);
    ASSERT_TRUE(PeekMessageW(&first, m_window, WM_PACK_LOG, WM_PACK_LOG, PM_REMOVE));
    // Here the time limit decides, although the count of 1000 would allow "5" as well.
    EXPECT_EQ(Utf8Lines(m_channel.TakeLines(m_window, first.wParam, {0ms, 1000}, &linesLeft)), Lines{"4"})
        << "no time left: only the line being handled";
    EXPECT_TRUE(linesLeft);
    EXPECT_EQ(Queued(), Lines{"log: 5"});
    m_channel.PostLine(m_window, L"6");
    // A WPARAM of 0 names no record, so "6" can only come from the queue.
    EXPECT_EQ(Utf8Lines(m_channel.TakeLines(m_window, 0, {1h, 1000}, &linesLeft)), Lines{"6"}) << "a look without a message";
    EXPECT_FALSE(linesLeft) << "it took all that waited";
}

TEST_F(PackChannelTest, OutcomeCarriesTheResultAndTheSignedExitCode)
{
    m_channel.PostOutcome(m_window, true, L"C:\\工具\\480_001.7z", 0);
    // The cast keeps the bits and changes the sign: 0xC0000005 is 3221225477 unsigned, and less
    // 4294967296 that gives the -1073741819 expected below.
    m_channel.PostOutcome(m_window, false, L"C:\\out_001.7z", static_cast<int32_t>(0xC0000005));
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, m_window, WM_PACK_DONE, WM_PACK_DONE, PM_REMOVE));
    const std::optional<PackOutcome> success = m_channel.TakeOutcome(message.wParam, message.lParam);
    ASSERT_TRUE(success);
    EXPECT_TRUE(success->success);
    EXPECT_EQ(success->outputPath, CString(L"C:\\工具\\480_001.7z"));
    EXPECT_EQ(success->exitCode, 0);
    // The same parameters are used a second time: the first call used up the record, so a repeated
    // message yields nothing.
    EXPECT_FALSE(m_channel.TakeOutcome(message.wParam, message.lParam)) << "a record is taken once";

    ASSERT_TRUE(PeekMessageW(&message, m_window, WM_PACK_DONE, WM_PACK_DONE, PM_REMOVE));
    const std::optional<PackOutcome> crash = m_channel.TakeOutcome(message.wParam, message.lParam);
    ASSERT_TRUE(crash);
    EXPECT_FALSE(crash->success);
    EXPECT_EQ(crash->exitCode, -1073741819);
}

TEST_F(PackChannelTest, IgnoresMessagesThatCarryNoRecordOfItsOwn)
{
    // Any process may post these numbers with any WPARAM: a record of its own, nothing, or one of
    // another channel. None of them is read or deleted, and the channel's own records still arrive.
    auto foreignLine = std::make_unique<CString>(L"foreign");
    // Both foreign records are real objects owned by this test, so a channel that deleted one
    // would cause a second deletion when the pointer goes out of scope.
    auto foreignResult = std::make_unique<PackResult>(PackResult{true, L"C:\\foreign_001.7z"});
    const PackChannel otherChannel;
    otherChannel.PostLine(m_window, L"other channel's");
    PostMessageW(m_window, WM_PACK_LOG, reinterpret_cast<WPARAM>(foreignLine.get()), 0);
    PostMessageW(m_window, WM_PACK_LOG, 0, 0);
    m_channel.PostLine(m_window, L"ours");
    PostMessageW(m_window, WM_PACK_DONE, reinterpret_cast<WPARAM>(foreignResult.get()), 0);
    PostMessageW(m_window, WM_PACK_DONE, 0, 0);
    m_channel.PostOutcome(m_window, true, L"C:\\480_001.7z", 0);
    // The three empty log entries are the other channel's line, the foreign pointer and the zero,
    // in posting order; the two empty outcomes are the foreign result and the zero.
    EXPECT_EQ(Queued(), (Lines{"log: (none)", "log: (none)", "log: (none)", "log: ours", "done (none)", "done (none)", "done"}));
    EXPECT_EQ(*foreignLine, CString(L"foreign")) << "the sender's own record is untouched";
    EXPECT_EQ(foreignResult->outputPath, CString(L"C:\\foreign_001.7z"));
}

TEST_F(PackChannelTest, HoldsLinesBackWhileTheBoundWaitsButNeverTheOutcome)
{
    // A poster that lets everything through and keeps what it was given.
    Lines posted;
    const PackChannel bounded(
        [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> BOOL {
            // The text is copied before the message is posted, while the record is certain to be
            // there. It is noted even if the post then fails, which is why "c", sent to a
            // destroyed window, still appears below.
            posted.push_back(message == WM_PACK_LOG ? Utf8(*reinterpret_cast<const CString*>(wParam)) : "done");
            return PostMessageW(hwnd, message, wParam, lParam);
        },
        1);
    const HWND gone = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
    DestroyWindow(gone);

    bounded.PostLine(m_window, L"a");
    // One line waits: the next one is held back and, its window being gone, given up without a
    // post. (Were it for a live window, the worker would wait here until the window took "a".)
    bounded.PostLine(gone, L"b");
    // The bound is still full with "a" at this point, yet the outcome is posted at once.
    bounded.PostOutcome(m_window, true, L"C:\\480_001.7z", 0);
    EXPECT_EQ(posted, (Lines{"a", "done"}));

    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, m_window, WM_PACK_LOG, WM_PACK_LOG, PM_REMOVE));
    // Taking "a" frees the only place under the bound, so the next line reaches the poster.
    EXPECT_EQ(Utf8Lines(bounded.TakeLines(m_window, message.wParam)), Lines{"a"});
    bounded.PostLine(gone, L"c");
    EXPECT_EQ(posted, (Lines{"a", "done", "c"})) << "once the window has taken its line, the next one is tried";
}

TEST_F(PackChannelTest, ALineThePlatformRefusedDoesNotCountAgainstTheBound)
{
    bool refuse = true;
    int posts = 0;
    // A poster that refuses as a full queue does, until told otherwise.
    const PackChannel bounded(
        [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> BOOL {
            ++posts;
            // While refuse is set, the platform is not called at all and the channel sees a failed
            // post.
            return !refuse && PostMessageW(hwnd, message, wParam, lParam);
        },
        1);
    const HWND gone = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, nullptr);
    DestroyWindow(gone);
    bounded.PostLine(gone, L"refused");
    bounded.PostLine(gone, L"refused too");
    // Has to be fatal: if refused lines still counted, the post to the live window below would
    // wait for this very thread to take a line, and the test would hang.
    ASSERT_EQ(posts, 2) << "the first refused line would hold the second back";
    refuse = false;
    bounded.PostLine(m_window, L"taken");
    // Two refusals and one accepted post: a refused line is not tried again later.
    EXPECT_EQ(posts, 3);
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, m_window, WM_PACK_LOG, WM_PACK_LOG, PM_REMOVE));
    EXPECT_EQ(Utf8Lines(bounded.TakeLines(m_window, message.wParam)), Lines{"taken"});
}
