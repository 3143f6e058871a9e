// One job through a qubrix.exe that it starts, done as an operator does it, with real input: the
// AppID typed into its edit, the game directory typed into the folder picker, a click on 打包.
// scripts/run does the job with it on a machine without a desktop. It reports on its standard
// output, one line each, in UTF-8:
//   log TEXT              each line of the log pane, as it appears there
//   archive PATH          the archive, after a successful pack
//   failed TEXT           what went wrong: the job's error and failure lines, or the warning box
//   screenshot X Y W H    where the dialog is on the screen once the job is over; it then waits for
//                         a line on its standard input (the picture is taken) before it closes the tool
// Exit code: 0 after a successful pack, 1 after a failed or refused one, 2 when the job could not
// be done at all (the tool did not start, or refused the input).
// Usage: operator_job.exe QUBRIX_EXE GAME_DIR APPID
#include "Driver.h"
#include "Locations.h"
#include "TestSupport.h"
#include "resource.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using namespace driver;
using testing_support::Utf8;

namespace {

const CString kSeparator(L'-', 40);

void Report(const char* kind, const CString& text)
{
    const std::string line = std::string(kind) + " " + Utf8(text) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

// Waits until the reader of the reports answers with a line, or closes its end.
void AwaitAnswer()
{
    char received = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &received, 1, &got, nullptr) && got == 1 && received != '\n') {
    }
}

void Require(bool done, const char* what)
{
    if (!done)
        throw std::runtime_error(what);
}

bool StartsWith(const CString& line, const wchar_t* prefix)
{
    return line.Find(prefix) == 0;
}

bool AnyStartsWith(const std::vector<CString>& lines, const wchar_t* prefix)
{
    return std::any_of(lines.begin(), lines.end(), [&](const CString& line) { return StartsWith(line, prefix); });
}

// Reports the pane's lines that it has not reported yet.
class LogFollower {
public:
    explicit LogFollower(const ToolWindow& window) : m_window(window) {}

    const std::vector<CString>& Update()
    {
        m_lines = m_window.LogLines();
        for (; m_reported < m_lines.size(); ++m_reported)
            Report("log", m_lines[m_reported]);
        return m_lines;
    }

    // The lines from the job's separator on; empty before the job has begun.
    std::vector<CString> JobLines() const
    {
        const auto separator = std::find(m_lines.begin(), m_lines.end(), kSeparator);
        return separator == m_lines.end() ? std::vector<CString>() : std::vector<CString>(separator, m_lines.end());
    }

private:
    const ToolWindow& m_window;
    std::vector<CString> m_lines;
    size_t m_reported = 0;
};

void TypeAppId(const ToolWindow& window, const CString& appId)
{
    // Whatever the edit holds from the last time is selected and typed over.
    Require(window.ClickWithMouse(IDC_APPID) && PressKeys(window.Handle(), {VK_END}) &&
                PressKeys(window.Handle(), {VK_SHIFT, VK_HOME}) && TypeText(window.Handle(), appId),
            "the system refused the input for the AppID");
    Require(WaitUntil([&] { return window.Text(IDC_APPID) == appId; }), "the AppID edit does not show the typed AppID");
}

void PickGameDirectory(const ToolWindow& window, const CString& gameDir)
{
    Require(window.ClickWithMouse(IDC_BROWSE), "the system refused the click on Browse");
    const MessageBoxInfo picker = window.WaitForBox();
    Require(static_cast<bool>(picker), "the folder picker did not open");
    // The picker opens with the focus in its name box; a path typed there and Enter choose that folder.
    const DWORD pickerThread = GetWindowThreadProcessId(picker.hwnd, nullptr);
    HWND nameBox = nullptr;
    Require(WaitUntil([&] {
                GUITHREADINFO info = {};
                info.cbSize = sizeof(info);
                nameBox = GetGUIThreadInfo(pickerThread, &info) ? info.hwndFocus : nullptr;
                return IsChild(picker.hwnd, nameBox) && ClassName(nameBox) == L"Edit";
            }),
            "the folder picker has no name box with the focus");
    Require(TypeText(picker.hwnd, gameDir), "the system refused the input for the folder picker");
    Require(WaitUntil([&] { return WindowText(nameBox) == gameDir; }), "the folder picker's name box does not show the typed path");
    Require(PressKeys(picker.hwnd, {VK_RETURN}), "the system refused the input for the folder picker");
    Require(WaitUntil([&] { return !IsWindow(picker.hwnd); }), "the folder picker did not close");
    Require(WaitUntil([&] { return window.Text(IDC_PATH) == gameDir; }, 5s), "the folder picker did not take the game directory");
}

