#include "LogPane.h"

#include "RichEditDropTargets.h"
#include "TestSupport.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <ole2.h>
#include <richedit.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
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

INT_PTR CALLBACK TemplateOnlyProc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

// Everything that makes a pane look and behave as it does, beside its text.
struct PaneLook {
    CHARFORMAT2W defaultCharacters = {};
    CHARFORMAT2W textCharacters = {};
    PARAFORMAT2 paragraphs = {};
    RECT layout = {};
    RECT place = {};
    LONG_PTR limit = 0;
    LONG style = 0;
    LONG extendedStyle = 0;
    LONG_PTR options = 0;
    LONG_PTR eventMask = 0;
    LONG_PTR languageOptions = 0;
    LONG_PTR textMode = 0;
    int id = 0;
    DWORD scrollBar = 0;
    COLORREF background = 0;
    HWND before = nullptr;  // the windows around it in the dialog's order, which is its tab order
    HWND after = nullptr;
};

// The look of the pane, its text all selected for a moment to read the text's format; the
// background from the pane's margin, left of where its text is laid out.
PaneLook LookOf(HWND pane)
{
    PaneLook look;
    look.defaultCharacters.cbSize = sizeof(look.defaultCharacters);
    SendMessageW(pane, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&look.defaultCharacters));
    CHARRANGE selection = {};
    SendMessageW(pane, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&selection));
    CHARRANGE all = {0, -1};
    SendMessageW(pane, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&all));
    look.textCharacters.cbSize = sizeof(look.textCharacters);
    SendMessageW(pane, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&look.textCharacters));
    look.paragraphs.cbSize = sizeof(look.paragraphs);
    SendMessageW(pane, EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&look.paragraphs));
    SendMessageW(pane, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&selection));
    SendMessageW(pane, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&look.layout));
    GetWindowRect(pane, &look.place);
    look.limit = SendMessageW(pane, EM_GETLIMITTEXT, 0, 0);
    look.style = GetWindowLongW(pane, GWL_STYLE);
    look.extendedStyle = GetWindowLongW(pane, GWL_EXSTYLE);
    look.options = SendMessageW(pane, EM_GETOPTIONS, 0, 0);
    look.eventMask = SendMessageW(pane, EM_GETEVENTMASK, 0, 0);
    look.languageOptions = SendMessageW(pane, EM_GETLANGOPTIONS, 0, 0);
    look.textMode = SendMessageW(pane, EM_GETTEXTMODE, 0, 0);
    look.id = GetDlgCtrlID(pane);
    SCROLLBARINFO scrollBar = {};
    scrollBar.cbSize = sizeof(scrollBar);
    GetScrollBarInfo(pane, OBJID_VSCROLL, &scrollBar);
    look.scrollBar = scrollBar.rgstate[0];
    RedrawWindow(pane, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    const HDC dc = GetDC(pane);
    look.background = GetPixel(dc, 0, look.layout.bottom / 2);
    ReleaseDC(pane, dc);
    // A pane being filled behind this one is no other control.
    const auto neighbour = [&](UINT direction) {
        HWND window = GetWindow(pane, direction);
        while (window && GetDlgCtrlID(window) == look.id)
            window = GetWindow(window, direction);
        return window;
    };
    look.before = neighbour(GW_HWNDPREV);
    look.after = neighbour(GW_HWNDNEXT);
    return look;
}

template <typename Format>
bool SameBytes(const Format& a, const Format& b)
{
    return std::memcmp(&a, &b, sizeof(Format)) == 0;
}

