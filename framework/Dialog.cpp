#include "Dialog.h"

#include "WinApp.h"

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, &CDialog::OnOK)
    ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_templateId(templateId), m_parent(parent) {}

// The dialog runs its own modal loop instead of the system's (DialogBoxParamW), which hands out
// posted messages before keyboard and mouse input: a worker that posts lines all the time would
// then keep the operator's keys and clicks waiting for seconds. It keeps the system loop's other
// promises: input in the order it came, painting that starves nothing, WM_QUIT left for the caller.
INT_PTR CDialog::DoModal()
{
    const HWND owner = OwnerWindow();
    m_ended = false;
    m_postedHeld = false;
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

namespace {

// Pen and touch come as WM_POINTER messages from Windows 8 on, whose queue bits (QS_TOUCH and
// QS_POINTER) Windows 7 refuses in a filter; the pointer functions came with them.
UINT InputQueueFilter()
{
    constexpr UINT kPenAndTouch = 0x0800 | 0x1000;
    static const bool pointers = GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetPointerType") != nullptr;
    return (QS_KEY | QS_MOUSE | QS_RAWINPUT | (pointers ? kPenAndTouch : 0)) << 16;
}

// The operator's input, in the order it was given: first the characters that TranslateMessage
// posted for a key already taken, then the next key, click, mouse move, pen or touch.
bool TakeInput(MSG& msg)
{
    return PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE | PM_QS_POSTMESSAGE) ||
           PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE | InputQueueFilter());
}

// The timers' messages, the system's own (a caret's blinking) among them.
constexpr UINT kSystemTimer = 0x0118;

// What wakes the loop while posted messages are held: everything but them.
constexpr DWORD kAllButPosted = QS_INPUT | QS_PAINT | QS_TIMER | QS_HOTKEY | QS_SENDMESSAGE;

} // namespace

void CDialog::RunModalLoop()
{
    MSG msg;
    bool mayPaint = true;
    while (!m_ended) {
        // Input first, then one paint; then posted messages, input, paint and timers in the
        // system's order. A paint before every other message would let a window that never
        // validates keep the loop painting for ever.
        if (!TakeInput(msg) && !(mayPaint && PeekMessageW(&msg, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE))) {
            if (m_postedHeld) {
                // Each peek also handles the messages sent to the thread meanwhile. The two timer
                // messages only: posted scroll and menu messages lie between them.
                if (!PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE) &&
                    !PeekMessageW(&msg, nullptr, kSystemTimer, kSystemTimer, PM_REMOVE)) {
                    MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, kAllButPosted, MWMO_INPUTAVAILABLE);
                    mayPaint = true;
                    continue;
                }
            } else if (GetMessageW(&msg, nullptr, 0, 0) == -1) {
                return;
            }
        }
        // Any of these calls hands out WM_QUIT, whatever its filter. Whoever asked to quit asked
        // the loops outside this one as well, so it is left for them, as the system's modal loops do.
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        mayPaint = msg.message != WM_PAINT;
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
