#pragma once
// The application object and the process entry point that runs it.

#include "CString.h"
#include "MessageMap.h"
#include "Wnd.h"

#include <windows.h>

constexpr UINT ID_HELP = 0xE146;
constexpr UINT AFX_IDS_APP_TITLE = 0xE000;
constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;

class CWinApp : public CCmdTarget {
public:
    // Without a name the application is named after its resources' title string or, lacking
    // one, the executable's file name without its extension.
    explicit CWinApp(const wchar_t* appName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    virtual int Run();
    virtual int ExitInstance();

    // Remembers the key in m_pszRegistryKey; nothing reads or writes the registry under it.
    void SetRegistryKey(const wchar_t* key);
    HICON LoadIcon(UINT id) const;

    const wchar_t* m_pszAppName = nullptr;
    const wchar_t* m_pszRegistryKey = nullptr;
    HINSTANCE m_hInstance = nullptr;
    CWnd* m_pMainWnd = nullptr;
    DWORD m_dwRestartManagerSupportFlags = 0;

    // Called once by the entry point before InitInstance.
    void InitApplication(HINSTANCE instance);
    // The Help command: there is no help file to open.
    void OnHelp() {}

private:
    CString m_appName;
    CString m_registryKey;
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetResourceHandle();

// The window that a new box without a parent belongs to: the main window's active popup, unless
// the main window is the box itself.
HWND AfxGetDefaultOwner(const CWnd* except);
// A message box over the application's active window, captioned with the application's name.
int AfxMessageBox(const wchar_t* text, UINT type = MB_OK, UINT helpId = 0);

// Loads the Rich Edit 2.0 library from the system directory; dialogs may then use its window class RichEdit20W.
BOOL AfxInitRichEdit2();
// Starts OLE on the calling thread, for dialogs that host OLE controls, until the application ends.
void AfxEnableControlContainer();
