// The operator's own keyboard and mouse through a job: real input through the system's input
// queue (SendInput), not messages posted to the dialog. The focus leaves the controls that a job
// disables for the log pane and comes back afterwards, so the keys keep working; and input is
// taken before the archiver's lines, however fast those come.
#include "ToolTest.h"

#include <algorithm>
#include <string>

using namespace system_tests;

namespace {

size_t Count(const Lines& lines, const std::string& line)
{
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

} // namespace

TEST_F(ToolTest, EscapeMidJobEndsTheToolAtOnceEvenDuringAFlood)
{
    struct Case {
        const char* name;
        std::string script;
        std::chrono::milliseconds intoTheJob;
    };
    const Case cases[] = {
        {"a quiet job", "out working\\n\nwaitfile " + Utf8(Tool(L"never")) + "\n", 0ms},
        {"2 s into a flood of 100 000 lines", "flood 100000 60\n", 2000ms},
    };
    // Installed once: the archiver that the tool ended may hold its file a little longer than the
    // tool lives, and each case needs only a script of its own.
    InstallFakeArchiver(m_toolDir.Path(), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Tool(L"fake7z.script"), c.script);
        const ToolWindow window = Launch();
        Pack(window, L"480");
        ASSERT_TRUE(WaitUntil([&] { return !window.IsEnabled(IDC_PACK); }));
        EXPECT_TRUE(WaitUntil([&] { return window.Focus() == window.Item(IDC_LOG); }))
            << "the busy dialog keeps the focus on the log pane";
        Sleep(static_cast<DWORD>(c.intoTheJob.count()));
        ASSERT_FALSE(window.IsEnabled(IDC_PACK)) << "the job is still running";
        ASSERT_TRUE(window.TypeKey(VK_ESCAPE));
        EXPECT_TRUE(m_process->HasExited(2s)) << "as any close mid-job, within 2 s";
        m_process->Kill();
    }
}

TEST_F(ToolTest, KeysWorkAfterAJobFromWhereTheFocusWas)
{
    struct Case {
        const char* name;
        UINT key;
    };
    const Case cases[] = {{"Enter starts the next job", VK_RETURN}, {"Tab moves on to the first tab stop", VK_TAB}};
    InstallFakeArchiver(m_toolDir.Path(), "exit 1\n");
    const std::string failed = "[失败] 打包未成功，7z 退出码: 1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolWindow window = Launch();
        window.SetText(IDC_APPID, L"480");
        window.SetText(IDC_PATH, m_game.Path());
        ASSERT_TRUE(window.ClickWithMouse(IDC_PACK));
        ASSERT_TRUE(window.WaitForLogLine(FromUtf8(failed)));
        ASSERT_TRUE(WaitForIdle(window));
        EXPECT_TRUE(WaitUntil([&] { return window.Focus() == window.Item(IDC_PACK); }))
            << "the focus is back on Pack, which had it before the job";

        ASSERT_TRUE(window.TypeKey(c.key));
        if (c.key == VK_RETURN) {
            EXPECT_TRUE(WaitUntil([&] { return Count(JobLines(window), failed) == 2; })) << "a second job ran";
            EXPECT_TRUE(WaitForIdle(window));
        } else {
            EXPECT_TRUE(WaitUntil([&] { return window.Focus() == window.Item(IDC_APPID); }));
            EXPECT_EQ(Count(JobLines(window), kSeparator), 1u) << "no second job";
        }
        m_process->Kill();
    }
}
