#include "QubrixDlg.h"

#include "AboutDlg.h"
#include "ArchiverProgress.h"
#include "DroppedPath.h"
#include "InterruptedJobs.h"
#include "KeptArchive.h"
#include "Locations.h"
#include "LogPane.h"
#include "PackWorker.h"
#include "RunningArchiver.h"
#include "Settings.h"
#include "Trace.h"
#include "UniqueHandle.h"
#include "resource.h"

#include <commdlg.h>
#include <shellapi.h>

#include <chrono>
#include <climits>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Posted to itself while a log pane made anew is being filled.
constexpr UINT WM_REFILL_LOG_PANE = WM_APP + 3;

// Goes off every kLineLook while the job's lines gather.
constexpr UINT_PTR kLineLookTimer = 1;

// Sent by the shell whenever it makes the window's taskbar button, again after Explorer restarts.
const UINT kTaskbarButtonCreated = RegisterWindowMessageW(L"TaskbarButtonCreated");

// Run as administrator, the dialog gets none of these from the operator's Explorer, which runs
// at a lower integrity level, unless it lets them in: a drop, that is WM_DROPFILES with the
// WM_COPYDATA and WM_COPYGLOBALDATA (0x0049) that carry it, and the news of a new taskbar button.
void AllowMessagesFromExplorer(HWND dialog)
{
    for (const UINT message : {UINT{WM_DROPFILES}, UINT{WM_COPYDATA}, UINT{0x0049}, kTaskbarButtonCreated})
        ChangeWindowMessageFilterEx(dialog, message, MSGFLT_ALLOW, nullptr);
}

CString TrimmedText(const CWnd& edit)
{
    CString text;
    edit.GetWindowText(text);
    text.Trim();
    return text;
}

void WarnUser(const wchar_t* text)
{
    AfxMessageBox(text, MB_OK | MB_ICONWARNING);
}

// While a job runs, the shutdown screen can say why the tool would rather the session went on.
void ShowShutdownBlockReason(HWND dialog, bool busy)
{
    if (busy)
        ShutdownBlockReasonCreate(dialog, L"正在打包，关机将中断打包。");
    else
        ShutdownBlockReasonDestroy(dialog);
}

CString FirstDroppedPath(HDROP drop)
{
    if (DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 0)
        return CString();
    const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
    CString path;
    DragQueryFileW(drop, 0, path.GetBuffer(static_cast<int>(length)), length + 1);
    path.ReleaseBuffer();
    return path;
}

} // namespace

CqubrixDlg::CqubrixDlg(CWnd* parent, WorkerStarter startWorker, const LogPaneBound& logBound)
    : CDialogEx(IDD_QUBRIX_DIALOG, parent),
      m_hIcon(LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME))),
      m_startWorker(std::move(startWorker)),
      m_logLines(logBound)
{
}

void CqubrixDlg::DoDataExchange(CDataExchange* pDX)
{
    CDialogEx::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_APPID, m_appIdEdit);
    DDX_Control(pDX, IDC_PATH, m_pathEdit);
    DDX_Control(pDX, IDC_LOG, m_log);
}

BEGIN_MESSAGE_MAP(CqubrixDlg, CDialogEx)
    ON_WM_SYSCOMMAND()
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_BN_CLICKED(IDC_BROWSE, &CqubrixDlg::OnBrowse)
    ON_BN_CLICKED(IDC_PACK, &CqubrixDlg::OnPack)
    ON_MESSAGE(WM_PACK_LOG, &CqubrixDlg::OnPackLog)
    ON_MESSAGE(WM_PACK_DONE, &CqubrixDlg::OnPackDone)
    ON_MESSAGE(WM_ACTIVATE, &CqubrixDlg::OnActivate)
    ON_WM_DROPFILES()
    ON_MESSAGE(WM_QUERYENDSESSION, &CqubrixDlg::OnQueryEndSession)
    ON_WM_ENDSESSION()
    ON_MESSAGE(WM_SYSCOLORCHANGE, &CqubrixDlg::OnSysColorChange)
    ON_MESSAGE(WM_SETTINGCHANGE, &CqubrixDlg::OnSettingChange)
    ON_MESSAGE(kTaskbarButtonCreated, &CqubrixDlg::OnTaskbarButtonCreated)
    ON_MESSAGE(WM_REFILL_LOG_PANE, &CqubrixDlg::OnRefillLogPane)
    ON_MESSAGE(WM_TIMER, &CqubrixDlg::OnTimer)
