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

// A new pane gets the lines it keeps in insertions of this many: Wine's rich edit takes one
// insertion in a time that grows with the square of its lines (150 000 lines: 168 s), and these
// in some 0.06 ms a line.
constexpr int kRefillLines = 1000;

// The pane's text in that range, each line break as the pane keeps it, a CR.
CString TextIn(const CRichEditCtrl& pane, CHARRANGE range)
{
    CString text;
    TEXTRANGEW request = {range, text.GetBuffer(range.cpMax - range.cpMin)};
    const LRESULT copied = pane.SendMessage(EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&request));
    text.ReleaseBuffer(static_cast<int>(copied));
    return text;
}

// An empty pane like this one, not shown yet, right behind it in the dialog's order, or nullptr.
HWND CreatePaneLike(const CRichEditCtrl& pane)
{
    wchar_t className[64] = {};
    GetClassNameW(pane, className, 64);
    const HWND parent = GetParent(pane);
    RECT place = {};
    GetWindowRect(pane, &place);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&place), 2);
    const auto style = static_cast<DWORD>(GetWindowLongW(pane, GWL_STYLE)) & ~WS_VISIBLE;
    const HWND created = CreateWindowExW(static_cast<DWORD>(GetWindowLongW(pane, GWL_EXSTYLE)), className, L"", style,
                                         place.left, place.top, place.right - place.left, place.bottom - place.top, parent,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(GetDlgCtrlID(pane))),
                                         reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(pane, GWLP_HINSTANCE)), nullptr);
    if (!created)
        return nullptr;
    SetWindowPos(created, pane, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SendMessageW(created, WM_SETFONT, static_cast<WPARAM>(pane.SendMessage(WM_GETFONT)), FALSE);
    SendMessageW(created, EM_EXLIMITTEXT, 0, pane.SendMessage(EM_GETLIMITTEXT));
    return created;
}

// Puts a new pane in place of this one, holding the removal line and the newest lines. Windows'
// rich edit would take the oldest lines out in one removal as cheaply as it adds lines, but
// Wine's walks the whole pane for every line it removes, some 19 ms a line in a pane of 100 000
// lines (docs/performance.md, "A day in one dialog"): a trim would take half an hour.
// Destroying a pane and filling a new one costs time in proportion to their lines on both.
void KeepNewestLines(CRichEditCtrl& pane, LogPaneLines& lines, bool shown)
{
    const HWND old = pane.GetSafeHwnd();
    const HWND created = CreatePaneLike(pane);
    // Without a new pane the old one grows on; a later line tries again.
    if (!created)
        return;
    CString removalLine;
    const CString kept = TextIn(pane, lines.TakeOldest(removalLine));
    if (::GetFocus() == old)
        ::SetFocus(created);
    // The old pane goes first, so that the process never holds both.
    pane.Detach();
    DestroyWindow(old);
    pane.Attach(created);
    ColorLogPane(pane);
    LeaveDropsToTheDialog(pane);
    // Each insertion leaves the caret at the end, where the next one goes.
    pane.ReplaceSel(removalLine + L"\r\n", FALSE);
    for (int start = 0; start < kept.GetLength();) {
        int end = start;
        for (int breaks = 0; end < kept.GetLength() && breaks < kRefillLines; ++end) {
            if (kept[end] == L'\r')
                ++breaks;
        }
        pane.ReplaceSel(kept.Mid(start, end - start), FALSE);
        start = end;
    }
    if (shown)
        ShowWindow(pane, SW_SHOWNA);
}

void InsertAtEnd(CRichEditCtrl& pane, LogPaneLines& lines, const CString& text, bool shown)
{
    // The window text counts each line break as two characters, so this lands at or past the
    // end, and the control treats past the end as the end.
    const int length = pane.GetWindowTextLength();
    pane.SetSel(length, length);
    pane.ReplaceSel(text, FALSE);
    lines.Add(text);
    if (lines.PastBound())
        KeepNewestLines(pane, lines, shown);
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

void LeaveDropsToTheDialog(CRichEditCtrl& pane)
{
    RevokeDragDrop(pane.GetSafeHwnd());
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
    InsertAtEnd(pane, lines, text, pane.IsWindowVisible());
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
    InsertAtEnd(pane, lines, text, shown);
    if (shown) {
        pane.SetRedraw(TRUE);
        if (paint == PanePaint::Now)
            pane.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
    }
}

PanePaint LogPaneRepaints::ForBatch(Clock::time_point now, bool moreLinesWaiting)
{
    if (moreLinesWaiting && m_lastPaint && now - *m_lastPaint < m_interval)
        return PanePaint::WithALaterBatch;
    m_lastPaint = now;
    return PanePaint::Now;
}
