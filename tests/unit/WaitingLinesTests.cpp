#include "PackWorker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stands in for PostMessageW: keeps what it was given, and refuses while refuse is set.
struct Queue {
    std::vector<std::string> posted;
    bool refuse = false;
    MessagePoster Poster()
    {
        // The poster keeps a pointer to this Queue, which must outlive it.
        return [this](HWND, UINT message, WPARAM, LPARAM) -> BOOL {
            if (refuse)
                return FALSE;
            posted.push_back(message == WM_PACK_LOG ? "log" : message == WM_PACK_DONE ? "done" : "other");
            return TRUE;
        };
    }
};

} // namespace

TEST(WaitingLinesTest, RefusesLinesWhileTheWindowIsBehindButNeverTheEnd)
{
    Queue queue;
    WaitingLines waiting(2);
    const MessagePoster post = waiting.Poster(queue.Poster());
    EXPECT_TRUE(post(nullptr, WM_PACK_LOG, 0, 0));
    EXPECT_TRUE(post(nullptr, WM_PACK_LOG, 0, 0));
    EXPECT_FALSE(post(nullptr, WM_PACK_LOG, 0, 0)) << "two lines wait already";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    EXPECT_TRUE(post(nullptr, WM_PACK_DONE, 0, 0));

    // Two places were held; one is freed, so one line passes and the next is refused.
    waiting.Taken(1);
    EXPECT_TRUE(post(nullptr, WM_PACK_LOG, 0, 0));
    EXPECT_FALSE(post(nullptr, WM_PACK_LOG, 0, 0));
    EXPECT_EQ(queue.posted, (std::vector<std::string>{"log", "log", "done", "log"}));
}

TEST(WaitingLinesTest, ALineThePlatformRefusedDoesNotCount)
{
    Queue queue;
    WaitingLines waiting(1);
    const MessagePoster post = waiting.Poster(queue.Poster());
    // With a cap of 1, a failed post that kept its place would block the next line.
    queue.refuse = true;
    EXPECT_FALSE(post(nullptr, WM_PACK_LOG, 0, 0));
    queue.refuse = false;
    EXPECT_TRUE(post(nullptr, WM_PACK_LOG, 0, 0));
    EXPECT_EQ(queue.posted.size(), 1u);
}