END_MESSAGE_MAP()

BOOL CqubrixDlg::OnInitDialog()
{
    CDialogEx::OnInitDialog();

    if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
        CString aboutText;
        if (aboutText.LoadString(IDS_ABOUTBOX)) {
            systemMenu->AppendMenu(MF_SEPARATOR);
            systemMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, aboutText);
        }
    }
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    ColorLogPane(m_log);
    DragAcceptFiles();
    LeaveDropsToTheDialog(m_log.GetSafeHwnd());
    AllowMessagesFromExplorer(GetSafeHwnd());
    // A rich edit control takes 32 767 characters unless told otherwise, and Windows refuses
    // insertions past that: a real pack's log would stop after a few hundred lines.
    m_log.LimitText(LONG_MAX);

    AppendLog(L"Qubrix 游戏打包工具已就绪。");
    AppendLog(L"说明：选择游戏 exe 所在目录，输入 AppID 后点击打包。");
    AppendLog(L"输出文件为 qubrix.exe 同目录下的 {AppID}_001.7z。");
    if (!CanCreateFileIn(GetToolDirectory()))
        AppendLog(L"[警告] qubrix.exe 所在目录不可写，设置和压缩包都无法保存。请把本工具放到可写的文件夹。");
    for (const CString& line : RecoverFromInterruptedJobs(GetToolDirectory()))
        AppendLog(line);

    const CString storedAppId = ReadSetting(L"appid");
    const CString storedPath = ReadSetting(L"path");
    if (!storedAppId.IsEmpty())
        m_appIdEdit.SetWindowText(storedAppId);
    if (IsExistingDirectory(storedPath)) {
        m_path = storedPath;
        m_pathEdit.SetWindowText(m_path);
    }
    return TRUE;
}

void CqubrixDlg::OnSysCommand(UINT nID, LPARAM lParam)
{
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        CDialogEx::OnSysCommand(nID, lParam);
    }
}

void CqubrixDlg::OnPaint()
{
    if (!IsIconic()) {
        CDialogEx::OnPaint();
        return;
    }
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    const int iconWidth = GetSystemMetrics(SM_CXICON);
    const int iconHeight = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(&client);
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CqubrixDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_hIcon);
}

void CqubrixDlg::OnBrowse()
{
    if (m_busy)
        return;
    CFolderPickerDialog picker(m_path, OFN_READONLY | OFN_ENABLETEMPLATE, this, 0, FALSE);
    if (picker.DoModal() != IDOK)
        return;
    UseGameDirectory(picker.GetFolderPath());
}

void CqubrixDlg::OnDropFiles(HDROP hDropInfo)
{
    const UniqueResource<HDROP, &DragFinish> drop(hDropInfo);
    if (m_busy)
        return;
    const CString folder = GameDirectoryOfDroppedPath(FirstDroppedPath(drop.Get()));
    if (!folder.IsEmpty())
        UseGameDirectory(folder);
}

LRESULT CqubrixDlg::OnSysColorChange(WPARAM, LPARAM)
{
    // Only top-level windows hear of new system colours; the pane learns of them from here.
    m_log.SendMessage(WM_SYSCOLORCHANGE);
    ColorLogPane(m_log);
    return Default();
}

LRESULT CqubrixDlg::OnSettingChange(WPARAM wParam, LPARAM)
{
    if (wParam == SPI_SETHIGHCONTRAST)
        ColorLogPane(m_log);
    return Default();
}

LRESULT CqubrixDlg::OnTaskbarButtonCreated(WPARAM, LPARAM)
{
    m_taskbarProgress.ButtonCreated();
    return 0;
}

