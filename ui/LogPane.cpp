#include "LogPane.h"

#include <ole2.h>

namespace {

// What one line adds to the pane's text.
void AddLineText(CString& text, const CString& line)
{
    text += line;
    if (!line.IsEmpty() && line[line.GetLength() - 1] != L'\n')
        text += L"\r\n";
}

void InsertAtEnd(CRichEditCtrl& pane, const CString& text)
{
    // The window text counts each line break as two characters, so this lands at or past the
    // end, and the control treats past the end as the end.
    const int length = pane.GetWindowTextLength();
    pane.SetSel(length, length);
    pane.ReplaceSel(text, FALSE);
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

void AppendLogLine(CRichEditCtrl& pane, const CString& line)
{
    if (!IsWindow(pane.GetSafeHwnd()))
        return;
    CString text;
    AddLineText(text, line);
    InsertAtEnd(pane, text);
}

void AppendLogLines(CRichEditCtrl& pane, const std::vector<CString>& lines, PanePaint paint)
{
    if (lines.empty() || !IsWindow(pane.GetSafeHwnd()))
        return;
    CString text;
    for (const CString& line : lines)
        AddLineText(text, line);
    // A shown pane repaints itself inside the replacement and again inside the scroll; with
    // redrawing off for both it paints once, afterwards, its scroll bar (in the frame) included,
    // or not at all until a later batch. Redrawing is never left off between batches: a pane
    // without it counts as hidden, and clicks would pass through it to the dialog.
    const bool shown = pane.IsWindowVisible();
    if (shown)
        pane.SetRedraw(FALSE);
    InsertAtEnd(pane, text);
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
