/*
 * Wraps Win32 windows, menus and device contexts in objects and runs window messages through
 * message maps. For a subclassed window, FrameworkWndProc finds the object through a window
 * property, WindowProc looks for a handler in its maps, and unhandled messages go on to the
 * procedure the window had before. Wrappers that are merely attached forward calls to their handle
 * and receive no messages. WM_NCDESTROY ends the link: the old procedure is restored, bound
 * children let go of their handles, owned wrappers are freed, and PostNcDestroy runs last.
 */
#include "Wnd.h"

#include "WinApp.h"

#include <richedit.h>

namespace {

const wchar_t kObjectProperty[] = L"Qubrix.CWnd";

} // namespace

const MessageMapEntry* CCmdTarget::FindMessageEntry(UINT message, UINT code, UINT id) const
{
    // The search goes from the object's own map towards its bases and stops at the first match, so
    // a nearer map overrides a base entry.
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        // An entry with a null thunk ends the array; without one the loop would run past it.
        for (const MessageMapEntry* entry = map->entries; entry->thunk; ++entry) {
            if (entry->message == message && (message != WM_COMMAND || (entry->code == code && entry->id == id)))
                return entry;
        }
    }
    return nullptr;
}

bool CCmdTarget::OnCmdMsg(UINT id, UINT code)
{
    const MessageMapEntry* entry = FindMessageEntry(WM_COMMAND, code, id);
    if (!entry)
        return false;
    // Packs id and code as WM_COMMAND does, id in the low word and code in the high word. The zero
    // lParam means the handler gets no control handle.
    entry->thunk(this, MAKEWPARAM(id, code), 0);
    return true;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idNewItem, const wchar_t* newItem)
{
    return ::AppendMenuW(m_hMenu, flags, idNewItem, newItem);
}

CWnd::~CWnd()
{
    // A window must not outlive the object its messages run through.
    if (m_superProc && IsWindow(m_hWnd))
        DestroyWindow(m_hWnd);
}

HWND CWnd::Detach()
{
    const HWND hwnd = m_hWnd;
    m_hWnd = nullptr;
    return hwnd;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    return ::EnableWindow(m_hWnd, enable);
}

BOOL CWnd::IsWindowEnabled() const
{
    return ::IsWindowEnabled(m_hWnd);
}

void CWnd::SetWindowText(const wchar_t* text)
{
    ::SetWindowTextW(m_hWnd, text);
}

void CWnd::GetWindowText(CString& text) const
{
    const int length = ::GetWindowTextLengthW(m_hWnd);
    // The extra character holds the terminator. GetWindowTextLengthW may report more than the text
    // really has, so the string is cut to the count actually copied.
    const int copied = ::GetWindowTextW(m_hWnd, text.GetBuffer(length + 1), length + 1);
    text.ReleaseBuffer(copied);
}

int CWnd::GetWindowTextLength() const
{
    return ::GetWindowTextLengthW(m_hWnd);
}

HWND CWnd::SetFocus()
{
    return ::SetFocus(m_hWnd);
}

BOOL CWnd::IsIconic() const
{
    return ::IsIconic(m_hWnd);
}

BOOL CWnd::IsWindowVisible() const
{
    return ::IsWindowVisible(m_hWnd);
}

void CWnd::SetRedraw(BOOL redraw)
{
    SendMessage(WM_SETREDRAW, redraw);
}

BOOL CWnd::RedrawWindow(const RECT* rect, HRGN region, UINT flags)
{
    return ::RedrawWindow(m_hWnd, rect, region, flags);
}