void CqubrixDlg::UseGameDirectory(const CString& folder)
{
    m_path = folder;
    m_pathEdit.SetWindowText(m_path);
    SaveSettings(TrimmedText(m_appIdEdit), m_path);
}

bool CqubrixDlg::ValidateInputs(CString& appId, CString& sourceDir, CString& outputPath)
{
    appId = TrimmedText(m_appIdEdit);
    sourceDir = TrimmedText(m_pathEdit);
    if (appId.IsEmpty()) {
        WarnUser(L"请输入 AppID。");
        m_appIdEdit.SetFocus();
        return false;
    }
    // The AppID becomes a file name and part of the archiver's command line: a quote could add
    // switches, a backslash or colon could send the archive elsewhere.
    if (!IsFileNameSafe(appId)) {
        WarnUser(L"AppID 含有不能用于文件名的字符。");
        m_appIdEdit.SetFocus();
        return false;
    }
    if (!IsExistingDirectory(sourceDir)) {
        WarnUser(L"请选择有效的游戏包目录。");
        return false;
    }
    // 7-Zip would pack the tool itself, its settings and every earlier archive into the new one.
    if (IsSameOrBelow(GetToolDirectory(), sourceDir)) {
        WarnUser(L"游戏包目录不能是 qubrix.exe 所在的目录或其上级目录。");
        return false;
    }
    if (!FitsAsCurrentDirectory(sourceDir)) {
        WarnUser(L"游戏包目录的路径太长，7z.exe 无法在其中运行。请把游戏移到路径较短的文件夹。");
        return false;
    }
    // 7-Zip would write an archive of nothing, in place of the one that stands there.
    if (HoldsNothing(sourceDir)) {
        WarnUser(L"游戏包目录是空的，没有可打包的文件。");
        return false;
    }
    // The older archive is kept aside under the archive's name and a suffix, which must fit too.
    if (!FitsAsFileName(MakeOutputFileName(appId) + kKeptArchiveSuffix)) {
        WarnUser(L"AppID 太长，不能超过 239 个字符。");
        return false;
    }
    outputPath = MakeOutputPath(appId);
    return true;
}

void CqubrixDlg::OnPack()
{
    if (m_busy)
        return;
    CString appId;
    CString sourceDir;
    CString outputPath;
    if (!ValidateInputs(appId, sourceDir, outputPath))
        return;
    SaveSettings(appId, sourceDir);

    // The worker starts first, so that the archiver's start, most of the wait after Pack, runs
    // while the dialog shows the job (what each step costs is in docs/performance.md, "The tool's
    // own time"). The worker's lines and its end are posted, so they come after this handler and
    // the lines below stay first.
    bool started = true;
    try {
        StartPackWorker(GetSafeHwnd(), sourceDir, outputPath, m_channel, m_startWorker);
    } catch (const std::exception&) {
        started = false;
    }
    if (started)
        SetBusy(true);
    m_taskbarProgress.BeginJob(GetSafeHwnd());
    AppendLog(CString(L'-', 40));
    AppendLog(L"[信息] AppID: " + appId);
    if (!started) {
        AppendLog(L"[错误] 无法启动打包线程。");
        m_taskbarProgress.EndJob(true);
    }
}

void CqubrixDlg::SetBusy(bool busy)
{
    m_busy.exchange(busy);
    if (busy) {
        m_focusBeforeJob = DialogFocus();
        MoveFocusTo(m_log);
    }
    GetDlgItem(IDC_PACK)->EnableWindow(!busy);
    GetDlgItem(IDC_BROWSE)->EnableWindow(!busy);
    m_appIdEdit.EnableWindow(!busy);
    ShowShutdownBlockReason(GetSafeHwnd(), busy);
    // Unless the operator moved it, the focus is still on the pane. It is never on nothing: a job
    // disables no control that has it, the dialog has no minimize box, and while the dialog is
    // inactive its focus is the control that had it when the activation left.
    if (busy || DialogFocus() != m_log.GetSafeHwnd())
        return;
    const HWND before = m_focusBeforeJob;
    MoveFocusTo(before && ::IsChild(GetSafeHwnd(), before) && ::IsWindowEnabled(before)
                    ? before
                    : ::GetNextDlgTabItem(GetSafeHwnd(), nullptr, FALSE));
}

