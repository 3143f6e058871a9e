#include "LogPane.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <richedit.h>

#include <algorithm>
#include <string>
#include <vector>

using testing_support::Utf8;

namespace {

// What the pane was asked to do, recorded by a window procedure placed in front of it.
struct PaneTraffic {
    std::vector<UINT> messages;
    std::vector<std::string> replacements;
};
PaneTraffic g_traffic;
WNDPROC g_paneProc = nullptr;

LRESULT CALLBACK RecordingPaneProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The requests a caller makes; not the painting that the system asks of the pane meanwhile.
    const bool editRequest = (message >= EM_GETSEL && message <= EM_GETIMESTATUS) || message >= WM_USER;
    if (editRequest || message == WM_GETTEXTLENGTH || message == WM_GETTEXT || message == WM_SETTEXT)
        g_traffic.messages.push_back(message);
    if (message == EM_REPLACESEL)
        g_traffic.replacements.push_back(Utf8(reinterpret_cast<const wchar_t*>(lParam)));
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

    HWND CreatePane() const
    {
        return CreateWindowExW(0, L"RichEdit20W", L"",
                               WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY, 0,
                               0, 300, 100, m_parent, nullptr, nullptr, nullptr);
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

    HWND m_parent = nullptr;
    CRichEditCtrl m_pane;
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
        AppendLogLine(m_pane, c.line);
        EXPECT_EQ(testing::PrintToString(g_traffic.replacements), testing::PrintToString(std::vector<std::string>{c.inserted}))
            << Utf8(c.line);
        EXPECT_EQ(g_traffic.messages,
                  (std::vector<UINT>{WM_GETTEXTLENGTH, EM_EXSETSEL, EM_REPLACESEL, EM_GETLINECOUNT, EM_LINESCROLL}))
            << "one line, shown at once";
    }
}

TEST_F(LogPaneTest, LinesFollowEachOtherInThePane)
{
    for (const wchar_t* line : {L"first", L"", L"second\n", L"中文 行", L"two\nlines"})
        AppendLogLine(m_pane, line);
    EXPECT_EQ(Text(), "first\r\nsecond\r\n中文 行\r\ntwo\r\nlines\r\n");
}

TEST_F(LogPaneTest, AppendsAtTheEndWhateverTheOperatorSelected)
{
    for (const wchar_t* line : {L"one", L"two", L"three"})
        AppendLogLine(m_pane, line);
    CHARRANGE operatorSelection = {1, 5};
    m_pane.SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&operatorSelection));
    AppendLogLine(m_pane, L"four");
    EXPECT_EQ(Text(), "one\r\ntwo\r\nthree\r\nfour\r\n");
    const CHARRANGE after = Selection();
    EXPECT_EQ(after.cpMin, after.cpMax) << "the selection is gone";
    EXPECT_EQ(after.cpMin, EndPosition());

    m_pane.SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&operatorSelection));
    AppendLogLine(m_pane, L"");
    EXPECT_EQ(Selection().cpMin, EndPosition()) << "an empty line still moves to the end";
}

TEST_F(LogPaneTest, ScrollsTheEndIntoView)
{
    for (int i = 0; i < 200; ++i)
        AppendLogLine(m_pane, L"line " + CString(L'x', i % 10));
    const int firstVisible = static_cast<int>(m_pane.SendMessage(EM_GETFIRSTVISIBLELINE));
    EXPECT_GT(firstVisible, 150) << "the last lines are in view";
}

TEST_F(LogPaneTest, DoesNothingWithoutAWindow)
{
    CRichEditCtrl unbound;
    AppendLogLine(unbound, L"lost");
    CRichEditCtrl destroyed;
    destroyed.Attach(CreateWindowExW(0, L"RichEdit20W", L"", WS_CHILD, 0, 0, 10, 10, m_parent, nullptr, nullptr, nullptr));
    DestroyWindow(destroyed.GetSafeHwnd());
    AppendLogLine(destroyed, L"lost");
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
        lineByLine.Attach(CreatePane());
        for (const wchar_t* line : {L"earlier", L"lines"}) {
            AppendLogLine(lineByLine, line);
            AppendLogLine(m_pane, line);
        }
        for (const CString& line : lines)
            AppendLogLine(lineByLine, line);
        CHARRANGE operatorSelection = {1, 3};
        m_pane.SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&operatorSelection));
        g_traffic = {};

        AppendLogLines(m_pane, lines);
        EXPECT_EQ(Text(), Text(lineByLine));
        EXPECT_EQ(g_traffic.replacements.size(), 1u) << "one insertion";
        EXPECT_EQ(Count(EM_LINESCROLL), 1u) << "one scroll";
        EXPECT_EQ(Selection().cpMin, EndPosition());
        EXPECT_TRUE(IsWindowVisible(m_pane)) << "redrawing is on again";
        DestroyWindow(lineByLine.Detach());
        m_pane.SetWindowText(L"");
    }
}

TEST_F(LogPaneTest, ABatchBringsItsEndIntoViewAndLeavesAHiddenPaneHidden)
{
    std::vector<CString> lines;
    for (int i = 0; i < 200; ++i)
        lines.push_back(L"line " + CString(L'x', i % 10));
    AppendLogLines(m_pane, lines);
    EXPECT_GT(static_cast<int>(m_pane.SendMessage(EM_GETFIRSTVISIBLELINE)), 150) << "the last lines are in view";

    ShowWindow(m_pane, SW_HIDE);
    AppendLogLines(m_pane, {L"while hidden"});
    EXPECT_FALSE(IsWindowVisible(m_pane));
    EXPECT_NE(Text().find("while hidden\r\n"), std::string::npos);
}

TEST_F(LogPaneTest, AnEmptyBatchOrAPaneWithoutAWindowIsLeftAlone)
{
    AppendLogLines(m_pane, {});
    EXPECT_TRUE(g_traffic.messages.empty());
    CRichEditCtrl unbound;
    AppendLogLines(unbound, {L"lost"});
    EXPECT_EQ(Text(), "");
}