void CWnd::GetClientRect(LPRECT rect) const
{
    ::GetClientRect(m_hWnd, rect);
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon)
{
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

void CWnd::DragAcceptFiles(BOOL accept)
{
    ::DragAcceptFiles(m_hWnd, accept);
}

BOOL CWnd::FlashWindowEx(DWORD flags, UINT count, DWORD timeout)
{
    FLASHWINFO info = {sizeof(info), m_hWnd, flags, count, timeout};
    return ::FlashWindowEx(&info);
}

CWnd* CWnd::GetDlgItem(int id) const
{
    const HWND child = ::GetDlgItem(m_hWnd, id);
    if (!child)
        return nullptr;
    // The map keeps one wrapper per handle, so repeated calls return the same pointer. It stays
    // valid until OnNcDestroyed clears the map.
    std::unique_ptr<CWnd>& wrapper = m_childWrappers[child];
    if (!wrapper) {
        wrapper = std::make_unique<CWnd>();
        wrapper->Attach(child);
    }
    return wrapper.get();
}

CMenu* CWnd::GetSystemMenu(BOOL revert)
{
    // With revert TRUE Windows resets the menu and returns null, so the caller then gets nullptr.
    m_systemMenu.m_hMenu = ::GetSystemMenu(m_hWnd, revert);
    return m_systemMenu.m_hMenu ? &m_systemMenu : nullptr;
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd)
{
    return static_cast<CWnd*>(GetPropW(hwnd, kObjectProperty));
}

void CWnd::BindChild(int id, CWnd& control)
{
    // Makes repeated binding harmless: a control that already has a handle is not added to
    // m_boundChildren twice.
    if (control.m_hWnd)
        return;
    control.Attach(::GetDlgItem(m_hWnd, id));
    if (control.m_hWnd)
        m_boundChildren.push_back(&control);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Handlers may run nested messages (a modal box inside a handler); each sees its own.
    const Message outer = m_current;
    m_current = {message, wParam, lParam};
    const UINT code = message == WM_COMMAND ? HIWORD(wParam) : 0;
    const UINT id = message == WM_COMMAND ? LOWORD(wParam) : 0;

    LRESULT result = 0;
    // The window's own map comes first, then the application object for commands, then default
    // processing. A command the application handles leaves the result at 0.
    if (const MessageMapEntry* entry = FindMessageEntry(message, code, id))
        result = entry->thunk(this, wParam, lParam);
    else if (!(message == WM_COMMAND && AfxGetApp() && AfxGetApp()->OnCmdMsg(id, code)))
        result = DefWindowProc(message, wParam, lParam);
    m_current = outer;
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The saved value may be a special handle instead of a plain address, so it must go through
    // CallWindowProcW.
    if (m_superProc)
        return CallWindowProcW(m_superProc, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default()
{
    return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam);
}

void CWnd::SubclassWindow(HWND hwnd)
{
    m_hWnd = hwnd;
    // The property must be set before the procedure is swapped, because FrameworkWndProc finds the
    // object through it.
    SetPropW(hwnd, kObjectProperty, this);
    m_superProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::FrameworkWndProc)));
}

LRESULT CALLBACK CWnd::FrameworkWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* wnd = FromHandlePermanent(hwnd);
    if (!wnd)
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    const LRESULT result = wnd->WindowProc(message, wParam, lParam);
    // Cleanup waits until WindowProc has returned, since that still uses the object and
    // m_superProc. PostNcDestroy may delete the object, so wnd is not touched afterwards.
    if (message == WM_NCDESTROY)
        wnd->OnNcDestroyed();
    return result;
}

void CWnd::OnNcDestroyed()
{
    SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_superProc));
    RemovePropW(m_hWnd, kObjectProperty);
    // A null m_superProc also keeps the destructor from destroying the window again.
    m_superProc = nullptr;
    for (CWnd* child : m_boundChildren)
        child->Detach();
    m_boundChildren.clear();
    m_childWrappers.clear();
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this)
        app->m_pMainWnd = nullptr;
    m_hWnd = nullptr;
    PostNcDestroy();
}

void CRichEditCtrl::SetSel(long start, long end)
{
    CHARRANGE range = {start, end};
    SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

void CRichEditCtrl::ReplaceSel(const wchar_t* text, BOOL canUndo)
{
    SendMessage(EM_REPLACESEL, canUndo, reinterpret_cast<LPARAM>(text));
}

COLORREF CRichEditCtrl::SetBackgroundColor(BOOL useSystemColor, COLORREF color)
{
    return static_cast<COLORREF>(SendMessage(EM_SETBKGNDCOLOR, useSystemColor, static_cast<LPARAM>(color)));
}

void CRichEditCtrl::LimitText(long maxChars)
{
    // A limit of 0 gives the rich edit default of 64,000 characters.
    SendMessage(EM_EXLIMITTEXT, 0, maxChars);
}

BOOL CDC::DrawIcon(int x, int y, HICON icon)
{
    return ::DrawIcon(m_hDC, x, y, icon);
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd->GetSafeHwnd())
{
    m_hDC = BeginPaint(m_hWnd, &m_ps);
}

CPaintDC::~CPaintDC()
{
    EndPaint(m_hWnd, &m_ps);
}

void DDX_Control(CDataExchange* pDX, int idc, CWnd& control)
{
    pDX->m_pDlgWnd->BindChild(idc, control);
}
