/*
 * Starts, watches and ends other processes, finds their windows, and operates these with window
 * messages or real input. Waiting is mostly polling: WaitUntil repeats a condition, and the waits
 * for dialogs, log lines, boxes, foreground and pointer are built on it. A ToolWindow looks for
 * its dialog once, in its constructor, and then works with the stored handle and thread id. Texts
 * are read and set with messages that wait for an answer up to a time limit, whereas Click,
 * PressKey and SysCommand only post and return before the dialog has acted; WaitForPostedMessages
 * closes that gap.
 */
#include "Driver.h"

#include "TestSupport.h"
#include "resource.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace driver {

namespace {

const wchar_t kDialogCaption[] = L"Qubrix 游戏打包工具";

using testing_support::Utf8;

// Texts of other processes' windows come through WM_GETTEXT, which the system copies across.
// 0 when the window does not answer.
DWORD_PTR TextLengthOf(HWND hwnd)
{
    DWORD_PTR length = 0;
    return SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length) ? length : 0;
}

// Asks for the length first and then for the text, so a text that grows between the two messages
// is cut to the first length. The count the window reports back sets the final length; if the
// second message gets no answer, it stays 0 and the result is empty.
CString TextOf(HWND hwnd)
{
    const DWORD_PTR length = TextLengthOf(hwnd);
    if (length == 0)
        return CString();
    CString text;
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.GetBuffer(static_cast<int>(length) + 1)),
                        SMTO_ABORTIFHUNG, 5000, &copied);
    text.ReleaseBuffer(static_cast<int>(copied));
    return text;
}

} // namespace

// The condition is tried before the clock is looked at, so it runs at least once even with a
// timeout of zero, and once more after the last sleep. Its own running time is not limited: a
// condition that waits on a slow window can overrun the timeout.
bool WaitUntil(const std::function<bool()>& condition, Timeout timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

Process Process::Start(const CString& executable, const CString& arguments, const CString& workingDirectory)
{
    // The quotes keep a path with spaces together as the program name, since CreateProcessW gets
    // no separate application name. The arguments are appended as they are, so the caller quotes
    // them where needed.
    CString commandLine = L"\"" + executable + L"\"";
    if (!arguments.IsEmpty())
        commandLine += L" " + arguments;
    // CreateProcessW may write into its command line, so it gets a buffer of its own.
    std::wstring writable(commandLine.GetString());
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workingDirectory.IsEmpty() ? nullptr : workingDirectory.GetString(), &startup, &info))
        throw std::runtime_error("cannot start " + Utf8(commandLine));
    // The process handle is kept instead: while it is open, the system does not give the process
    // id to another process.
    CloseHandle(info.hThread);
    Process process;
    process.m_process.Reset(info.hProcess);
    process.m_id = info.dwProcessId;
    return process;
}

Process::~Process()
{
    if (m_process && !HasExited())
        Kill();
}

