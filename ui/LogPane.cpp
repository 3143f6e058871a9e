#include "LogPane.h"

#include <ole2.h>

#include <string>

namespace {

// What one line adds to the pane's text.
void AddLineText(CString& text, const CString& line)
{
    text += line;
    if (!line.IsEmpty() && line[line.GetLength() - 1] != L'\n')
        text += L"\r\n";
}

// A new pane gets its lines in insertions of at most this many: Wine's rich edit takes one
// insertion in a time that grows with the square of its lines (150 000 lines: 168 s), and these
// in some 0.02 ms a line, 20 ms for the insertion.
constexpr int kRefillLines = 1000;
// What is left for the step that puts the new pane in place: the lines that came during the last
// step, so that this step costs little besides the paint of the new pane.
constexpr int kLinesLeftForTheSwap = 20;

// How many lines the text ends or holds, near enough to size a step.
int LineBreaks(const CString& text)
{
    int breaks = 0;
    for (int i = 0; i < text.GetLength(); ++i)
        breaks += text[i] == L'\n' || (text[i] == L'\r' && (i + 1 == text.GetLength() || text[i + 1] != L'\n'));
    return breaks;
}

// The pane's text in that range, each line break as the pane keeps it, a CR.
CString TextIn(const CRichEditCtrl& pane, CHARRANGE range)
{
    CString text;
    TEXTRANGEW request = {range, text.GetBuffer(range.cpMax - range.cpMin)};
    const LRESULT copied = pane.SendMessage(EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&request));
    text.ReleaseBuffer(static_cast<int>(copied));
    return text;
}

// What the pane's character format and text limit are, given to another. The dialog's font made
// the first pane's default character format; Wine's rich edit does not tell that font (WM_GETFONT
// gives none), and a pane given none shows the system's font. Paragraph format, options, event
// mask and language options a new pane has as the first one has them.
void CopyFormat(HWND from, HWND to)
{
    CHARFORMAT2W characters = {};
    characters.cbSize = sizeof(characters);
    SendMessageW(from, EM_GETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&characters));
    SendMessageW(to, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&characters));
    SendMessageW(to, EM_EXLIMITTEXT, 0, SendMessageW(from, EM_GETLIMITTEXT, 0, 0));
}

// The rectangle that the text is laid out in. Wine's rich edit lays the dialog's first pane out
// 4 pixels narrower and lower than a pane made later; a scroll bar that comes takes its width off
// a rectangle that was set before, so this waits until the new pane has as many lines as a step
// gives it, and its scroll bar, and no more, since the pane lays its lines out anew (30 000 lines:
// a second); and it tells a rectangle that was set as some pixels off, which a second setting
// corrects.
void GiveLayoutOf(HWND from, HWND to)
{
    RECT wanted = {};
    SendMessageW(from, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&wanted));
    RECT asked = wanted;
    for (int tries = 0; tries < 2; ++tries) {
        SendMessageW(to, EM_SETRECTNP, 0, reinterpret_cast<LPARAM>(&asked));
        RECT given = {};
        SendMessageW(to, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&given));
        if (EqualRect(&given, &wanted))
            return;
        asked = {asked.left + wanted.left - given.left, asked.top + wanted.top - given.top, asked.right + wanted.right - given.right,
                 asked.bottom + wanted.bottom - given.bottom};
    }
}

// An empty pane like this one, not shown yet, right behind it in the dialog's order, so in the
// place in its tab order that this one leaves, or nullptr.
HWND CreatePaneLike(CRichEditCtrl& pane)
{
    wchar_t className[64] = {};
    GetClassNameW(pane, className, 64);
    const HWND parent = GetParent(pane);
    RECT place = {};
    GetWindowRect(pane, &place);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&place), 2);
    // Taken from a full pane, whose scroll bar shows: a rich edit takes WS_VSCROLL out of its
    // style while its text fits, and has put WS_EX_CLIENTEDGE in place of WS_BORDER.
    const auto style = static_cast<DWORD>(GetWindowLongW(pane, GWL_STYLE)) & ~WS_VISIBLE;
    const HWND created = CreateWindowExW(static_cast<DWORD>(GetWindowLongW(pane, GWL_EXSTYLE)), className, L"", style,
                                         place.left, place.top, place.right - place.left, place.bottom - place.top, parent,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(GetDlgCtrlID(pane))),
                                         reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(pane, GWLP_HINSTANCE)), nullptr);
    if (!created)
        return nullptr;
    SetWindowPos(created, pane, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    CopyFormat(pane, created);
    LeaveDropsToTheDialog(created);
    return created;
}