HWND CqubrixDlg::DialogFocus() const
{
    if (m_focusOnActivation)
        return m_focusOnActivation;
    return ::GetActiveWindow() == GetSafeHwnd() ? ::GetFocus() : m_focusOnDeactivation;
}

void CqubrixDlg::MoveFocusTo(HWND control)
{
    // Setting the focus in a dialog that is not active can activate it, pulling it in front of
    // whatever the operator is doing meanwhile.
    if (::GetActiveWindow() == GetSafeHwnd()) {
        m_focusOnActivation = nullptr;
        GotoDlgCtrl(control);
    } else {
        m_focusOnActivation = control;
    }
}

LRESULT CqubrixDlg::OnActivate(WPARAM wParam, LPARAM)
{
    // The dialog manager puts the focus back where it was when the dialog lost it.
    if (LOWORD(wParam) == WA_INACTIVE)
        m_focusOnDeactivation = ::GetFocus();
    const LRESULT result = Default();
    if (LOWORD(wParam) != WA_INACTIVE && m_focusOnActivation)
        GotoDlgCtrl(std::exchange(m_focusOnActivation, nullptr));
    return result;
}

// Windows shows the block reason only for a program that says no. Busy, the tool says no, so the
// operator sees why and can still choose to end the session; a critical end cannot be refused.
LRESULT CqubrixDlg::OnQueryEndSession(WPARAM, LPARAM lParam)
{
    return !m_busy || (lParam & ENDSESSION_CRITICAL) ? TRUE : FALSE;
}

// Windows may end the process as soon as this returns, so it does what closing mid-job does first.
// The dialog ends too: a process that outlives the message, as one that the Restart Manager closes
// may, would otherwise stay open with no archiver allowed to run.
void CqubrixDlg::OnEndSession(BOOL ending)
{
    if (!ending)
        return;
    EndRunningArchiver();
    EndDialog(IDCANCEL);
}

LRESULT CqubrixDlg::OnPackLog(WPARAM wParam, LPARAM)
{
    LookAtJobLines(wParam);
    return 0;
}

LRESULT CqubrixDlg::OnTimer(WPARAM wParam, LPARAM)
{
    if (wParam != kLineLookTimer)
        return Default();
    LookAtJobLines(0);
    return 0;
}

void CqubrixDlg::LookAtJobLines(WPARAM first)
{
    // A large game's archiver prints lines far faster than the pane takes them one by one, so the
    // lines already waiting go in as one insertion, and lines that keep coming gather and go in a
    // few times a second. While a log pane made anew is being filled, each line is followed by a
    // step of that: the lines wait meanwhile, and so does the archiver once enough of them wait,
    // so that neither pane grows far past the bound.
    const bool refilling = m_logLines.Refilling();
    bool linesLeft = false;
    const LineBatchLimits limits = refilling ? LineBatchLimits{std::chrono::milliseconds(0), 1} : kLineBatchLimits;
    const std::vector<CString> lines = m_channel.TakeLines(GetSafeHwnd(), first, limits, &linesLeft);
    if (first && lines.empty())
        return;
    const auto now = std::chrono::steady_clock::now();
    AppendJobLines(m_logSchedule.Look(now, lines, linesLeft, refilling));
    if (refilling)
        StepLogPaneRefill();
    LookLaterWhileLinesGather(linesLeft);
}

void CqubrixDlg::LookLaterWhileLinesGather(bool linesLeft)
{
    const bool gathering = m_logSchedule.Gathering();
    if (gathering && !m_lookTimerSet)
        m_lookTimerSet = ::SetTimer(GetSafeHwnd(), kLineLookTimer, static_cast<UINT>(kLineLook.count()), nullptr) != 0;
    else if (!gathering && m_lookTimerSet)
        m_lookTimerSet = !::KillTimer(GetSafeHwnd(), kLineLookTimer);
    // Lines left behind those taken, as in a flood, are taken at once; without the timer, nothing
    // would take those held.
    HoldPostedMessages(gathering && m_lookTimerSet && !linesLeft);
}

