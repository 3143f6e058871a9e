// The real qubrix.exe under Wine, with the fake archiver, while the shell's taskbar object is
// replaced by taskbar_recorder.dll: every call the tool makes on its taskbar button is seen in order.
#include "ToolTest.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

using namespace system_tests;

namespace {

using Calls = Lines;

// Wine looks classes up in HKEY_LOCAL_MACHINE\Software\Classes only (a per-user class is not
// seen), so the test runs in a Wine prefix of its own and puts the shell's entry back afterwards.
class TaskbarClassReplacement {
public:
    explicit TaskbarClassReplacement(const CString& server)
    {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kServerKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &m_key, nullptr);
        wchar_t previous[MAX_PATH] = {};
        DWORD size = sizeof(previous);
        if (RegQueryValueExW(m_key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(previous), &size) == ERROR_SUCCESS)
            m_previous = previous;
        SetServer(server);
    }
    ~TaskbarClassReplacement()
    {
        SetServer(m_previous);
        RegCloseKey(m_key);
    }
    TaskbarClassReplacement(const TaskbarClassReplacement&) = delete;
    TaskbarClassReplacement& operator=(const TaskbarClassReplacement&) = delete;

private:
    static constexpr const wchar_t* kServerKey =
        L"Software\\Classes\\CLSID\\{56FDF344-FD6D-11D0-958A-006097C9A090}\\InprocServer32";

    void SetServer(const CString& path) const
    {
        RegSetValueExW(m_key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.GetString()),
                       static_cast<DWORD>((path.GetLength() + 1) * sizeof(wchar_t)));
        RegSetValueExW(m_key, L"ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"Apartment"),
                       sizeof(L"Apartment"));
    }

    HKEY m_key = nullptr;
    CString m_previous;
};

class TaskbarTest : public ToolTest {
protected:
    void SetUp() override
    {
        DeleteFileW(m_callsFile);
        ToolTest::SetUp();
    }

    void PackWithScript(const ToolWindow& window, const std::string& script) const
    {
        InstallFakeArchiver(m_toolDir.Path(), script);
        Pack(window, L"480");
    }

    // The calls recorded so far, with the dialog's window handle written as "dialog".
    Calls RecordedCalls(HWND dialog) const
    {
        std::string number(1, ' ');
        number += std::to_string(reinterpret_cast<UINT_PTR>(dialog)) + ' ';
        std::istringstream lines(Exists(m_callsFile) ? ReadBytes(m_callsFile) : std::string());
        Calls calls;
        for (std::string line; std::getline(lines, line);) {
            if (const size_t at = line.find(number); at != std::string::npos)
                line.replace(at, number.size(), " dialog ");
            calls.push_back(line);
        }
        return calls;
    }

    TaskbarClassReplacement m_replacement{StagedFile(L"taskbar_recorder.dll")};
    const CString m_callsFile = StagedFile(L"taskbar-calls.txt");
};

const std::string kIndeterminate = "SetProgressState dialog INDETERMINATE";
const std::string kNormal = "SetProgressState dialog NORMAL";
const std::string kCleared = "SetProgressState dialog NOPROGRESS";
const std::string kError = "SetProgressState dialog ERROR";

std::string Value(int percent)
{
    return "SetProgressValue dialog " + std::to_string(percent) + " 100";
}

// These calls, as made on the taskbar object that the tool made n-th, from 1.
Calls On(int object, const Calls& calls)
{
    std::string number(1, '#');
    number += std::to_string(object);
    number += ' ';
    Calls numbered;
    for (const std::string& call : calls)
        numbered.push_back(number + call);
    return numbered;
}

} // namespace

