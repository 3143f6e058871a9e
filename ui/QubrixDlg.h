#pragma once

#include "Framework.h"
#include "LogPane.h"
#include "PackWorker.h"
#include "TaskbarProgress.h"

#include <atomic>
#include <vector>

// The main dialog: AppID, game directory, Pack, and the log of the running job.
class CqubrixDlg : public CDialogEx {
public:
    // startWorker starts each job's worker thread; tests hand in one that fails, and a small bound
    // of the log pane.
    explicit CqubrixDlg(CWnd* parent = nullptr, WorkerStarter startWorker = StartWorkerThread,
                        const LogPaneBound& logBound = kLogPaneBound);
    ~CqubrixDlg() override = default;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;

    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnBrowse();
    void OnPack();
    LRESULT OnPackLog(WPARAM wParam, LPARAM lParam);
    LRESULT OnPackDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnActivate(WPARAM wParam, LPARAM lParam);
    void OnDropFiles(HDROP hDropInfo);
    LRESULT OnQueryEndSession(WPARAM wParam, LPARAM lParam);
    void OnEndSession(BOOL ending);
    LRESULT OnSysColorChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnSettingChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnTaskbarButtonCreated(WPARAM wParam, LPARAM lParam);
    LRESULT OnRefillLogPane(WPARAM wParam, LPARAM lParam);
    LRESULT OnTimer(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    // Reads and trims both inputs; on success also forms the output path. Warns and returns
    // false when the AppID is empty, unfit for a file name or makes one too long, or the directory
    // is not one, holds the tool, is too long for the archiver to start in or is empty.
    bool ValidateInputs(CString& appId, CString& sourceDir, CString& outputPath);
    void AppendLog(const CString& line);
    // A look at the job's lines: takes those waiting, the one that `first` carries first, and puts
    // them into the pane when they are due (ui/LogPane.h, LogLineSchedule).
    void LookAtJobLines(WPARAM first);
    // The job's lines as one batch, and what follows a batch.
    void AppendJobLines(const LogBatch& batch);
    // The job's lines that gather, before anything else goes to the log.
    void AppendGatheredLines();
    // While lines gather, the dialog looks for more on a timer and, unless the last look left
    // lines behind, leaves those that come in its queue meanwhile instead of waking up for each.
    void LookLaterWhileLinesGather(bool linesLeft);
    // A log pane past its bound is made anew (ui/LogPane.h): what the dialog knew of the old
    // window, as where its focus is or goes back to, it now knows of the new one.
    void FollowNewLogPane(HWND old);
    // While a log pane made anew is being filled, a step of it follows once the messages waiting
    // now have been handled, input first.
    void RefillLogPaneLater();
    // One step of filling a log pane made anew, which may put it in place of the shown one.
    void StepLogPaneRefill();
    // Busy: the focus goes to the log pane first, since disabling the control that has it would
    // leave it on nothing and the dialog deaf to the keyboard. Idle: while it is still on the
    // pane, it goes back to the control that had it before the job if that is enabled, else to
    // the first tab stop; where the operator has put it, it stays.
    void SetBusy(bool busy);
    // Now if the dialog is active, else when it is activated next.
    void MoveFocusTo(HWND control);
    // Where the dialog's focus is, or will be once the dialog is active again.
    HWND DialogFocus() const;
    // Shows the folder, keeps it in m_path and saves it with the trimmed AppID.
    void UseGameDirectory(const CString& folder);
    // Shows on the taskbar each percentage that 7-Zip printed in these lines.
    void ShowProgressOf(const std::vector<CString>& lines);
    // Flashes the taskbar button until the operator comes back, unless the dialog or a box of
    // its own is in front.
    void FlashTaskbarButtonIfBehind();

    HICON m_hIcon;
    CString m_path;
    std::atomic<bool> m_busy{false};
    WorkerStarter m_startWorker;
    PackChannel m_channel;
    HWND m_focusBeforeJob = nullptr;
    HWND m_focusOnActivation = nullptr;
    HWND m_focusOnDeactivation = nullptr;
    CEdit m_appIdEdit;
    CEdit m_pathEdit;
    CRichEditCtrl m_log;
    LogPaneLines m_logLines;
    LogLineSchedule m_logSchedule;
    bool m_lookTimerSet = false;
    bool m_logRefillPosted = false;
    CTaskbarProgress m_taskbarProgress;
};
