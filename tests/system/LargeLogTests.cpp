// A large game's log: every line of a long job reaches the pane, in order.
#include "FloodLines.h"
#include "ToolTest.h"

#include <richedit.h>

#include <climits>

using namespace system_tests;

namespace {

using LargeLogTest = ToolTest;

} // namespace

TEST_F(LargeLogTest, SetsTheLargestTextLimitOnThePane)
{
    const ToolWindow window = Launch();
    DWORD_PTR limit = 0;
    // The timeout makes a hung dialog fail the test after 5 s instead of blocking it.
    ASSERT_TRUE(SendMessageTimeoutW(window.Item(IDC_LOG), EM_GETLIMITTEXT, 0, 0, SMTO_ABORTIFHUNG, 5000, &limit));
    EXPECT_EQ(limit, static_cast<DWORD_PTR>(LONG_MAX));
}

TEST_F(LargeLogTest, HundredThousandLineJobShowsEveryLineInOrder)
{
    constexpr unsigned long kLines = 100000;
    constexpr unsigned long kWidth = 60;
    InstallFakeArchiver(m_toolDir.Path(), "flood 100000 60\n");
    const ToolWindow window = Launch();
    Pack(window, L"480");
    ASSERT_TRUE(WaitUntil([&] { return !window.IsEnabled(IDC_PACK); }));
    ASSERT_TRUE(WaitForIdle(window, 300s)) << "the dialog is idle again";

    const std::vector<CString> lines = window.LogLines();
    // The flood starts right behind the job's output line, so matching begins at the next index.
    size_t output = 0;
    while (output < lines.size() && lines[output].Find(L"[输出] ") != 0)
        ++output;
    ASSERT_LT(output, lines.size());
    const FloodInPane flood = FindFloodLines(lines, output + 1, kLines, kWidth);
    EXPECT_EQ(flood.shown, kLines) << "the first line that is not as printed: "
                                   << (flood.end < lines.size() ? Utf8(lines[flood.end]) : "(none)");
    // The script floods but makes no archive, hence exit code 0 with a failure. Comparing the
    // whole tail also catches surplus or repeated lines, which the count of matches would miss.
    EXPECT_EQ(std::vector<CString>(lines.begin() + static_cast<std::ptrdiff_t>(flood.end), lines.end()),
              (std::vector<CString>{L"[错误] 打包完成但未找到输出文件。", L"[失败] 打包未成功，7z 退出码: 0"}));
    EXPECT_EQ(flood.split, 0u) << "flood lines cut in two, although the rest of each was already waiting in the pipe";
    RecordProperty("split_lines", static_cast<int>(flood.split));
}
