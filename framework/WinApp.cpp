#include "WinApp.h"

#include "ExecutablePath.h"
#include "SystemLibrary.h"
#include "Trace.h"
#include "UniqueHandle.h"

#include <objbase.h>
#include <ole2.h>

namespace {

void UninitializeOle(bool) noexcept
{
    OleUninitialize();
}

CWinApp* g_app = nullptr;
// OLE on the user-interface thread, held from AfxEnableControlContainer until the application ends.
UniqueResource<bool, &UninitializeOle> g_ole;

CString ExecutableBaseName()
{
    const CString path = GetExecutablePath();
    const wchar_t* backslash = wcsrchr(path, L'\\');
    const wchar_t* name = backslash ? backslash + 1 : path.GetString();
    const wchar_t* dot = wcsrchr(name, L'.');
    return dot ? CString(name, static_cast<int>(dot - name)) : CString(name);
}

// The tool is usually started from a downloads folder, where anything may lie beside it: a DLL there
// must never be loaded in place of a system one. The function is looked up because Windows 7 has it
// only with its 2011 loader update.
void LoadLibrariesFromSystemDirectoryOnly()
{
    const auto setDefaultDllDirectories = ProcedureOf<BOOL(WINAPI*)(DWORD)>(GetModuleHandleW(L"kernel32.dll"),
                                                                            "SetDefaultDllDirectories");
    if (setDefaultDllDirectories)
        setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace

CWinApp::CWinApp(const wchar_t* appName)
{
    if (appName) {
        m_appName = appName;
        m_pszAppName = m_appName;
    }
    g_app = this;
}

CWinApp::~CWinApp()
{
    if (g_app == this)
        g_app = nullptr;
}

void CWinApp::InitApplication(HINSTANCE instance)
{
    m_hInstance = instance;
    if (!m_pszAppName) {
        if (!m_appName.LoadString(AFX_IDS_APP_TITLE))
            m_appName = ExecutableBaseName();
        m_pszAppName = m_appName;
    }
}

BOOL CWinApp::InitInstance()
{
    // A restarted process gets no command line and starts like a fresh one.
    if (m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART)
        RegisterApplicationRestart(nullptr, 0);
    return TRUE;
}

int CWinApp::Run()
{
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return ExitInstance();
}

int CWinApp::ExitInstance()
{
    return 0;
}

void CWinApp::SetRegistryKey(const wchar_t* key)
{
    m_registryKey = key;
    m_pszRegistryKey = m_registryKey;
}

HICON CWinApp::LoadIcon(UINT id) const
{
    return ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(id));
}

CWinApp* AfxGetApp()
{
    return g_app;
}

HINSTANCE AfxGetResourceHandle()
{
    return g_app && g_app->m_hInstance ? g_app->m_hInstance : GetModuleHandleW(nullptr);
}

HWND AfxGetDefaultOwner(const CWnd* except)
{
    const CWinApp* app = AfxGetApp();
    if (!app || !app->m_pMainWnd || app->m_pMainWnd == except || !IsWindow(app->m_pMainWnd->GetSafeHwnd()))
        return nullptr;
    return GetLastActivePopup(app->m_pMainWnd->GetSafeHwnd());
}

int AfxMessageBox(const wchar_t* text, UINT type, UINT /*helpId: the tool has no help file*/)
{
    const CWinApp* app = AfxGetApp();
    return MessageBoxW(AfxGetDefaultOwner(nullptr), text, app ? app->m_pszAppName : nullptr, type);
}

BOOL AfxInitRichEdit2()
{
    static const HMODULE library = LoadSystemLibrary(L"RICHED20.DLL");
    // Without it the dialog cannot be created, and the tool ends without a word.
    if (!library)
        TraceLastError(L"LoadLibrary RICHED20.DLL");
    return library != nullptr;
}

void AfxEnableControlContainer()
{
    if (!g_ole)
        g_ole.Reset(SUCCEEDED(OleInitialize(nullptr)));
}

extern "C" int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    LoadLibrariesFromSystemDirectoryOnly();
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    app->InitApplication(instance);
    const int exitCode = app->InitInstance() ? app->Run() : app->ExitInstance();
    g_ole.Reset();
    return exitCode;
}