// A timeout of zero only asks. A wait that fails counts as not exited.
bool Process::HasExited(Timeout timeout) const
{
    return WaitForSingleObject(m_process.Get(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

// Gives STILL_ACTIVE (259) while the process runs or when the query fails, so the code means
// something only once HasExited has returned true.
DWORD Process::ExitCode() const
{
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(m_process.Get(), &code);
    return code;
}

void Process::Kill()
{
    TerminateProcess(m_process.Get(), 1);
    // TerminateProcess only starts the ending; the wait lets callers go on to files the process
    // had open. For a process that has already ended, it returns at once.
    WaitForSingleObject(m_process.Get(), 5000);
}

namespace {

struct WindowSearch {
    DWORD processId;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindowOfProcess(HWND hwnd, LPARAM param)
{
    auto* search = reinterpret_cast<WindowSearch*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    if (owner == search->processId)
        search->found.push_back(hwnd);
    // FALSE would end the enumeration at this window.
    return TRUE;
}

} // namespace

bool IsRunning(DWORD processId)
{
    const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    // An ended process can still be opened while somebody holds a handle to it, so opening it is
    // not proof enough: only a wait that times out shows that it runs.
    return process && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

namespace {

// Another process's command line, from its process parameters: both processes are 32-bit, so the
// structures lie the same in both.
CString CommandLineOf(DWORD processId)
{
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    using QueryFunction = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION basic = {};
    PEB peb = {};
    RTL_USER_PROCESS_PARAMETERS parameters = {};
    // Follows the chain from the basic information to the PEB, from there to the parameters, and
    // then to the text. The pointers are addresses in the other process, so each step has to be
    // copied over before the next can be taken. If one fails, for instance because the process has
    // just ended, the result is empty.
    if (!process || !query || query(process.Get(), ProcessBasicInformation, &basic, sizeof(basic), nullptr) != 0 ||
        !ReadProcessMemory(process.Get(), basic.PebBaseAddress, &peb, sizeof(peb), nullptr) ||
        !ReadProcessMemory(process.Get(), peb.ProcessParameters, &parameters, sizeof(parameters), nullptr))
        return CString();
    // Length counts bytes without a terminator: 20 bytes are 10 characters.
    const int length = parameters.CommandLine.Length / sizeof(wchar_t);
    CString commandLine;
    const BOOL read = ReadProcessMemory(process.Get(), parameters.CommandLine.Buffer, commandLine.GetBuffer(length),
                                        parameters.CommandLine.Length, nullptr);
    // The copied text brings no terminator, so the length is given explicitly; after a failed
    // read, 0 discards whatever is in the buffer.
    commandLine.ReleaseBuffer(read ? length : 0);
    return commandLine;
}

} // namespace

std::vector<DWORD> ChildProcessIds(DWORD parentId, const wchar_t* executableName)
{
    std::vector<DWORD> ids;
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless the size is filled in beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = snapshot && Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
        if (entry.th32ParentProcessID == parentId && _wcsicmp(entry.szExeFile, executableName) == 0)
            ids.push_back(entry.th32ProcessID);
    }
    return ids;
}

// A child whose command line cannot be read still gets an entry, an empty one.
std::vector<CString> ChildCommandLines(DWORD parentId, const wchar_t* executableName)
{
    std::vector<CString> commandLines;
    for (const DWORD id : ChildProcessIds(parentId, executableName))
        commandLines.push_back(CommandLineOf(id));
    return commandLines;
}

bool EndProcess(DWORD processId, UINT exitCode)
{
    // SYNCHRONIZE is for the wait; without that right the function could not tell that the process
    // is gone.
    const UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId));
    return process && TerminateProcess(process.Get(), exitCode) && WaitForSingleObject(process.Get(), 5000) == WAIT_OBJECT_0;
}

PausedProcess::PausedProcess(DWORD processId)
{
    // A thread snapshot covers the whole system whatever process id it is given, hence the filter
    // in the loop. Threads that start after it are not held.
    const UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = snapshot && Thread32First(snapshot.Get(), &entry); more; more = Thread32Next(snapshot.Get(), &entry)) {
        if (entry.th32OwnerProcessID != processId)
            continue;
        UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
        // SuspendThread returns the previous suspend count, or -1 on failure. Only threads really
        // suspended here are kept, so the destructor takes back exactly one suspension from each
        // and leaves those made by others in force.
        if (thread && SuspendThread(thread.Get()) != static_cast<DWORD>(-1))
            m_threads.push_back(std::move(thread));
    }
}

PausedProcess::~PausedProcess()
{
    for (const UniqueHandle& thread : m_threads)
        ResumeThread(thread.Get());
}

std::vector<HWND> TopLevelWindows(DWORD processId)
{
    WindowSearch search{processId, {}};
    EnumWindows(&CollectWindowOfProcess, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

CString WindowText(HWND hwnd)
{
    // GetWindowTextW cannot read a control's text in another process; the messages behind TextOf
    // can.
    return TextOf(hwnd);
}

CString ClassName(HWND hwnd)
{
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

// Only the id is taken, so the Process object need not stay where it is.
ToolWindow::ToolWindow(const Process& process, Timeout timeout) : ToolWindow(process.Id(), timeout) {}

ToolWindow::ToolWindow(DWORD processId, Timeout timeout) : m_processId(processId)
{
    const bool found = WaitUntil(
        [&] {
            for (HWND hwnd : TopLevelWindows(m_processId)) {
                // Message boxes have the class #32770 too, so the caption and the two controls are
                // needed to tell the main dialog from them. Being visible is also required, so a
                // dialog still being set up is polled again.
                if (ClassName(hwnd) == L"#32770" && WindowText(hwnd) == kDialogCaption && GetDlgItem(hwnd, IDC_PACK) &&
                    GetDlgItem(hwnd, IDC_LOG) && IsWindowVisible(hwnd)) {
                    m_dialog = hwnd;
                    return true;
                }
            }
            return false;
        },
        timeout);
    if (!found)
        throw std::runtime_error("the qubrix dialog did not appear");
    m_threadId = GetWindowThreadProcessId(m_dialog, nullptr);
}

HWND ToolWindow::Item(int id) const
{
    return GetDlgItem(m_dialog, id);
}

CString ToolWindow::Text(int id) const
{
    return TextOf(Item(id));
}

void ToolWindow::SetText(int id, const CString& text) const
{
    SendMessageTimeoutW(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.GetString()), SMTO_ABORTIFHUNG, 5000, nullptr);
}

bool ToolWindow::IsEnabled(int id) const
{
    return IsWindowEnabled(Item(id));
}

HWND ToolWindow::Focus() const
{
    // GetFocus would answer only for the calling thread; this asks about the dialog's thread. The
    // result is null if no control there has the focus or the query fails.
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    GetGUIThreadInfo(m_threadId, &info);
    return info.hwndFocus;
}

void ToolWindow::Click(int id) const
{
    // Posted, not sent: a handler that opens a modal box would hold a sent message until that box
    // is closed.
    PostMessageW(m_dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(id)));
}

void ToolWindow::PressKey(int id, UINT virtualKey) const
{
    const UINT scanCode = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
    // The low word is the repeat count, the scan code starts at bit 16, and the top two bits mark
    // a release. Escape, with scan code 1, gives 0x00010001 and then 0xC0010001. Posted keys do
    // not change the keyboard state, so combinations with Shift or Ctrl need PressKeys.
    PostMessageW(Item(id), WM_KEYDOWN, virtualKey, 1 | (scanCode << 16));
    PostMessageW(Item(id), WM_KEYUP, virtualKey, 1 | (scanCode << 16) | 0xC0000000u);
}

namespace {

bool Send(std::vector<INPUT> inputs)
{
    // One call keeps the events together, with no other input between them. A smaller count than
    // asked for means the system blocked some.
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) == inputs.size();
}

INPUT Key(WORD virtualKey, WORD scanCode, DWORD flags)
{
    INPUT key = {};
    key.type = INPUT_KEYBOARD;
    key.ki.wVk = virtualKey;
    key.ki.wScan = scanCode;
    key.ki.dwFlags = flags;
    return key;
}

} // namespace

bool BringToFront(HWND window)
{
    // Asking again would wait for the window's thread, which may be busy just then.
    if (GetForegroundWindow() != window)
        SetForegroundWindow(window);
    // The system may refuse the change or carry it out later, so the actual foreground window
    // decides, not what SetForegroundWindow returns.
    return WaitUntil([&] { return GetForegroundWindow() == window; }, 5s);
}

bool PressKeys(HWND window, std::initializer_list<UINT> keys)
{
    if (!BringToFront(window))
        return false;
    std::vector<INPUT> inputs;
    for (const UINT key : keys)
        inputs.push_back(Key(static_cast<WORD>(key), static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)), 0));
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
        inputs.push_back(Key(static_cast<WORD>(*key), static_cast<WORD>(MapVirtualKeyW(*key, MAPVK_VK_TO_VSC)), KEYEVENTF_KEYUP));
    return Send(inputs);
}