void ExpectSameLook(const PaneLook& first, const PaneLook& rebuilt)
{
    EXPECT_TRUE(SameBytes(first.defaultCharacters, rebuilt.defaultCharacters))
        << "default character format: " << Utf8(first.defaultCharacters.szFaceName) << " " << first.defaultCharacters.yHeight
        << " against " << Utf8(rebuilt.defaultCharacters.szFaceName) << " " << rebuilt.defaultCharacters.yHeight;
    EXPECT_TRUE(SameBytes(first.textCharacters, rebuilt.textCharacters))
        << "the text's character format: " << Utf8(first.textCharacters.szFaceName) << " " << first.textCharacters.yHeight
        << " weight " << first.textCharacters.wWeight << " against " << Utf8(rebuilt.textCharacters.szFaceName) << " "
        << rebuilt.textCharacters.yHeight << " weight " << rebuilt.textCharacters.wWeight;
    EXPECT_TRUE(SameBytes(first.paragraphs, rebuilt.paragraphs)) << "paragraph format";
    EXPECT_TRUE(EqualRect(&first.layout, &rebuilt.layout))
        << "the text's rectangle " << first.layout.right << " x " << first.layout.bottom << " against " << rebuilt.layout.right
        << " x " << rebuilt.layout.bottom;
    EXPECT_TRUE(EqualRect(&first.place, &rebuilt.place)) << "place";
    EXPECT_EQ(first.limit, rebuilt.limit) << "text limit";
    EXPECT_EQ(first.style, rebuilt.style) << "style";
    EXPECT_EQ(first.extendedStyle, rebuilt.extendedStyle) << "extended style";
    EXPECT_EQ(first.options, rebuilt.options) << "options";
    EXPECT_EQ(first.eventMask, rebuilt.eventMask) << "event mask";
    EXPECT_EQ(first.languageOptions, rebuilt.languageOptions) << "language options";
    EXPECT_EQ(first.textMode, rebuilt.textMode) << "text mode";
    EXPECT_EQ(first.id, rebuilt.id) << "control identifier";
    EXPECT_EQ(first.scrollBar, rebuilt.scrollBar) << "vertical scroll bar state";
    EXPECT_EQ(first.background, rebuilt.background) << "background";
    EXPECT_EQ(first.before, rebuilt.before) << "the window before it in the tab order";
    EXPECT_EQ(first.after, rebuilt.after) << "the window after it in the tab order";
}

