#include "QubrixApp.h"

#include "QubrixDlg.h"
#include "RunningArchiver.h"

#include <commctrl.h>

#include <memory>

BEGIN_MESSAGE_MAP(CqubrixApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CqubrixApp::CqubrixApp()
{
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

CqubrixApp theApp;

BOOL CqubrixApp::InitInstance()
{
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    CWinApp::InitInstance();
    AfxInitRichEdit2();
    AfxEnableControlContainer();
    auto shellManager = std::make_unique<CShellManager>();
    CMFCVisualManager::SetDefaultManager(RUNTIME_CLASS(CMFCVisualManagerWindows));
    SetRegistryKey(L"Dravelon\\Qubrix");

    CqubrixDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal();
    // A job that still runs must not go on writing an archive that nobody will see finished.
    EndRunningArchiver();

    shellManager.reset();
    ControlBarCleanUp();
    return FALSE;
}
