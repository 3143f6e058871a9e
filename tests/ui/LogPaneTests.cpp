#include "LogPane.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <richedit.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using testing_support::Utf8;

namespace {

// What the pane was asked to do, recorded by a window procedure placed in front of it.
struct PaneTraffic {
    std::vector<UINT> messages;
    std::vector<std::string> replacements;
    size_t paints = 0;
};
PaneTraffic g_traffic;
WNDPROC g_paneProc = nullptr;

LRESULT CALLBACK RecordingPaneProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The requests a caller makes; not the painting that the system asks of the pane meanwhile.
    const bool editRequest = (message >= EM_GETSEL && message <= EM_GETIMESTATUS) || message >= WM_USER;
    if (editRequest || message == WM_GETTEXTLENGTH || message == WM_GETTEXT || message == WM_SETTEXT ||
        message == WM_VSCROLL)
        g_traffic.messages.push_back(message);
    if (message == EM_REPLACESEL)
        g_traffic.replacements.push_back(Utf8(reinterpret_cast<const wchar_t*>(lParam)));
    if (message == WM_PAINT)
        ++g_traffic.paints;
    return CallWindowProcW(g_paneProc, hwnd, message, wParam, lParam);
}

// A shown, read-only rich edit pane like the dialog's, in a window of its own.
class LogPaneTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLibraryW(L"riched20.dll"));
        m_parent = CreateWindowExW(0, L"Static", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr,
                                   nullptr, nullptr);
        HWND pane = CreatePane();
        ASSERT_TRUE(pane);
        m_pane.Attach(pane);
        g_paneProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(pane, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingPaneProc)));
        g_traffic = {};
    }
    void TearDown() override
    {
        m_pane.Detach();
        DestroyWindow(m_parent);
    }

    // Like the dialog's pane, its height need not be a whole number of lines.
    HWND CreatePane() const
    {
        return CreateWindowExW(0, L"RichEdit20W", L"",
                               WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, 0,
                               0, 300, 107, m_parent, nullptr, nullptr, nullptr);
    }

    // The pane's text with its paragraph breaks as CR LF.
    static std::string Text(const CRichEditCtrl& pane)
    {
        CString text;
        pane.GetWindowText(text);
        return Utf8(text);
    }
    std::string Text() const { return Text(m_pane); }
    size_t Count(UINT message) const
    {
        return static_cast<size_t>(std::count(g_traffic.messages.begin(), g_traffic.messages.end(), message));
    }
    CHARRANGE Selection() const
    {
        CHARRANGE range = {};
        m_pane.SendMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
        return range;
    }
    long EndPosition() const
    {
        GETTEXTLENGTHEX query = {GTL_NUMCHARS | GTL_PRECISE, 1200};
        return static_cast<long>(m_pane.SendMessage(EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&query), 0));
    }

    int FirstVisibleLine() const { return static_cast<int>(m_pane.SendMessage(EM_GETFIRSTVISIBLELINE)); }
    // Where line number `line` starts, from the top of the pane's client area.
    int Top(int line) const
    {
        POINTL point = {};
        const LPARAM start = m_pane.SendMessage(EM_LINEINDEX, static_cast<WPARAM>(line));
        m_pane.SendMessage(EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&point), start);
        return static_cast<int>(point.y);
    }
    // The rectangle that the pane lays its text out in.
    RECT TextArea() const
    {
        RECT area = {};
        m_pane.SendMessage(EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
        return area;
    }
    int LineHeight() const { return Top(1) - Top(0); }
    // How many whole lines of plain text the pane shows at once.
    int Rows()
    {
        LogPaneLines measuring;
        AppendLogLine(m_pane, measuring, L"measure");
        const int height = LineHeight();
        m_pane.SetWindowText(L"");
        const RECT area = TextArea();
        return height > 0 ? (area.bottom - area.top) / height : 0;
    }
    // After `lines` appended lines, none of them wrapped, the pane holds one line more, the
    // empty one behind the last line break.
    void ExpectEndInView(int lines) const
    {
        ASSERT_EQ(static_cast<int>(m_pane.SendMessage(EM_GETLINECOUNT)), lines + 1);
        ExpectEndInView();
    }
    // Wrapped or not, when the pane's rows all fit they show from the top; otherwise the last
    // one, empty behind the last line break, ends at the bottom of the text area and the rows
    // above it are all filled.
    void ExpectEndInView() const
    {
        const int count = static_cast<int>(m_pane.SendMessage(EM_GETLINECOUNT));
        ASSERT_EQ(m_pane.SendMessage(EM_LINEINDEX, static_cast<WPARAM>(count - 1)), EndPosition())
            << "the last row is the empty one behind the last line break";
        const int height = LineHeight();
        const RECT area = TextArea();
        const int rows = (area.bottom - area.top) / height;
        if (count <= rows) {
            EXPECT_EQ(FirstVisibleLine(), 0);
            EXPECT_EQ(Top(0), area.top) << "nothing is scrolled away";
            return;
        }
        const int lastBottom = Top(count - 1) + height;
        EXPECT_LE(lastBottom, area.bottom) << "the last line is wholly in view";
        EXPECT_GT(lastBottom, area.bottom - height) << "no room is left below the last line";
        // The top row may show a line in part when the height is not a whole number of lines.
        const int partial = (area.bottom - area.top) % height != 0 ? 1 : 0;
        EXPECT_EQ(FirstVisibleLine(), count - rows - partial);
    }

    HWND m_parent = nullptr;
    CRichEditCtrl m_pane;
    LogPaneLines m_lines;
};

} // namespace

