// One job through a qubrix.exe that it starts, done as an operator does it, with real input: the
// AppID typed into its edit, the game directory typed into the folder picker, a click on 打包.
// scripts/run does the job with it on a machine without a desktop. It reports on its standard
// output, one line each, in UTF-8:
//   log TEXT              each line of the log pane, as it appears there
//   archive PATH          the archive, after a successful pack
//   failed TEXT           what went wrong: the job's error and failure lines, the file that stood in
//                         its way and the programs that hold it, and 7-Zip's own errors and warnings
//                         (its warnings only where the tool does not name the files that it could not
//                         read); or the warning box that refused the job
//   screenshot X Y W H    where the dialog (with the warning box, if one refused the job) is on the
//                         screen once the job is over; it then waits for a line on its standard
//                         input (the picture is taken) before it closes the tool
//   stopped TEXT          the job was stopped as asked, and how the tool ended
// The line "close" on its standard input, at any time, stops the job as an operator would: the
// dialog is closed with Esc, and the tool ends its archiver and puts the older archive back.
// Exit code: 0 after a successful pack, 1 after a failed or refused one, 2 when the job could not
// be done at all (the tool did not start, or refused the input), 3 when it was stopped.
// Usage: operator_job.exe QUBRIX_EXE GAME_DIR APPID
#include "ArchiverProgress.h"
#include "Driver.h"
#include "FileHolders.h"
#include "Locations.h"
#include "TestSupport.h"
#include "resource.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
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

// What scripts/run says on standard input, read on a thread of its own so that "close" is heard
// whatever the driver is doing: any other line says that the picture is taken.
class Answers {
public:
    Answers()
    {
        std::thread([this] { Read(); }).detach();
    }
    bool StopAsked() const { return m_stop; }
    // Until the next answer, a stop, or the end of the input.
    void AwaitPictureTaken() const
    {
        while (m_pictures == 0 && !m_stop && !m_ended)
            Sleep(50);
    }

private:
    void Read()
    {
        std::string line;
        char received = 0;
        DWORD got = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &received, 1, &got, nullptr) && got == 1) {
            if (received != '\n') {
                line += received;
                continue;
            }
            if (line == "close" || line == "close\r")
                m_stop = true;
            else
                ++m_pictures;
            line.clear();
        }
        m_ended = true;
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ended{false};
    std::atomic<int> m_pictures{0};
};

// Thrown wherever the driver finds that it was asked to stop.
struct StopAsked {};