bool TypeText(HWND window, const CString& text)
{
    if (!BringToFront(window))
        return false;
    std::vector<INPUT> inputs;
    for (int i = 0; i < text.GetLength(); ++i) {
        // With KEYEVENTF_UNICODE the virtual key must be 0 and the scan code field carries one
        // UTF-16 unit. A character outside the basic plane is two units and so takes four events.
        inputs.push_back(Key(0, text[i], KEYEVENTF_UNICODE));
        inputs.push_back(Key(0, text[i], KEYEVENTF_UNICODE | KEYEVENTF_KEYUP));
    }
    return Send(inputs);
}

bool ClickWithMouse(HWND control)
{
    RECT rect = {};
    if (!GetWindowRect(control, &rect))
        return false;
    // Absolute mouse positions run from 0 to 65535 across the primary screen.
    const int x = (rect.left + rect.right) / 2;
    const int y = (rect.top + rect.bottom) / 2;
    INPUT move = {};
    move.type = INPUT_MOUSE;
    // Dividing by the width less one maps the last pixel to the end of the range: on a screen 1920
    // wide, 0 becomes 0 and 1919 becomes 65535.
    move.mi.dx = MulDiv(x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    move.mi.dy = MulDiv(y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    // The copied position has no effect without MOUSEEVENTF_MOVE: the button goes down and up
    // wherever the pointer is, which is why its arrival is checked first.
    INPUT down = move;
    down.mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    INPUT up = move;
    up.mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    // Wine drops a press that comes in one batch with the move to its place, so the press waits
    // until the pointer has arrived.
    const auto pointerArrived = [&] {
        POINT pointer = {};
        return GetCursorPos(&pointer) && pointer.x == x && pointer.y == y;
    };
    return Send({move}) && WaitUntil(pointerArrived, 5s) && Send({down, up});
}

// The thread is the last member declared, so the handle, the id and the promise are initialized
// before it starts to use them. The constructor returns only after the thread has filled in the
// first two.
OtherWindow::OtherWindow()
    : m_thread([this] {
          m_threadId = GetCurrentThreadId();
          m_hwnd = CreateWindowExW(0, L"Static", L"other", WS_POPUP | WS_VISIBLE, 600, 600, 200, 100, nullptr, nullptr,
                                   nullptr, nullptr);
          // By now creating the window has given the thread a message queue, without which the
          // destructor's WM_QUIT could not be posted.
          m_created.set_value();
          MSG msg;
          while (GetMessageW(&msg, nullptr, 0, 0) > 0)
              DispatchMessageW(&msg);
          // Only the thread that created a window can destroy it.
          DestroyWindow(m_hwnd);
      })
{
    m_created.get_future().wait();
}

OtherWindow::~OtherWindow()
{
    PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
    m_thread.join();
}

bool ToolWindow::TypeKey(UINT virtualKey) const
{
    return PressKeys(m_dialog, {virtualKey});
}

bool ToolWindow::ClickWithMouse(int id) const
{
    // The qualification is needed: inside the class, the member of the same name hides the free
    // function.
    return driver::ClickWithMouse(Item(id));
}

void ToolWindow::SysCommand(WPARAM command) const
{
    PostMessageW(m_dialog, WM_SYSCOMMAND, command, 0);
}

bool ToolWindow::WaitForPostedMessages(int editId) const
{
    // The thread takes posted messages out of its queue in the order they came, whichever of its
    // windows they are for, so the selection changes only after everything posted before it.
    const HWND edit = Item(editId);
    DWORD_PTR selection = 0;
    SendMessageTimeoutW(edit, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &selection);
    // The new selection must differ from the present one, or the wait would end before the posted
    // change was handled. From 0 to 1 it becomes 0 to 0, from anything else 0 to 1. In an empty
    // edit 0 to 1 cannot be selected and would never be seen.
    const DWORD_PTR wanted = selection == MAKELONG(0, 1) ? MAKELONG(0, 0) : MAKELONG(0, 1);
    PostMessageW(edit, EM_SETSEL, LOWORD(wanted), HIWORD(wanted));
    return WaitUntil([&] {
        // A sent message is handled ahead of posted ones, so an answer alone proves nothing about
        // the queue; only the changed selection does.
        return SendMessageTimeoutW(edit, EM_GETSEL, 0, 0, SMTO_ABORTIFHUNG, 5000, &selection) && selection == wanted;
    });
}

CString ToolWindow::LogText() const
{
    return Text(IDC_LOG);
}

size_t ToolWindow::LogLength() const
{
    return TextLengthOf(Item(IDC_LOG));
}

std::vector<CString> ToolWindow::LogLines() const
{
    CString text = LogText();
    // Pairs go first: if single carriage returns were replaced before them, each pair would become
    // two breaks and add an empty line. "a\r\nb\rc" gives a, b and c.
    text.Replace(L"\r\n", L"\n");
    text.Replace(L'\r', L'\n');
    std::vector<CString> lines;
    int start = 0;
    for (int lineFeed = text.Find(L'\n'); lineFeed >= 0; lineFeed = text.Find(L'\n', start)) {
        lines.push_back(text.Mid(start, lineFeed - start));
        start = lineFeed + 1;
    }
    // A break at the very end adds no empty line, while empty lines in between are kept.
    if (start < text.GetLength())
        lines.push_back(text.Mid(start));
    return lines;
}

// Each poll reads the whole log again from the start, so a matching line left by an earlier job
// satisfies the wait at once.
bool ToolWindow::WaitForLogLine(const std::function<bool(const CString&)>& predicate, Timeout timeout) const
{
    return WaitUntil(
        [&] {
            for (const CString& line : LogLines()) {
                if (predicate(line))
                    return true;
            }
            return false;
        },
        timeout);
}

bool ToolWindow::WaitForLogLine(const CString& line, Timeout timeout) const
{
    return WaitForLogLine([&](const CString& candidate) { return candidate == line; }, timeout);
}

std::vector<MessageBoxInfo> ToolWindow::OpenBoxes() const
{
    std::vector<MessageBoxInfo> boxes;
    for (HWND hwnd : TopLevelWindows(m_processId)) {
        // The main dialog has the same class as the boxes and is left out by its handle.
        if (hwnd == m_dialog || !IsWindowVisible(hwnd) || ClassName(hwnd) != L"#32770")
            continue;
        MessageBoxInfo box;
        box.hwnd = hwnd;
        box.caption = WindowText(hwnd);
        box.owner = GetWindow(hwnd, GW_OWNER);
        // A message box's text is its static control with identifier 0xFFFF.
        if (HWND text = GetDlgItem(hwnd, 0xFFFF))
            box.text = WindowText(text);
        boxes.push_back(box);
    }
    return boxes;
}

MessageBoxInfo ToolWindow::WaitForBox(Timeout timeout) const
{
    MessageBoxInfo found;
    WaitUntil(
        [&] {
            const std::vector<MessageBoxInfo> boxes = OpenBoxes();
            // A first box without an OK button counts as not there yet, and the others are not
            // looked at. When the time runs out, the result stays empty and converts to false.
            if (boxes.empty() || !GetDlgItem(boxes.front().hwnd, IDOK))
                return false;
            found = boxes.front();
            return true;
        },
        timeout);
    return found;
}

void AnswerBox(const MessageBoxInfo& box, int buttonId)
{
    // Posted, so the box may still be open on return; a caller that needs it gone has to wait for
    // that.
    PostMessageW(box.hwnd, WM_COMMAND, MAKEWPARAM(buttonId, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box.hwnd, buttonId)));
}

HWND FindExplorerWindow(const CString& folderPath)
{
    // Explorer titles its window with the folder's own name.
    const CString folderName = folderPath.Mid(folderPath.GetLength() - static_cast<int>(wcslen(wcsrchr(folderPath, L'\\'))) + 1);
    HWND window = nullptr;
    // Each search goes on behind the window found last; starting with null begins at the first
    // one.
    while ((window = FindWindowExW(nullptr, window, L"ExplorerWClass", nullptr))) {
        if (IsWindowVisible(window) && WindowText(window) == folderName)
            return window;
    }
    return nullptr;
}

void CloseExplorerWindow(const CString& folderPath)
{
    if (HWND explorer = FindExplorerWindow(folderPath))
        PostMessageW(explorer, WM_CLOSE, 0, 0);
}

} // namespace driver