TEST_F(LogPaneTest, CompletesEachLineWithALineBreakAndShowsItAtOnce)
{
    struct Case {
        const wchar_t* line;
        const char* inserted;
    };
    const Case cases[] = {
        {L"plain", "plain\r\n"},
        {L"", ""},
        {L"ends with LF\n", "ends with LF\n"},
        {L"ends with CR LF\r\n", "ends with CR LF\r\n"},
        {L"lone CR\r", "lone CR\r\r\n"},
        {L"two\nlines", "two\nlines\r\n"},
        {L"中文 行", "中文 行\r\n"},
    };
    for (const Case& c : cases) {
        g_traffic = {};
        AppendLogLine(m_pane, m_lines, c.line);
        EXPECT_EQ(testing::PrintToString(g_traffic.replacements), testing::PrintToString(std::vector<std::string>{c.inserted}))
            << Utf8(c.line);
        EXPECT_EQ(g_traffic.messages,
                  (std::vector<UINT>{WM_GETTEXTLENGTH, EM_EXSETSEL, EM_REPLACESEL, WM_VSCROLL}))
            << "one line, shown at once";
    }
}

TEST_F(LogPaneTest, LinesFollowEachOtherInThePane)
{
    for (const wchar_t* line : {L"first", L"", L"second\n", L"中文 行", L"two\nlines"})
        AppendLogLine(m_pane, m_lines, line);
    EXPECT_EQ(Text(), "first\r\nsecond\r\n中文 行\r\ntwo\r\nlines\r\n");
}

TEST_F(LogPaneTest, AppendsAtTheEndWhateverTheOperatorSelected)
{
    for (const wchar_t* line : {L"one", L"two", L"three"})
        AppendLogLine(m_pane, m_lines, line);
    CHARRANGE operatorSelection = {1, 5};
    m_pane.SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&operatorSelection));
    AppendLogLine(m_pane, m_lines, L"four");
    EXPECT_EQ(Text(), "one\r\ntwo\r\nthree\r\nfour\r\n");
    const CHARRANGE after = Selection();
    EXPECT_EQ(after.cpMin, after.cpMax) << "the selection is gone";
    EXPECT_EQ(after.cpMin, EndPosition());

    m_pane.SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&operatorSelection));
    AppendLogLine(m_pane, m_lines, L"");
    EXPECT_EQ(Selection().cpMin, EndPosition()) << "an empty line still moves to the end";
}

