#include "TaskbarProgress.h"

namespace {

// The shell's taskbar object, ready for the buttons that exist now; empty where the shell has none.
ComPtr<ITaskbarList3> MakeTaskbar()
{
    ComPtr<ITaskbarList3> taskbar;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3, taskbar.PutVoid())) ||
        FAILED(taskbar->HrInit()))
        return {};
    return taskbar;
}

} // namespace

void CTaskbarProgress::BeginJob(HWND window)
{
    m_window = window;
    m_percent = -1;
    // Made with the first job, when the button surely exists, and kept until the button is made anew.
    if (!m_taskbar)
        m_taskbar = MakeTaskbar();
    SetState(TBPF_INDETERMINATE);
}

void CTaskbarProgress::ShowPercent(int percent)
{
    // 7-Zip redraws the same percentage several times a second; the button needs it once.
    if (!m_taskbar || percent == m_percent)
        return;
    if (m_percent < 0)
        SetState(TBPF_NORMAL);
    m_percent = percent;
    m_taskbar->SetProgressValue(m_window, static_cast<ULONGLONG>(percent), 100);
}

void CTaskbarProgress::EndJob(bool failed)
{
    SetState(failed ? TBPF_ERROR : TBPF_NOPROGRESS);
}

void CTaskbarProgress::ButtonCreated()
{
    // The object made for the old button belongs to the Explorer that has gone. A new button
    // shows no progress, which is all a succeeded job leaves, and the next job makes the object
    // anew. Otherwise a new object gets the calls that brought the old button to its state,
    // since the red of a failure stands at the job's last percentage, or at a generic one when
    // the job showed none.
    m_taskbar = {};
    if (m_state == TBPF_NOPROGRESS)
        return;
    m_taskbar = MakeTaskbar();
    if (!m_taskbar)
        return;
    m_taskbar->SetProgressState(m_window, TBPF_INDETERMINATE);
    if (m_percent >= 0) {
        m_taskbar->SetProgressState(m_window, TBPF_NORMAL);
        m_taskbar->SetProgressValue(m_window, static_cast<ULONGLONG>(m_percent), 100);
    }
    if (m_state == TBPF_ERROR)
        m_taskbar->SetProgressState(m_window, TBPF_ERROR);
}

void CTaskbarProgress::SetState(TBPFLAG state)
{
    m_state = state;
    if (m_taskbar)
        m_taskbar->SetProgressState(m_window, state);
}
