#pragma once
// Drives a running qubrix.exe from outside, as an operator would: finds its windows, types into
// its edits, clicks, presses keys, reads the log pane and answers message boxes.

#include "CString.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <chrono>
#include <functional>
#include <future>
#include <initializer_list>
#include <thread>
#include <vector>

namespace driver {

using namespace std::chrono_literals;
using Timeout = std::chrono::milliseconds;
constexpr Timeout kPatience = 20s;

// Polls the condition until it holds or the time is up; returns whether it held.
bool WaitUntil(const std::function<bool()>& condition, Timeout timeout = kPatience);

// A started program; the destructor ends it if it still runs.
class Process {
public:
    static Process Start(const CString& executable, const CString& arguments = CString(),
                         const CString& workingDirectory = CString());
    Process(Process&&) = default;
    Process& operator=(Process&&) = default;
    ~Process();

    DWORD Id() const { return m_id; }
    HANDLE Handle() const { return m_process.Get(); }
    bool HasExited(Timeout timeout = 0ms) const;
    DWORD ExitCode() const;
    void Kill();

private:
    Process() = default;
    UniqueHandle m_process;
    DWORD m_id = 0;
};

struct MessageBoxInfo {
    HWND hwnd = nullptr;
    CString caption;
    CString text;
    HWND owner = nullptr;
    explicit operator bool() const { return hwnd != nullptr; }
};

// The main dialog of one qubrix process.
class ToolWindow {
public:
    // Waits for the dialog of that process, with all of its controls.
    explicit ToolWindow(const Process& process, Timeout timeout = kPatience);
    explicit ToolWindow(DWORD processId, Timeout timeout = kPatience);

    HWND Handle() const { return m_dialog; }
    HWND Item(int id) const;

    CString Text(int id) const;
    void SetText(int id, const CString& text) const;
    bool IsEnabled(int id) const;
    // The control that has the keyboard focus in the dialog's thread.
    HWND Focus() const;

    // A click on the button, as the button reports it to the dialog (also when it is disabled).
    void Click(int id) const;
    // A key pressed and released while the focus is on the given control.
    void PressKey(int id, UINT virtualKey) const;
    // Real input (PressKeys, ClickWithMouse below) for the dialog and its controls.
    bool TypeKey(UINT virtualKey) const;
    bool ClickWithMouse(int id) const;
    void SysCommand(WPARAM command) const;
    // Waits until the dialog has handled every click, key and command posted to it so far, by
    // posting a change of selection to that edit (which must hold text) and waiting to see it.
    bool WaitForPostedMessages(int editId) const;

    // The log pane's whole text and its lines (line breaks removed).
    CString LogText() const;
    // The length of that text, which costs the dialog far less to tell than the text itself.
    size_t LogLength() const;
    std::vector<CString> LogLines() const;
    // Waits until some log line satisfies the predicate; returns whether one did.
    bool WaitForLogLine(const std::function<bool(const CString&)>& predicate, Timeout timeout = kPatience) const;
    bool WaitForLogLine(const CString& line, Timeout timeout = kPatience) const;

    // Waits for a dialog box of the same process other than the main dialog (a message box,
    // the About box, the folder picker).
    MessageBoxInfo WaitForBox(Timeout timeout = kPatience) const;
    // All such boxes that are open right now.
    std::vector<MessageBoxInfo> OpenBoxes() const;

private:
    DWORD m_processId;
    DWORD m_threadId = 0;
    HWND m_dialog = nullptr;
};

// Brings the window to the front, unless it is there already; whether it got there.
bool BringToFront(HWND window);

// A plain window of a thread of its own in this process, to put something else in front of the dialog.
class OtherWindow {
public:
    OtherWindow();
    ~OtherWindow();
    OtherWindow(const OtherWindow&) = delete;
    OtherWindow& operator=(const OtherWindow&) = delete;
    HWND Handle() const { return m_hwnd; }

private:
    HWND m_hwnd = nullptr;
    DWORD m_threadId = 0;
    std::promise<void> m_created;
    std::thread m_thread;
};

// Presses the box's button with that identifier, as a click would.
void AnswerBox(const MessageBoxInfo& box, int buttonId = IDOK);

// Real input, as the keyboard and the mouse give it, through the system's input queue. The keys
// go to the window, which is brought to the front, and there to the control with the focus; they
// are pressed in order and released in reverse, so {VK_SHIFT, VK_HOME} is Shift+Home. The text is
// typed character by character, whatever the keyboard layout. The click is a left click at the
// middle of the control. Each returns whether the system took the input.
bool PressKeys(HWND window, std::initializer_list<UINT> keys);
bool TypeText(HWND window, const CString& text);
bool ClickWithMouse(HWND control);

// An Explorer window, of any process, showing the folder at that path; nullptr if none.
HWND FindExplorerWindow(const CString& folderPath);
// Closes the Explorer window, if any, that shows the folder at that path.
void CloseExplorerWindow(const CString& folderPath);

// Whether a process with that id runs now.
bool IsRunning(DWORD processId);

// The running processes that the process with that id started and whose executable bears that
// file name: their ids, and their command lines.
std::vector<DWORD> ChildProcessIds(DWORD parentId, const wchar_t* executableName);
std::vector<CString> ChildCommandLines(DWORD parentId, const wchar_t* executableName);
// Ends the process from outside, as Task Manager's End process does, and waits until it is gone.
bool EndProcess(DWORD processId, UINT exitCode = 1);

// Holds every thread of the process still for as long as it lives, as a machine too busy to give
// the process any time would.
class PausedProcess {
public:
    explicit PausedProcess(DWORD processId);
    ~PausedProcess();
    PausedProcess(const PausedProcess&) = delete;
    PausedProcess& operator=(const PausedProcess&) = delete;

private:
    std::vector<UniqueHandle> m_threads;
};

// Top-level windows of a process, visible or not.
std::vector<HWND> TopLevelWindows(DWORD processId);
CString WindowText(HWND hwnd);
CString ClassName(HWND hwnd);

} // namespace driver
