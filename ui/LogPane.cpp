#include "LogPane.h"

void AppendLogLine(CRichEditCtrl& pane, const CString& line)
{
    if (!IsWindow(pane.GetSafeHwnd()))
        return;
    // The window text counts each line break as two characters, so this lands at or past the
    // end, and the control treats past the end as the end.
    const int length = pane.GetWindowTextLength();
    pane.SetSel(length, length);
    CString text = line;
    if (!text.IsEmpty() && text[text.GetLength() - 1] != L'\n')
        text += L"\r\n";
    pane.ReplaceSel(text, FALSE);
    pane.LineScroll(pane.GetLineCount(), 0);
}