enum class Outcome { Packed, Failed };

// Clicks 打包 and follows the job, reporting the pane's lines, until the dialog is idle again with
// the job's last line; or reports the warning box that refused the job.
Outcome PackAndFollow(const Process& tool, const ToolWindow& window, LogFollower& log)
{
    Require(window.ClickWithMouse(IDC_PACK), "the system refused the click on 打包");
    const auto clicked = std::chrono::steady_clock::now();
    for (;;) {
        log.Update();
        if (!window.OpenBoxes().empty()) {
            // A warning box refused the job; it counts once it shows its text and its OK button.
            MessageBoxInfo box;
            WaitUntil([&] {
                const std::vector<MessageBoxInfo> boxes = window.OpenBoxes();
                box = boxes.empty() ? MessageBoxInfo() : boxes.front();
                return box && GetDlgItem(box.hwnd, IDOK) && !box.text.IsEmpty();
            });
            Report("failed", box.text);
            AnswerBox(box);
            Require(WaitUntil([&] { return !IsWindow(box.hwnd); }), "the warning box did not close");
            return Outcome::Failed;
        }
        Require(!tool.HasExited(), "qubrix.exe ended during the job");
        const std::vector<CString> job = log.JobLines();
        Require(!job.empty() || std::chrono::steady_clock::now() - clicked < kPatience, "打包 started no job");
        if (!job.empty() && window.IsEnabled(IDC_PACK))
            break;
        Sleep(200);
    }
    // Idle again: the closing line follows at once, unless the job could not even start.
    WaitUntil(
        [&] {
            log.Update();
            const std::vector<CString> job = log.JobLines();
            return AnyStartsWith(job, L"[完成] ") || AnyStartsWith(job, L"[失败] ");
        },
        5s);
    const std::vector<CString> job = log.JobLines();
    if (AnyStartsWith(job, L"[完成] ")) {
        for (const CString& line : job) {
            if (StartsWith(line, L"[输出] "))
                Report("archive", line.Mid(5));
        }
        return Outcome::Packed;
    }
    for (const CString& line : job) {
        if (StartsWith(line, L"[错误] ") || StartsWith(line, L"[失败] "))
            Report("failed", line);
    }
    return Outcome::Failed;
}

int Run(const CString& qubrix, const CString& gameDir, const CString& appId)
{
    const CString toolDir = RemoveFileSpec(qubrix);
    Require(!toolDir.IsEmpty(), "QUBRIX_EXE is no full path");
    Process tool = Process::Start(qubrix, CString(), toolDir);
    const ToolWindow window(tool, 60s);
    LogFollower log(window);
    log.Update();
    TypeAppId(window, appId);
    PickGameDirectory(window, gameDir);
    const Outcome outcome = PackAndFollow(tool, window, log);

    // After a pack the tool shows the archive in Explorer, which nobody sees here and which would
    // cover the dialog.
    if (outcome == Outcome::Packed && WaitUntil([&] { return FindExplorerWindow(toolDir) != nullptr; }, 10s)) {
        CloseExplorerWindow(toolDir);
        WaitUntil([&] { return FindExplorerWindow(toolDir) == nullptr; }, 5s);
    }
    SetForegroundWindow(window.Handle());
    RedrawWindow(window.Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(500);
    RECT place = {};
    GetWindowRect(window.Handle(), &place);
    CString where;
    where.Format(L"%ld %ld %ld %ld", place.left, place.top, place.right - place.left, place.bottom - place.top);
    Report("screenshot", where);
    AwaitAnswer();

    window.SysCommand(SC_CLOSE);
    Require(tool.HasExited(10s), "qubrix.exe did not close");
    return outcome == Outcome::Packed ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        Report("failed", L"usage: operator_job.exe QUBRIX_EXE GAME_DIR APPID");
        return 2;
    }
    try {
        return Run(argv[1], argv[2], argv[3]);
    } catch (const std::exception& error) {
        Report("failed", testing_support::FromUtf8(error.what()));
        return 2;
    }
}