// Starts a new pane that will take this one's place, holding the removal line and the newest
// lines. Windows' rich edit would take the oldest lines out in one removal as cheaply as it adds
// lines, but Wine's walks the whole pane for every line it removes, some 19 ms a line in a pane
// of 100 000 lines (docs/performance.md, "A day in one dialog"): a trim would take half an hour.
// Filling a new pane and destroying the old one cost time in proportion to their lines, so the
// filling goes in steps between which the dialog takes input.
void BeginRefill(CRichEditCtrl& pane, LogPaneLines& lines)
{
    const HWND created = CreatePaneLike(pane);
    // Without a new pane the old one grows on; a later line tries again.
    if (!created)
        return;
    CString removalLine;
    const CString kept = TextIn(pane, lines.TakeOldest(removalLine));
    LogPaneRefill& refill = lines.refill.emplace();
    refill.pane = created;
    refill.pieces.emplace_back(removalLine + L"\r\n", 1);
    for (int start = 0; start < kept.GetLength();) {
        int end = start;
        int breaks = 0;
        for (; end < kept.GetLength() && breaks < kRefillLines; ++end) {
            if (kept[end] == L'\r')
                ++breaks;
        }
        refill.pieces.emplace_back(kept.Mid(start, end - start), breaks);
        start = end;
    }
}

// The new pane, full, in place of the shown one, which is hidden; returns that one.
HWND SwapInRefilledPane(CRichEditCtrl& pane, HWND created)
{
    const HWND old = pane.GetSafeHwnd();
    SendMessageW(created, WM_VSCROLL, SB_BOTTOM, 0);
    pane.Detach();
    pane.Attach(created);
    ColorLogPane(pane);
    const bool shown = GetWindowLongW(old, GWL_STYLE) & WS_VISIBLE;
    if (shown)
        ShowWindow(created, SW_SHOWNA);
    // Once shown, so that it shows its caret.
    if (::GetFocus() == old)
        ::SetFocus(created);
    // Destroyed at the next step; hidden, the new pane behind it shows in its place, and without
    // the pane's control ID, GetDlgItem finds the new one.
    ShowWindow(old, SW_HIDE);
    SetWindowLongPtrW(old, GWLP_ID, 0);
    if (shown)
        UpdateWindow(created);
    return old;
}

int PendingLines(const LogPaneRefill& refill)
{
    int pending = 0;
    for (const auto& piece : refill.pieces)
        pending += piece.second;
    return pending;
}

void InsertAtEnd(CRichEditCtrl& pane, LogPaneLines& lines, const CString& text)
{
    // The window text counts each line break as two characters, so this lands at or past the
    // end, and the control treats past the end as the end.
    const int length = pane.GetWindowTextLength();
    pane.SetSel(length, length);
    pane.ReplaceSel(text, FALSE);
    if (lines.refill)
        lines.refill->pieces.emplace_back(text, LineBreaks(text));
    lines.Add(text);
    if (lines.PastBound()) {
        // A small bound could be passed again before the last trim is done.
        while (ContinueLogPaneRefill(pane, lines)) {
        }
        BeginRefill(pane, lines);
    }
    // The bottom of the scroll range keeps the pane full down to the last line. Scrolling by the
    // line count would, on Windows, put that last line, always empty since every line ends with
    // a line break, at the top of the pane and leave an empty page in view.
    pane.SendMessage(WM_VSCROLL, SB_BOTTOM, 0);
}

} // namespace

void ColorLogPane(CRichEditCtrl& pane)
{
    HIGHCONTRASTW contrast = {};
    contrast.cbSize = sizeof(contrast);
    const bool highContrast = SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(contrast), &contrast, 0) &&
                              (contrast.dwFlags & HCF_HIGHCONTRASTON);
    pane.SetBackgroundColor(highContrast, RGB(250, 250, 250));
}

void LeaveDropsToTheDialog(HWND pane)
{
    RevokeDragDrop(pane);
}

void LogPaneLines::Add(const CString& text)
{
    // As the pane takes the text: up to its first null character, with CR LF, a lone CR and a
    // lone LF each ending a line, and CR CR LF one character, a space, within it.
    const wchar_t* const c = text.GetString();
    for (size_t i = 0; c[i];) {
        if (c[i] == L'\r' && c[i + 1] == L'\r' && c[i + 2] == L'\n') {
            ++m_open;
            i += 3;
        } else if (c[i] == L'\r' || c[i] == L'\n') {
            AddLine(m_open + 1);
            i += c[i] == L'\r' && c[i + 1] == L'\n' ? 2 : 1;
        } else {
            ++m_open;
            ++i;
        }
    }
}

void LogPaneLines::AddLine(long length)
{
    m_lengths.push_back(length);
    m_characters += static_cast<size_t>(length);
    m_open = 0;
}

