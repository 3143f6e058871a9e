#pragma once
// Window wrappers. A CWnd either is attached to a window it merely refers to (controls bound
// with DDX_Control, temporary wrappers from GetDlgItem) or has subclassed its window, so that
// the window's messages run through the object's message map.

#include "CString.h"
#include "MessageMap.h"

#include <windows.h>

#include <map>
#include <memory>
#include <vector>

class CMenu {
public:
    HMENU m_hMenu = nullptr;
    BOOL AppendMenu(UINT flags, UINT_PTR idNewItem = 0, const wchar_t* newItem = nullptr);
};

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    void Attach(HWND hwnd) { m_hWnd = hwnd; }
    HWND Detach();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    void SetWindowText(const wchar_t* text);
    void GetWindowText(CString& text) const;
    int GetWindowTextLength() const;
    HWND SetFocus();
    BOOL IsIconic() const;
    BOOL IsWindowVisible() const;
    void SetRedraw(BOOL redraw = TRUE);
    BOOL RedrawWindow(const RECT* rect = nullptr, HRGN region = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
    void GetClientRect(LPRECT rect) const;
    HICON SetIcon(HICON icon, BOOL bigIcon);
    // Lets files dropped from the shell reach the window as WM_DROPFILES.
    void DragAcceptFiles(BOOL accept = TRUE);
    BOOL FlashWindowEx(DWORD flags, UINT count, DWORD timeout);
    // A wrapper of the child window with this identifier, owned by this object; nullptr if none.
    CWnd* GetDlgItem(int id) const;
    // This window's own copy of the system menu, or nullptr when it has none.
    CMenu* GetSystemMenu(BOOL revert);

    // The object whose message map a window's messages run through, or nullptr.
    static CWnd* FromHandlePermanent(HWND hwnd);

    // Binds a child control's wrapper; the wrapper lets go of it when this window is destroyed.
    void BindChild(int id, CWnd& control);

protected:
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // The default processing of the message being handled, with its own parameters.
    LRESULT Default();
    virtual void PostNcDestroy() {}

    void OnPaint() { Default(); }
    void OnSysCommand(UINT, LPARAM) { Default(); }

    // Routes hwnd's messages through this object until the window is destroyed.
    void SubclassWindow(HWND hwnd);

private:
    struct Message {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    static LRESULT CALLBACK FrameworkWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void OnNcDestroyed();

    WNDPROC m_superProc = nullptr;
    Message m_current = {};
    std::vector<CWnd*> m_boundChildren;
    mutable std::map<HWND, std::unique_ptr<CWnd>> m_childWrappers;
    CMenu m_systemMenu;
};

class CEdit : public CWnd {};

class CRichEditCtrl : public CWnd {
public:
    void SetSel(long start, long end);
    void ReplaceSel(const wchar_t* text, BOOL canUndo = FALSE);
    COLORREF SetBackgroundColor(BOOL useSystemColor, COLORREF color);
    void LimitText(long maxChars = 0);
};

class CDC {
public:
    HDC m_hDC = nullptr;
    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon);
};

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;
    PAINTSTRUCT m_ps = {};

private:
    HWND m_hWnd;
};

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

// Binds the wrapper to the dialog's control with this identifier (once).
void DDX_Control(CDataExchange* pDX, int idc, CWnd& control);