void ThrowIfStopAsked(const Answers& answers)
{
    if (answers.StopAsked())
        throw StopAsked();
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

bool StartsWithIgnoringCase(const CString& line, const wchar_t* prefix)
{
    const int length = static_cast<int>(wcslen(prefix));
    return line.GetLength() >= length && CompareStringOrdinal(line, length, prefix, length, TRUE) == CSTR_EQUAL;
}

const wchar_t kSevenZipWarning[] = L"WARNING:";

// 7-Zip begins an error or a warning so ("Error:" and "System ERROR:" for what ends the pack,
// "WARNING:" for a file that it could not read) and says what it was about in the lines behind.
bool BeginsSevenZipMessage(const CString& line)
{
    for (const wchar_t* prefix : {L"ERROR:", kSevenZipWarning, L"System ERROR:"}) {
        if (StartsWithIgnoringCase(line, prefix))
            return true;
    }
    return false;
}

// 7-Zip ends a message with an empty line, which the pane does not show, so a message also ends
// where 7-Zip goes on with its work: a progress line (or the blanks that erase one), a file that it
// adds or updates, a line of its closing summary; or where the tool's own lines begin.
bool EndsSevenZipMessage(const CString& line)
{
    CString trimmed = line;
    trimmed.Trim();
    if (trimmed.IsEmpty() || ParseProgressPercent(line))
        return true;
    for (const wchar_t* prefix : {L"+ ", L"U ", L"Files read from disk:", L"Archive size:", L"Everything is Ok",
                                  L"WARNINGS for files:", L"----------------", L"[信息] ", L"[命令] ", L"[源目录] ",
                                  L"[输出] ", L"[警告] ", L"[错误] ", L"[成功] ", L"[完成] ", L"[失败] "}) {
        if (StartsWith(line, prefix))
            return true;
    }
    return false;
}

// The tool's own error and failure lines with those that name the files in the job's way and their
// holders, and 7-Zip's errors and warnings, in the order of the log. Where the tool names the files
// that 7-Zip could not read, with their full paths, 7-Zip's warnings about them are left out.
std::vector<CString> WhatWentWrong(const std::vector<CString>& job)
{
    const bool toolNamesUnreadableFiles = AnyStartsWith(job, L"[错误] 7-Zip 无法读取 ");
    std::vector<CString> lines;
    bool inSevenZipMessage = false;
    bool messageShown = false;
    for (const CString& line : job) {
        if (BeginsSevenZipMessage(line))
            messageShown = !(toolNamesUnreadableFiles && StartsWithIgnoringCase(line, kSevenZipWarning));
        inSevenZipMessage = BeginsSevenZipMessage(line) || (inSevenZipMessage && !EndsSevenZipMessage(line));
        if ((inSevenZipMessage && messageShown) || StartsWith(line, L"[错误] ") || StartsWith(line, L"[失败] ") ||
            StartsWith(line, kFileLine) || StartsWith(line, kHoldersLine))
            lines.push_back(line);
    }
    return lines;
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

enum class Outcome { Packed, Failed, Refused };

struct JobEnd {
    Outcome outcome;
    // The warning box that refused the job, still open.
    MessageBoxInfo box;
};

// Clicks 打包 and follows the job, reporting the pane's lines, until the dialog is idle again with
// the job's last line; or reports the warning box that refused the job.
JobEnd PackAndFollow(const Process& tool, const ToolWindow& window, LogFollower& log, const Answers& answers)
{
    Require(window.ClickWithMouse(IDC_PACK), "the system refused the click on 打包");
    const auto clicked = std::chrono::steady_clock::now();
    for (;;) {
        ThrowIfStopAsked(answers);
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
            return {Outcome::Refused, box};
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
        return {Outcome::Packed, {}};
    }
    for (const CString& line : WhatWentWrong(job))
        Report("failed", line);
    return {Outcome::Failed, {}};
}

// Asks for the picture of the window in front, and of the dialog behind it, and waits until it is taken.
void ReportScreenshot(HWND front, HWND dialog, const Answers& answers)
{
    SetForegroundWindow(front);
    for (const HWND window : {dialog, front})
        RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    Sleep(500);
    RECT place = {};
    RECT frontPlace = {};
    GetWindowRect(dialog, &place);
    GetWindowRect(front, &frontPlace);
    UnionRect(&place, &place, &frontPlace);
    CString where;
    where.Format(L"%ld %ld %ld %ld", place.left, place.top, place.right - place.left, place.bottom - place.top);
    Report("screenshot", where);
    answers.AwaitPictureTaken();
}

// As an operator who wants the job stopped: whatever box is open goes first, then the dialog, with Esc.
void CloseWithEsc(const Process& tool, const ToolWindow& window)
{
    for (const MessageBoxInfo& box : window.OpenBoxes())
        AnswerBox(box, IDCANCEL);
    WaitUntil([&] { return window.OpenBoxes().empty(); }, 5s);
    Require(window.TypeKey(VK_ESCAPE), "the system refused the Esc key");
    Require(tool.HasExited(20s), "qubrix.exe did not end after Esc");
}

int Run(const CString& qubrix, const CString& gameDir, const CString& appId, const Answers& answers)
{
    const CString toolDir = RemoveFileSpec(qubrix);
    Require(!toolDir.IsEmpty(), "QUBRIX_EXE is no full path");
    Process tool = Process::Start(qubrix, CString(), toolDir);
    const ToolWindow window(tool, 60s);
    try {
        LogFollower log(window);
        log.Update();
        ThrowIfStopAsked(answers);
        TypeAppId(window, appId);
        ThrowIfStopAsked(answers);
        PickGameDirectory(window, gameDir);
        const JobEnd end = PackAndFollow(tool, window, log, answers);

        // After a pack the tool shows the archive in Explorer, which nobody sees here and which
        // would cover the dialog.
        if (end.outcome == Outcome::Packed && WaitUntil([&] { return FindExplorerWindow(toolDir) != nullptr; }, 10s)) {
            CloseExplorerWindow(toolDir);
            WaitUntil([&] { return FindExplorerWindow(toolDir) == nullptr; }, 5s);
        }
        ReportScreenshot(end.box ? end.box.hwnd : window.Handle(), window.Handle(), answers);
        ThrowIfStopAsked(answers);
        if (end.box) {
            AnswerBox(end.box);
            Require(WaitUntil([&] { return !IsWindow(end.box.hwnd); }), "the warning box did not close");
        }

        window.SysCommand(SC_CLOSE);
        Require(tool.HasExited(10s), "qubrix.exe did not close");
        return end.outcome == Outcome::Packed ? 0 : 1;
    } catch (const StopAsked&) {
        CloseWithEsc(tool, window);
        Report("stopped", L"qubrix.exe was closed with Esc and has ended");
        return 3;
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4) {
        Report("failed", L"usage: operator_job.exe QUBRIX_EXE GAME_DIR APPID");
        return 2;
    }
    // Its thread reads on until the process ends.
    static const Answers answers;
    try {
        return Run(argv[1], argv[2], argv[3], answers);
    } catch (const std::exception& error) {
        Report("failed", testing_support::FromUtf8(error.what()));
        return 2;
    }
}