TEST_F(LogPaneTest, KeepsThePaneFullDownToItsLastLine)
{
    // Wine's rich edit stops a scroll by lines at the last full page, so it would not show what
    // Windows does with a scroll by the whole line count: the last line, empty after the final
    // line break, at the top of an otherwise empty pane. What Wine does show is where the lines
    // stand once the pane has brought its end into view.
    const int rows = Rows();
    ASSERT_GE(rows, 3);
    // Past 40 lines the pane keeps the newest 29 after its removal line, lines that wrap into
    // several rows counted as one.
    constexpr LogPaneBound kSmall{40, 100000, 30, 100000};
    struct Case {
        const char* name;
        int lines;
        bool batch;
        LogPaneBound bound = kLogPaneBound;
        int removed = 0;  // the oldest lines that the pane no longer holds
        bool everyFifthWraps = false;
    };
    const Case cases[] = {
        {"one line", 1, false},
        {"a line short of a page", rows - 2, false},
        {"as many lines as the pane has rows", rows, false},
        {"one line more than fits", rows + 1, false},
        {"many lines", 200, false},
        // Trimmed at the 41st line (12 removed) and the 52nd (the removal line and 11 more).
        {"past the bound twice, line by line", 60, false, kSmall, 23, true},
        {"past the bound in one batch", 60, true, kSmall, 31, true},
        // Lines of 9 to 18 characters, CR included: past 200 with the 16th, of which the newest
        // that fit in 100 stay, the 10th to the 16th.
        {"past the bound of characters", 18, false, {1000, 200, 1000, 100}, 9},
        {"a short batch", 2, true},
        {"a batch of a page", rows, true},
        {"a long batch", 200, true},
    };
    LogPaneLines paneLines;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_pane.SetWindowText(L"");
        paneLines = LogPaneLines(c.bound);
        SetFocus(m_pane);
        ASSERT_EQ(GetFocus(), m_pane.GetSafeHwnd());
        std::vector<CString> lines;
        for (int i = 0; i < c.lines; ++i) {
            CString line;
            line.Format(L"line %02d %s", i + 1, CString(L'x', c.everyFifthWraps && i % 5 == 4 ? 200 : i % 10).GetString());
            lines.push_back(line);
        }
        if (c.batch) {
            AppendLogLines(m_pane, paneLines, lines);
        } else {
            for (const CString& line : lines)
                AppendLogLine(m_pane, paneLines, line);
        }
        std::string kept;
        if (c.removed > 0)
            kept = "[信息] 日志过长，已删除较早的 " + std::to_string(c.removed) + " 行。\r\n";
        for (size_t i = static_cast<size_t>(c.removed); i < lines.size(); ++i)
            kept += Utf8(lines[i]) + "\r\n";
        EXPECT_EQ(Text(), kept);
        EXPECT_TRUE(IsWindowVisible(m_pane));
        EXPECT_EQ(GetFocus(), m_pane.GetSafeHwnd()) << "a pane made anew takes the focus over";
        if (c.everyFifthWraps)
            ExpectEndInView();
        else
            ExpectEndInView(c.lines - c.removed + (c.removed > 0 ? 1 : 0));
    }

    // Scrolled back to the top by the operator, the pane returns to its end with the next line
    // or batch.
    m_pane.SendMessage(WM_VSCROLL, SB_TOP, 0);
    ASSERT_EQ(FirstVisibleLine(), 0);
    AppendLogLine(m_pane, paneLines, L"one more");
    ExpectEndInView(201);
    m_pane.SendMessage(WM_VSCROLL, SB_TOP, 0);
    AppendLogLines(m_pane, paneLines, {L"and", L"a batch"});
    ExpectEndInView(203);
}

TEST_F(LogPaneTest, DoesNothingWithoutAWindow)
{
    CRichEditCtrl unbound;
    AppendLogLine(unbound, m_lines, L"lost");
    CRichEditCtrl destroyed;
    destroyed.Attach(CreateWindowExW(0, L"RichEdit20W", L"", WS_CHILD, 0, 0, 10, 10, m_parent, nullptr, nullptr, nullptr));
    DestroyWindow(destroyed.GetSafeHwnd());
    AppendLogLine(destroyed, m_lines, L"lost");
    EXPECT_EQ(Text(), "");
}

