// The operator's own keyboard and mouse through a job: real input through the system's input
// queue (SendInput), not messages posted to the dialog. The focus leaves the controls that a job
// disables for the log pane and comes back afterwards, unless the operator has moved it meanwhile,
// so the keys keep working; and input is taken before the archiver's lines, however fast those come.
#include "ToolTest.h"

#include <algorithm>
#include <optional>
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
        // Taken behind the flood's lines, Esc would end the tool only with the flood, 10 s later.
        // How soon it ends (the target is 2 s) is measured by bench/CloseMidJobBench; here it took
        // 0.6 to 1.4 s, and now and then more than 2 s on a busy machine.
        EXPECT_TRUE(m_process->HasExited(5s)) << "at once, not after the flood";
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

// However slow the machine, each job runs until the test releases the fake archiver, and the flood
// goes on until then: the dialog is busy because the archiver was not told to end, and a click that
// the dialog took only behind the flood's lines would not be taken at all meanwhile. How soon a
// click is taken is the benchmark's figure (bench/FloodBench).
TEST_F(ToolTest, AClickDuringAJobIsTakenAtOnceAndTheFocusStaysWhereTheOperatorPutIt)
{
    const CString release = Tool(L"release");
    struct Case {
        const char* name;
        bool flood;
        int clicked;
        bool anotherWindowInFront; // from the click until the job has ended
        int focusAfterTheJob;
    };
    const Case cases[] = {
        {"into the path edit", false, IDC_PATH, false, IDC_PATH},
        {"into the log pane, where the job put the focus", false, IDC_LOG, false, IDC_PACK},
        {"into the path edit, then to another window", false, IDC_PATH, true, IDC_PATH},
        {"into the path edit during a flood of lines", true, IDC_PATH, false, IDC_PATH},
    };
    const CString failed = L"[失败] 打包未成功，7z 退出码: 1";
    const size_t floodLineLength = 60 + 2;
    InstallFakeArchiver(m_toolDir.Path(), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(release);
        ASSERT_FALSE(Exists(release));
        const std::string released = Utf8(release);
        const std::string work = c.flood ? "flooduntil " + released + " 60\n" : "out working\\n\nwaitfile " + released + "\n";
        WriteBytes(Tool(L"fake7z.script"), work + "exit 1\n");
        const ToolWindow window = Launch();
        window.SetText(IDC_APPID, L"480");
        window.SetText(IDC_PATH, m_game.Path());
        const size_t idleLength = window.LogLength();
        ASSERT_TRUE(window.ClickWithMouse(IDC_PACK));
        ASSERT_TRUE(WaitUntil([&] { return window.Focus() == window.Item(IDC_LOG); })) << "the job moved the focus to the pane";
        if (c.flood) {
            ASSERT_TRUE(WaitUntil([&] { return window.LogLength() > idleLength + 1000 * floodLineLength; }))
                << "the flood is under way";
        }

        ASSERT_TRUE(window.ClickWithMouse(c.clicked));
        EXPECT_TRUE(WaitUntil([&] { return window.Focus() == window.Item(c.clicked); })) << "the click was taken";
        EXPECT_FALSE(window.IsEnabled(IDC_PACK)) << "while the job still ran: " << Utf8(window.LogText().Right(2000));
        std::optional<OtherWindow> other;
        if (c.anotherWindowInFront) {
            other.emplace();
            ASSERT_TRUE(BringToFront(other->Handle()));
        }
        WriteBytes(release, "go");
        // The closing line follows the return to idle in the same handler.
        ASSERT_TRUE(window.WaitForLogLine(failed, 120s));
        if (other) {
            ASSERT_TRUE(BringToFront(window.Handle()));
            WaitUntil([&] { return window.Focus() == window.Item(c.focusAfterTheJob); }, 2s);
        }
        EXPECT_EQ(window.Focus(), window.Item(c.focusAfterTheJob));
        m_process->Kill();
    }
}
