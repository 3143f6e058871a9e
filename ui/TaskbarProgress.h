#pragma once

#include "ComPtr.h"

#include <windows.h>
#include <shobjidl.h>

// A pack job's progress on the window's taskbar button: indeterminate from the start until the
// first percentage, then the percentage; nothing once the job has succeeded, the error state
// once it has failed, until the next job begins. Where the shell offers no taskbar object the
// button simply shows nothing.
class CTaskbarProgress {
public:
    void BeginJob(HWND window);
    void ShowPercent(int percent);
    void EndJob(bool failed);
    // The shell made the button anew (Explorer restarted), without the progress it showed; the
    // taskbar object is made anew for it.
    void ButtonCreated();

private:
    void SetState(TBPFLAG state);

    HWND m_window = nullptr;
    ComPtr<ITaskbarList3> m_taskbar;
    TBPFLAG m_state = TBPF_NOPROGRESS;
    int m_percent = -1; // the percentage on the button; -1 before the job's first
};
