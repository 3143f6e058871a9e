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

// Start-up is the framework's usual one for a dialog application. Some of its pieces do no work
// for this tool; they are kept so that the tool starts as every application of the framework
// does, and are named here once:
// - AfxEnableControlContainer starts OLE for OLE controls, and no dialog of the tool hosts one;
// - the Windows visual manager draws nothing, as the dialogs hold only system controls;
// - the registry key is only remembered: nothing is stored under it, the settings live in qubrix.ini;
// - the Help command (ID_HELP, CWinApp::OnHelp) does nothing, as there is no help file;
// - the main dialog's layout resource (ui/qubrix.rc) has no entries, so resizing moves no control;
// - the file-dialog flags that OnBrowse hands the folder picker select nothing in it.
BOOL CqubrixApp::InitInstance()
{
    // Told of the session's end before the archiver, which has the default level (0x280), so that
    // the tool can still end the archiver and remove its unfinished archive.
    SetProcessShutdownParameters(0x281, 0);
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