CHARRANGE LogPaneLines::TakeOldest(CString& removalLine)
{
    const long end = static_cast<long>(m_characters) + m_open;
    // The newest lines that fit beside the removal line.
    size_t kept = 0;
    size_t keptCharacters = 0;
    while (kept < m_lengths.size() && kept + 1 < m_bound.linesAfterTrim &&
           keptCharacters + static_cast<size_t>(m_lengths[m_lengths.size() - 1 - kept]) <= m_bound.charactersAfterTrim)
        keptCharacters += static_cast<size_t>(m_lengths[m_lengths.size() - 1 - kept++]);
    const size_t gone = m_lengths.size() - kept;
    m_removed += gone - (m_removalLineFirst && gone > 0 ? 1 : 0);
    long from = 0;
    for (size_t i = 0; i < gone; ++i) {
        from += m_lengths.front();
        m_lengths.pop_front();
    }
    m_characters -= static_cast<size_t>(from);
    removalLine = CString(L"[信息] 日志过长，已删除较早的 ") + std::to_wstring(m_removed).c_str() + L" 行。";
    const long removalLength = removalLine.GetLength() + 1;
    m_lengths.push_front(removalLength);
    m_characters += static_cast<size_t>(removalLength);
    m_removalLineFirst = true;
    return {from, end};
}

void AppendLogLine(CRichEditCtrl& pane, LogPaneLines& lines, const CString& line)
{
    if (!IsWindow(pane.GetSafeHwnd()))
        return;
    CString text;
    AddLineText(text, line);
    InsertAtEnd(pane, lines, text);
}

void AppendLogLines(CRichEditCtrl& pane, LogPaneLines& lines, const std::vector<CString>& batch, PanePaint paint)
{
    if (batch.empty() || !IsWindow(pane.GetSafeHwnd()))
        return;
    CString text;
    for (const CString& line : batch)
        AddLineText(text, line);
    // A shown pane repaints itself inside the replacement and again inside the scroll; with
    // redrawing off for both it paints once, afterwards, its scroll bar (in the frame) included,
    // or not at all until a later batch. Redrawing is never left off between batches: a pane
    // without it counts as hidden, and clicks would pass through it to the dialog.
    const bool shown = pane.IsWindowVisible();
    if (shown)
        pane.SetRedraw(FALSE);
    InsertAtEnd(pane, lines, text);
    if (shown) {
        pane.SetRedraw(TRUE);
        if (paint == PanePaint::Now)
            pane.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
    }
}

bool ContinueLogPaneRefill(CRichEditCtrl& pane, LogPaneLines& lines)
{
    if (const HWND replaced = std::exchange(lines.replaced, nullptr)) {
        DestroyWindow(replaced);
        return false;
    }
    if (!lines.refill)
        return false;
    LogPaneRefill& refill = *lines.refill;
    if (!IsWindow(refill.pane) || !IsWindow(pane.GetSafeHwnd())) {
        lines.refill.reset();
        return false;
    }
    const bool last = PendingLines(refill) <= kLinesLeftForTheSwap;
    // Each insertion leaves the caret at the end, where the next one goes.
    for (int inserted = 0; !refill.pieces.empty() && inserted < kRefillLines; refill.pieces.pop_front()) {
        SendMessageW(refill.pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(refill.pieces.front().first.GetString()));
        inserted += refill.pieces.front().second;
    }
    if (!refill.laidOut) {
        GiveLayoutOf(pane, refill.pane);
        refill.laidOut = true;
    }
    if (!last || !refill.pieces.empty())
        return true;
    const HWND created = refill.pane;
    lines.refill.reset();
    lines.replaced = SwapInRefilledPane(pane, created);
    return true;
}

LogBatch LogLineSchedule::Look(Clock::time_point now, const std::vector<CString>& lines, bool linesLeft, bool due)
{
    m_gathered.insert(m_gathered.end(), lines.begin(), lines.end());
    // Caught up: no line came since the last look, or this one took the last of those that
    // waited behind the lines taken before, as at the end of a flood.
    const bool caughtUp = !linesLeft && (lines.empty() || m_behind);
    m_behind = linesLeft;
    if (m_gathered.empty())
        return {};
    const bool paced = !m_lastBatch || now - *m_lastBatch >= m_pace;
    if (!due && !paced && !caughtUp && m_gathered.size() < kMostLinesGathered)
        return {};
    const bool paint = !linesLeft || !m_lastPaint || now - *m_lastPaint >= m_pace;
    return Batch(now, paint ? PanePaint::Now : PanePaint::WithALaterBatch);
}

LogBatch LogLineSchedule::TakeAll(Clock::time_point now)
{
    if (m_gathered.empty())
        return {};
    return Batch(now, PanePaint::Now);
}

LogBatch LogLineSchedule::Batch(Clock::time_point now, PanePaint paint)
{
    m_lastBatch = now;
    if (paint == PanePaint::Now)
        m_lastPaint = now;
    return {std::exchange(m_gathered, {}), paint};
}
