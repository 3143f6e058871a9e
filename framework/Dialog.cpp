#include "Dialog.h"

#include "WinApp.h"

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_parent(parent) {}

// The dialog runs its own modal loop instead of the system's (DialogBoxParamW), which hands out
// posted messages before keyboard and mouse input: a worker that posts lines all the time would
// then keep the operator's keys and clicks waiting, and the window's painting too, for seconds.
INT_PTR CDialog::DoModal()
{
    const HWND owner = OwnerWindow();
    m_ended = false;
    m_result = -1;
    const HWND hwnd = CreateDialogParamW(AfxGetResourceHandle(), MAKEINTRESOURCEW(m_templateId), owner,
                                         &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
    if (!hwnd)
        return -1;
    // As the system's modal loop does: the owner takes no input while the dialog runs.
    const bool ownerWasEnabled = owner && !::EnableWindow(owner, FALSE);
    if (!m_ended && !::IsWindowVisible(hwnd))
        ShowWindow(hwnd, SW_SHOWNORMAL);
    RunModalLoop();
    // Enabled again before the dialog goes, so that the owner is the window activated next.
    if (ownerWasEnabled)
        ::EnableWindow(owner, TRUE);
    if (IsWindow(hwnd))
        DestroyWindow(hwnd);
    return m_result;
}

void CDialog::RunModalLoop()
{
    MSG msg;
    while (!m_ended) {
        // Keyboard, mouse and painting first; then posted messages, timers and the rest. By
        // message ranges: under Wine a PeekMessage filtered by PM_QS_INPUT still left clicks
        // waiting behind the posted lines for seconds.
        if (!PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE) &&
            !PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE) &&
            !PeekMessageW(&msg, nullptr, WM_NCMOUSEMOVE, WM_NCXBUTTONDBLCLK, PM_REMOVE) &&
            !PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
            const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
            if (got == -1)
                return;
            if (got == 0) {
                // Whoever asked to quit asked the loop outside this one as well.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return;
            }
        }
        if (!IsDialogMessageW(m_hWnd, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

HWND CDialog::OwnerWindow() const
{
    return m_parent ? m_parent->GetSafeHwnd() : AfxGetDefaultOwner(this);
}

void CDialog::EndDialog(int result)
{
    m_result = result;
    m_ended = true;
    // Wakes the loop when this comes from a message sent by another thread.
    ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
}

void CDialog::GotoDlgCtrl(HWND control)
{
    SendMessage(WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return TRUE;
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK()
{
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

// The dialog manager's procedure: it only hands WM_INITDIALOG to the object, which then takes
// over the window's messages; everything else gets the dialog manager's default processing.
INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM, LPARAM lParam)
{
    if (message != WM_INITDIALOG)
        return FALSE;
    CDialog* dialog = reinterpret_cast<CDialog*>(lParam);
    dialog->SubclassWindow(hwnd);
    return dialog->OnInitDialog();
}