// The main dialog's read-only rich edit pane, from the dialog's template, shown, set up as the
// dialog sets it up, on a thread that runs OLE and whose rich edits are drop targets as on Windows.
class LogPaneTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLibraryW(L"riched20.dll"));
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        m_parent = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_QUBRIX_DIALOG), nullptr, &TemplateOnlyProc, 0);
        ASSERT_TRUE(m_parent);
        ShowWindow(m_parent, SW_SHOW);
        HWND pane = GetDlgItem(m_parent, IDC_LOG);
        ASSERT_TRUE(pane);
        ASSERT_EQ(RichEditDropTargets::LastRegistration(), S_OK) << "the pane was made a drop target as it was created";
        m_pane.Attach(pane);
        ColorLogPane(m_pane);
        LeaveDropsToTheDialog(pane);
        m_pane.LimitText(LONG_MAX);
        g_paneProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(pane, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&RecordingPaneProc)));
        g_traffic = {};
    }
    void TearDown() override
    {
        m_pane.Detach();
        DestroyWindow(m_parent);
        OleUninitialize();
    }

    // Appends, and fills a pane made anew to the end, as the dialog does between input.
    void AppendAndRefill(CRichEditCtrl& pane, LogPaneLines& lines, const CString& line)
    {
        AppendLogLine(pane, lines, line);
        Refill(pane, lines);
    }
    static void Refill(CRichEditCtrl& pane, LogPaneLines& lines)
    {
        while (ContinueLogPaneRefill(pane, lines)) {
        }
    }

    // Another pane beside it, whose height is not a whole number of lines.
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

    RichEditDropTargets m_asOnWindows;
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
    enum class Filled { NotNeeded, AfterEachAppend, AtTheEnd };
    struct Case {
        const char* name;
        int lines;
        bool batch;
        LogPaneBound bound = kLogPaneBound;
        int removed = 0;  // the oldest lines that the pane no longer holds
        bool everyFifthWraps = false;
        // When the pane made anew is filled: at once after each append, or only after all of
        // them, the lines coming meanwhile going to the shown pane as well.
        Filled refill = Filled::NotNeeded;
        int trims = 0;  // panes made anew and put in place by the refill steps
    };
    const Case cases[] = {
        {"one line", 1, false},
        {"a line short of a page", rows - 2, false},
        {"as many lines as the pane has rows", rows, false},
        {"one line more than fits", rows + 1, false},
        {"many lines", 200, false},
        // Trimmed at the 41st line (12 removed) and the 52nd (the removal line and 11 more).
        {"past the bound twice, line by line", 60, false, kSmall, 23, true, Filled::AfterEachAppend, 2},
        // The second trim finds the first one's pane still being filled: it is put in place first.
        {"past the bound twice, the new pane filled while lines come", 60, false, kSmall, 23, true, Filled::AtTheEnd, 1},
        {"past the bound in one batch", 60, true, kSmall, 31, true, Filled::AfterEachAppend, 1},
        // Lines of 9 to 18 characters, CR included: past 200 with the 16th, of which the newest
        // that fit in 100 stay, the 10th to the 16th.
        {"past the bound of characters", 18, false, {1000, 200, 1000, 100}, 9, false, Filled::AfterEachAppend, 1},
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
        // Each pane made anew against the pane it replaced, as that one was just before it went.
        int trims = 0;
        PaneLook before;
        const auto refill = [&] {
            const HWND old = m_pane.GetSafeHwnd();
            before = LookOf(old);
            Refill(m_pane, paneLines);
            if (m_pane.GetSafeHwnd() != old) {
                SCOPED_TRACE("pane made anew " + std::to_string(++trims));
                EXPECT_FALSE(IsWindow(old)) << "the old pane is gone";
                ExpectSameLook(before, LookOf(m_pane));
                EXPECT_EQ(RevokeDragDrop(m_pane), DRAGDROP_E_NOTREGISTERED) << "drops on the new pane go to the dialog";
            }
        };
        if (c.batch) {
            AppendLogLines(m_pane, paneLines, lines);
            EXPECT_EQ(paneLines.refill.has_value(), c.refill != Filled::NotNeeded);
            refill();
        } else {
            for (const CString& line : lines) {
                AppendLogLine(m_pane, paneLines, line);
                if (c.refill == Filled::AfterEachAppend)
                    refill();
            }
            if (c.refill == Filled::AtTheEnd) {
                EXPECT_TRUE(paneLines.refill) << "the new pane is not filled yet";
                const std::string shown = Text();
                EXPECT_NE(shown.find("line 13 xx\r\n"), std::string::npos) << "the shown pane keeps its lines meanwhile";
                EXPECT_NE(shown.find("line 60 x"), std::string::npos) << "and takes the new ones";
                refill();
            }
        }
        EXPECT_EQ(trims, c.trims);
        EXPECT_FALSE(paneLines.refill);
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

TEST_F(LogPaneTest, ATrimPutsTheNewPaneInPlaceAtAStepOfItsOwnAndDestroysTheOldOneAtTheNext)
{
    // Past 40 lines the pane keeps 29 and the removal line: more than a swap takes along.
    LogPaneLines lines(LogPaneBound{40, 100000, 30, 100000});
    std::vector<CString> batch;
    for (int i = 1; i <= 41; ++i)
        batch.push_back(L"line " + CString(std::to_wstring(i).c_str()));
    AppendLogLines(m_pane, lines, batch);
    const HWND old = m_pane.GetSafeHwnd();
    ASSERT_TRUE(lines.refill);
    EXPECT_TRUE(ContinueLogPaneRefill(m_pane, lines)) << "the step that fills the new pane";
    EXPECT_EQ(m_pane.GetSafeHwnd(), old) << "leaves the old one in place";
    AppendLogLine(m_pane, lines, L"came meanwhile");

    EXPECT_TRUE(ContinueLogPaneRefill(m_pane, lines)) << "the step that puts the new pane in place";
    EXPECT_NE(m_pane.GetSafeHwnd(), old);
    EXPECT_TRUE(IsWindowVisible(m_pane));
    EXPECT_TRUE(IsWindow(old) && !IsWindowVisible(old)) << "the old one hidden, not yet destroyed";
    EXPECT_EQ(GetDlgItem(m_parent, GetDlgCtrlID(m_pane)), m_pane.GetSafeHwnd()) << "the dialog finds the new one";
    EXPECT_TRUE(lines.Refilling());
    std::string kept = "[信息] 日志过长，已删除较早的 12 行。\r\n";
    for (int i = 13; i <= 41; ++i)
        kept += "line " + std::to_string(i) + "\r\n";
    EXPECT_EQ(Text(), kept + "came meanwhile\r\n");

    EXPECT_FALSE(ContinueLogPaneRefill(m_pane, lines)) << "the step after it";
    EXPECT_FALSE(IsWindow(old)) << "destroys the old one";
    EXPECT_FALSE(lines.Refilling());
    EXPECT_FALSE(ContinueLogPaneRefill(m_pane, lines));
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

TEST(LogLineScheduleTest, LinesGatherWhileTheyComeAndGoToThePaneAtAPauseOrAtThePace)
{
    using namespace std::chrono_literals;
    const LogLineSchedule::Clock::time_point start{};
    const auto many = [](size_t count, const wchar_t* text, const wchar_t* last = nullptr) {
        std::vector<CString> lines(count, text);
        if (last)
            lines.emplace_back(last);
        return lines;
    };
    constexpr PanePaint kNow = PanePaint::Now;
    constexpr PanePaint kLater = PanePaint::WithALaterBatch;
    struct Look {
        std::chrono::milliseconds at;
        std::vector<CString> lines;  // taken at this look
        bool linesLeft;              // it stopped at its limits
        std::vector<CString> batch;  // what goes to the pane now
        PanePaint paint;
        bool gathering;              // afterwards
    };
    // A pace of 100 ms.
    const Look looks[] = {
        {0ms, {L"1"}, false, {L"1"}, kNow, false},                       // the first line goes at once
        {10ms, {L"2"}, false, {}, kNow, true},                           // one soon after gathers
        {35ms, {L"3", L"4"}, false, {}, kNow, true},                     // and so do those that keep coming
        {60ms, {}, false, {L"2", L"3", L"4"}, kNow, false},              // a look that finds none: a pause
        {70ms, {}, false, {}, kNow, false},                              // nothing gathers, nothing goes
        {80ms, {L"5"}, false, {}, kNow, true},                           // within the pace of the last batch
        {105ms, {L"6"}, false, {}, kNow, true},
        {130ms, {}, true, {}, kNow, true},                               // none taken, yet lines left: behind
        {159ms, {L"7"}, true, {}, kNow, true},
        {160ms, {L"8"}, true, {L"5", L"6", L"7", L"8"}, kNow, false},    // the pace is up: a stream shows that often
        {300ms, {L"9"}, false, {L"9"}, kNow, false},                     // long after the last batch: at once
        {310ms, many(999, L"x"), true, {}, kNow, true},                  // a flood begins
        {320ms, {L"y"}, true, many(999, L"x", L"y"), kLater, false},     // its batch, painted with a later one
        {330ms, many(1000, L"z"), true, many(1000, L"z"), kLater, false},
        {400ms, many(1000, L"w"), true, many(1000, L"w"), kNow, false},  // the pace is up since the last paint
        {410ms, many(1000, L"v"), false, many(1000, L"v"), kNow, false}, // none left: painted at once
        {420ms, {L"u"}, false, {}, kNow, true},                          // more come, none behind them
        {445ms, {}, false, {L"u"}, kNow, false},                         // at the pause
        {500ms, many(500, L"r"), true, {}, kNow, true},                  // another flood, shorter
        {510ms, {L"q"}, false, many(500, L"r", L"q"), kNow, false},      // its last line taken: at once
        {550ms, {L"t"}, false, {}, kNow, true},
    };
    LogLineSchedule schedule(100ms);
    for (const Look& look : looks) {
        SCOPED_TRACE(std::to_string(look.at.count()) + " ms");
        const LogBatch batch = schedule.Look(start + look.at, look.lines, look.linesLeft);
        EXPECT_EQ(batch.lines, look.batch);
        if (!look.batch.empty()) {
            EXPECT_EQ(batch.paint, look.paint);
        }
        EXPECT_EQ(schedule.Gathering(), look.gathering);
    }
    const LogBatch all = schedule.TakeAll(start + 560ms);
    EXPECT_EQ(all.lines, std::vector<CString>{L"t"}) << "before anything else goes to the pane";
    EXPECT_EQ(all.paint, kNow);
    EXPECT_FALSE(schedule.Gathering());
    EXPECT_TRUE(schedule.TakeAll(start + 570ms).lines.empty());
    EXPECT_TRUE(schedule.Look(start + 580ms, {L"s"}, false).lines.empty()) << "the pace counts from that batch";

    // Due (while a trim's steps take one line each): at once, painted as a flood's batches.
    const LogBatch due = schedule.Look(start + 590ms, {L"p"}, true, true);
    EXPECT_EQ(due.lines, (std::vector<CString>{L"s", L"p"}));
    EXPECT_EQ(due.paint, kLater);
    EXPECT_EQ(schedule.Look(start + 600ms, {L"o"}, false, true).paint, kNow) << "none left";
    EXPECT_EQ(schedule.Look(start + 610ms, {L"n"}, true, true).paint, kLater);
    EXPECT_EQ(schedule.Look(start + 700ms, {L"m"}, true, true).paint, kNow) << "the pace is up since the last paint";
}

TEST(LogPaneLinesTest, TheRealBoundKeepsTheNewestLinesAndSaysHowManyWent)
{
    // Lines of 1 to 7 characters and a line break: no character bound is reached.
    const auto line = [](int number) { return CString(L'x', number % 7 + 1) + L"\r\n"; };
    LogPaneLines lines;
    long length = 0;
    long goneLength = 0;
    for (int number = 1; number <= 120000; ++number) {
        lines.Add(line(number));
        length += number % 7 + 2;
        if (number <= 90002)
            goneLength = length;
    }
    EXPECT_FALSE(lines.PastBound()) << "120 000 lines are within the bound";
    lines.Add(line(120001));
    length += 120001 % 7 + 2;
    ASSERT_TRUE(lines.PastBound()) << "the 120 001st passes it";

    CString removalLine;
    const CHARRANGE kept = lines.TakeOldest(removalLine);
    EXPECT_EQ(kept.cpMin, goneLength) << "the newest 29 999 lines stay";
    EXPECT_EQ(kept.cpMax, length);
    EXPECT_EQ(removalLine, CString(L"[信息] 日志过长，已删除较早的 90002 行。"));
    EXPECT_FALSE(lines.PastBound());
    // With the removal line 30 000 lines stay: 90 000 more are within the bound, one more is not.
    for (int number = 1; number <= 90000; ++number)
        lines.Add(line(number));
    EXPECT_FALSE(lines.PastBound());
    lines.Add(line(1));
    EXPECT_TRUE(lines.PastBound());
    lines.TakeOldest(removalLine);
    EXPECT_EQ(removalLine, CString(L"[信息] 日志过长，已删除较早的 180003 行。")) << "counted over the object's life";
}