void CqubrixDlg::AppendGatheredLines()
{
    AppendJobLines(m_logSchedule.TakeAll(std::chrono::steady_clock::now()));
    LookLaterWhileLinesGather(false);
}

void CqubrixDlg::AppendJobLines(const LogBatch& batch)
{
    if (batch.lines.empty())
        return;
    const HWND pane = m_log.GetSafeHwnd();
    AppendLogLines(m_log, m_logLines, batch.lines, batch.paint);
    FollowNewLogPane(pane);
    RefillLogPaneLater();
    ShowProgressOf(batch.lines);
}

LRESULT CqubrixDlg::OnPackDone(WPARAM wParam, LPARAM lParam)
{
    const std::optional<PackOutcome> outcome = m_channel.TakeOutcome(wParam, lParam);
    if (!outcome)
        return 0;
    AppendGatheredLines();
    SetBusy(false);
    FlashTaskbarButtonIfBehind();
    m_taskbarProgress.EndJob(!outcome->success);
    if (outcome->success) {
        AppendLog(L"[完成] 正在打开输出目录...");
        CString parameters;
        parameters.Format(L"/select,\"%s\"", outcome->outputPath.GetString());
        const auto started = reinterpret_cast<INT_PTR>(
            ShellExecuteW(nullptr, L"open", GetExplorerPath(), parameters, nullptr, SW_SHOWNORMAL));
        if (started <= 32)
            TraceFailure(L"ShellExecuteW explorer.exe", static_cast<DWORD>(started));
    } else {
        CString line;
        line.Format(L"[失败] 打包未成功，7z 退出码: %d", outcome->exitCode);
        AppendLog(line);
    }
    return 0;
}

void CqubrixDlg::ShowProgressOf(const std::vector<CString>& lines)
{
    for (const CString& line : lines) {
        if (const std::optional<int> percent = ParseProgressPercent(line))
            m_taskbarProgress.ShowPercent(*percent);
    }
}

void CqubrixDlg::FlashTaskbarButtonIfBehind()
{
    const HWND foreground = ::GetForegroundWindow();
    if (foreground && GetAncestor(foreground, GA_ROOTOWNER) == GetSafeHwnd())
        return;
    FlashWindowEx(FLASHW_TRAY | FLASHW_TIMERNOFG, 0, 0);
}

void CqubrixDlg::AppendLog(const CString& line)
{
    AppendGatheredLines();
    const HWND pane = m_log.GetSafeHwnd();
    AppendLogLine(m_log, m_logLines, line);
    FollowNewLogPane(pane);
    RefillLogPaneLater();
}

void CqubrixDlg::RefillLogPaneLater()
{
    if (m_logLines.Refilling() && !m_logRefillPosted)
        m_logRefillPosted = ::PostMessageW(GetSafeHwnd(), WM_REFILL_LOG_PANE, 0, 0) != FALSE;
}

LRESULT CqubrixDlg::OnRefillLogPane(WPARAM, LPARAM)
{
    m_logRefillPosted = false;
    StepLogPaneRefill();
    RefillLogPaneLater();
    return 0;
}

void CqubrixDlg::StepLogPaneRefill()
{
    const HWND pane = m_log.GetSafeHwnd();
    ContinueLogPaneRefill(m_log, m_logLines);
    FollowNewLogPane(pane);
}

void CqubrixDlg::FollowNewLogPane(HWND old)
{
    const HWND pane = m_log.GetSafeHwnd();
    if (pane == old)
        return;
    for (HWND* known : {&m_focusBeforeJob, &m_focusOnActivation, &m_focusOnDeactivation}) {
        if (*known == old)
            *known = pane;
    }
    // The active dialog's focus went along to the new pane; an inactive one gives it to the new
    // pane once it is activated, not to the old window that it noted when it lost activation.
    if (::GetActiveWindow() != GetSafeHwnd() && DialogFocus() == pane)
        m_focusOnActivation = pane;
}