TEST_F(LogPaneTest, ABatchGivesTheTextOfLineByLineAppendsInOneInsertion)
{
    const std::vector<std::vector<CString>> batches = {
        {L"plain", L"", L"ends with LF\n", L"lone CR\r", L"ends with CR LF\r\n", L"two\nlines", L"中文 行", L""},
        {L"", L""},
        {L"\n", L"\r", L"last"},
    };
    for (const std::vector<CString>& lines : batches) {
        CRichEditCtrl lineByLine;
        LogPaneLines lineByLineLines;
        lineByLine.Attach(CreatePane());
        for (const wchar_t* line : {L"earlier", L"lines"}) {
            AppendLogLine(lineByLine, lineByLineLines, line);
            AppendLogLine(m_pane, m_lines, line);
        }
        for (const CString& line : lines)
            AppendLogLine(lineByLine, lineByLineLines, line);
        CHARRANGE operatorSelection = {1, 3};
        m_pane.SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&operatorSelection));
        g_traffic = {};

        AppendLogLines(m_pane, m_lines, lines);
        EXPECT_EQ(Text(), Text(lineByLine));
        EXPECT_EQ(g_traffic.replacements.size(), 1u) << "one insertion";
        EXPECT_EQ(Count(WM_VSCROLL), 1u) << "one scroll";
        EXPECT_EQ(Selection().cpMin, EndPosition());
        EXPECT_TRUE(IsWindowVisible(m_pane)) << "redrawing is on again";
        DestroyWindow(lineByLine.Detach());
        m_pane.SetWindowText(L"");
    }
}

TEST_F(LogPaneTest, ABatchLeavesAHiddenPaneHidden)
{
    ShowWindow(m_pane, SW_HIDE);
    AppendLogLines(m_pane, m_lines, {L"while hidden"});
    EXPECT_FALSE(IsWindowVisible(m_pane));
    EXPECT_NE(Text().find("while hidden\r\n"), std::string::npos);
}

TEST_F(LogPaneTest, AnEmptyBatchOrAPaneWithoutAWindowIsLeftAlone)
{
    AppendLogLines(m_pane, m_lines, {});
    EXPECT_TRUE(g_traffic.messages.empty());
    CRichEditCtrl unbound;
    AppendLogLines(unbound, m_lines, {L"lost"});
    EXPECT_EQ(Text(), "");
}

TEST_F(LogPaneTest, ABatchLeftForALaterOneIsNotPaintedButTakesInput)
{
    AppendLogLines(m_pane, m_lines, {L"painted"});
    UpdateWindow(m_parent);
    g_traffic = {};
    AppendLogLines(m_pane, m_lines, {L"left", L"for later"}, PanePaint::WithALaterBatch);
    EXPECT_EQ(g_traffic.paints, 0u);
    EXPECT_FALSE(GetUpdateRect(m_pane, nullptr, FALSE)) << "no paint waits either";
    EXPECT_TRUE(IsWindowVisible(m_pane)) << "redrawing is on again, so the pane still takes clicks";
    EXPECT_EQ(Text(), "painted\r\nleft\r\nfor later\r\n");
    EXPECT_EQ(Selection().cpMin, EndPosition());

    AppendLogLines(m_pane, m_lines, {L"now"});
    EXPECT_GE(g_traffic.paints, 1u) << "the later batch paints all of them";
    EXPECT_FALSE(GetUpdateRect(m_pane, nullptr, FALSE));
    ExpectEndInView(4);
}

TEST(LogPaneRepaintsTest, PaintsWhenNoMoreLinesWaitOrTheIntervalIsUp)
{
    using namespace std::chrono_literals;
    const LogPaneRepaints::Clock::time_point start{};
    struct Batch {
        std::chrono::milliseconds at;
        bool moreLinesWaiting;
        PanePaint expected;
    };
    // Interval 100 ms; a batch painted at 0.
    const Batch batches[] = {
        {0ms, true, PanePaint::Now},               // the first batch of a flood
        {40ms, true, PanePaint::WithALaterBatch},  // within the interval
        {99ms, true, PanePaint::WithALaterBatch},
        {100ms, true, PanePaint::Now},             // the interval is up: counted from here on
        {150ms, false, PanePaint::Now},            // the last lines of the flood
        {160ms, false, PanePaint::Now},            // single lines, each at once
        {170ms, true, PanePaint::WithALaterBatch},
        {259ms, true, PanePaint::WithALaterBatch},
        {260ms, true, PanePaint::Now},
    };
    LogPaneRepaints repaints(100ms);
    for (const Batch& batch : batches)
        EXPECT_EQ(repaints.ForBatch(start + batch.at, batch.moreLinesWaiting), batch.expected) << batch.at.count() << " ms";
}