TEST_F(TaskbarTest, ButtonFollowsEachJobFromIndeterminateToItsOutcome)
{
    const ToolWindow window = Launch();
    const auto calls = [&] { return RecordedCalls(window.Handle()); };
    Calls expected;
    EXPECT_EQ(calls(), expected) << "nothing before the first Pack";

    // A success: megabytes while scanning are no percentage; each percentage is shown once.
    PackWithScript(window, "out Scanning the drive:\\r\\n  0M Scan \\r          \\r\n"
                 "waitfile " + Utf8(Tool(L"a")) + "\n"
                 "out   0%\\r    \\r\nout   0%\\r    \\r+ Game.exe\\r\\n\nout  37% 1\\r      \\r\n"
                 "waitfile " + Utf8(Tool(L"b")) + "\n"
                 "out 100% 1\\r      \\r\\r\\nEverything is Ok\\r\\n\narchive7z\n");
    ASSERT_TRUE(window.WaitForLogLine(L"  0M Scan "));
    expected = Concat(expected, On(1, {"HrInit", kIndeterminate}));
    EXPECT_EQ(calls(), expected);
    WriteBytes(Tool(L"a"), "");
    ASSERT_TRUE(window.WaitForLogLine(L" 37% 1"));
    expected = Concat(expected, On(1, {kNormal, Value(0), Value(37)}));
    EXPECT_EQ(calls(), expected);
    WriteBytes(Tool(L"b"), "");
    ASSERT_TRUE(window.WaitForLogLine(L"[完成] 正在打开输出目录..."));
    expected = Concat(expected, On(1, {Value(100), kCleared}));
    EXPECT_EQ(calls(), expected);

    // A failure after a percentage leaves the error state ...
    PackWithScript(window, "out   5%\\r    \\r\nexit 2\n");
    ASSERT_TRUE(window.WaitForLogLine(L"[失败] 打包未成功，7z 退出码: 2"));
    expected = Concat(expected, On(1, {kIndeterminate, kNormal, Value(5), kError}));
    EXPECT_EQ(calls(), expected);

    // ... through a Pack that the dialog refuses ...
    window.SetText(IDC_APPID, L" ");
    window.Click(IDC_PACK);
    const MessageBoxInfo box = window.WaitForBox();
    ASSERT_TRUE(box);
    AnswerBox(box);
    ASSERT_TRUE(WaitUntil([&] { return window.OpenBoxes().empty(); }));
    EXPECT_EQ(calls(), expected);

    // ... until the next job starts; a job without any percentage stays indeterminate to its end.
    PackWithScript(window, "waitfile " + Utf8(Tool(L"c")) + "\narchive7z\n");
    // The third job's output line: the earlier jobs' are in the log already.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<CString> lines = window.LogLines();
        return std::count_if(lines.begin(), lines.end(), [](const CString& line) { return line.Find(L"[输出] ") == 0; }) == 3;
    }));
    expected = Concat(expected, On(1, {kIndeterminate}));
    EXPECT_EQ(calls(), expected);
    WriteBytes(Tool(L"c"), "");
    // The job's closing line is written after the taskbar has been told; the enabled Pack button
    // is not, since the dialog returns to idle first.
    ASSERT_TRUE(WaitUntil([&] {
        const std::vector<CString> lines = window.LogLines();
        return std::count(lines.begin(), lines.end(), CString(L"[完成] 正在打开输出目录...")) == 2;
    }));
    expected = Concat(expected, On(1, {kCleared}));
    EXPECT_EQ(calls(), expected);
}

TEST_F(TaskbarTest, ButtonMadeAnewShowsTheJobsStateAgain)
{
    // Wine's shell does not restart its taskbar, so the test tells the dialog, as Windows does
    // when Explorer restarts, that its button has been made anew. The taskbar object made for the
    // old button belongs to the Explorer that has gone, so each new button gets a new one.
    const ToolWindow window = Launch();
    const auto calls = [&] { return RecordedCalls(window.Handle()); };
    const auto buttonCreated = [&] {
        SendMessageW(window.Handle(), RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
    };
    buttonCreated();
    Calls expected;
    EXPECT_EQ(calls(), expected) << "before the first job there is nothing to show";

    PackWithScript(window, "waitfile " + Utf8(Tool(L"a")) + "\n"
                 "out  37% 1\\r      \\r\n"
                 "waitfile " + Utf8(Tool(L"b")) + "\n"
                 "exit 2\n");
    ASSERT_TRUE(window.WaitForLogLine([](const CString& line) { return line.Find(L"[输出] ") == 0; }));
    expected = Concat(expected, On(1, {"HrInit", kIndeterminate}));
    buttonCreated();
    expected = Concat(expected, On(2, {"HrInit", kIndeterminate}));
    EXPECT_EQ(calls(), expected) << "before the first percentage";

    WriteBytes(Tool(L"a"), "");
    ASSERT_TRUE(window.WaitForLogLine(L" 37% 1"));
    expected = Concat(expected, On(2, {kNormal, Value(37)}));
    buttonCreated();
    expected = Concat(expected, On(3, {"HrInit", kIndeterminate, kNormal, Value(37)}));
    EXPECT_EQ(calls(), expected) << "at a percentage";

    WriteBytes(Tool(L"b"), "");
    ASSERT_TRUE(window.WaitForLogLine(L"[失败] 打包未成功，7z 退出码: 2"));
    expected = Concat(expected, On(3, {kError}));
    buttonCreated();
    expected = Concat(expected, On(4, {"HrInit", kIndeterminate, kNormal, Value(37), kError}));
    EXPECT_EQ(calls(), expected) << "red at the failed job's last percentage";

    PackWithScript(window, "exit 1\n");
    ASSERT_TRUE(window.WaitForLogLine(L"[失败] 打包未成功，7z 退出码: 1"));
    expected = Concat(expected, On(4, {kIndeterminate, kError}));
    buttonCreated();
    expected = Concat(expected, On(5, {"HrInit", kIndeterminate, kError}));
    EXPECT_EQ(calls(), expected) << "red after a failure without a percentage";

    PackWithScript(window, "archive7z\n");
    ASSERT_TRUE(window.WaitForLogLine(L"[完成] 正在打开输出目录..."));
    expected = Concat(expected, On(5, {kIndeterminate, kCleared}));
    buttonCreated();
    EXPECT_EQ(calls(), expected) << "a new button already shows what a success leaves: nothing";

    PackWithScript(window, "exit 3\n");
    ASSERT_TRUE(window.WaitForLogLine(L"[失败] 打包未成功，7z 退出码: 3"));
    expected = Concat(expected, On(6, {"HrInit", kIndeterminate, kError}));
    EXPECT_EQ(calls(), expected) << "the next job makes the object for the new button";
}
