#pragma once
// What the system tests share: the fixture ToolTest and the lines that every job begins with.
#include "Driver.h"
#include "TestSupport.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace system_tests {

using namespace testing_support;
using namespace driver;

inline const char kSeparator[] = "----------------------------------------";
inline const Lines kStartLines = {"Qubrix 游戏打包工具已就绪。", "说明：选择游戏 exe 所在目录，输入 AppID 后点击打包。",
                           "输出文件为 qubrix.exe 同目录下的 {AppID}_001.7z。"};

// A tool directory of its own with a copy of qubrix.exe, and a small game beside it.
class ToolTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CopyFileW(StagedFile(L"qubrix.exe"), Tool(L"qubrix.exe"), FALSE));
        MakeDirectories(m_game / L"bin");
        WriteBytes(m_game / L"bin\\Game.exe", "MZ game");
        WriteBytes(m_game / L"数据.pak", std::string(5000, 'd'));
        m_gameBefore = SnapshotTree(m_game.Path());
    }
    void TearDown() override
    {
        if (m_process && !m_process->HasExited())
            m_process->Kill();
        CloseExplorerWindow(m_toolDir.Path());
        EXPECT_EQ(SnapshotTree(m_game.Path()), m_gameBefore) << "the game directory was changed";
    }

    CString Tool(const wchar_t* name) const { return m_toolDir / name; }
    CString OutputPath(const wchar_t* appId) const { return m_toolDir.Path() + L"\\" + appId + L"_001.7z"; }

    // Started in its own directory, as a double click in Explorer starts it.
    ToolWindow Launch(const CString& arguments = CString())
    {
        m_process = std::make_unique<Process>(Process::Start(Tool(L"qubrix.exe"), arguments, m_toolDir.Path()));
        return ToolWindow(*m_process);
    }

    CString StoredSetting(const wchar_t* key) const
    {
        wchar_t value[1040] = {};
        GetPrivateProfileStringW(L"main", key, L"<none>", value, 1040, Tool(L"qubrix.ini"));
        return value;
    }

    // Types the inputs and presses Pack.
    void Pack(const ToolWindow& window, const CString& appId) const
    {
        window.SetText(IDC_APPID, appId);
        window.SetText(IDC_PATH, m_game.Path());
        window.Click(IDC_PACK);
    }

    bool WaitForIdle(const ToolWindow& window, Timeout timeout = kPatience) const
    {
        return WaitUntil([&] { return window.IsEnabled(IDC_PACK); }, timeout);
    }

    // The lines the tool writes for one job, from the separator on.
    Lines JobLines(const ToolWindow& window) const
    {
        const Lines all = Utf8Lines(window.LogLines());
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == kSeparator)
                return Lines(all.begin() + static_cast<std::ptrdiff_t>(i), all.end());
        }
        return {};
    }

    Lines StartOfJob(const std::string& appId, const CString& archiver) const
    {
        const CString output = OutputPath(FromUtf8(appId));
        return {kSeparator,
                "[信息] AppID: " + appId,
                "[信息] 开始打包...",
                "[命令] " + Utf8(L"\"" + archiver + L"\" a -t7z -mx=9 -m0=LZMA2 -md=64m -mfb=64 -ms=16g -mmt=on -bb1 -bsp1 \"" + output + L"\" *"),
                "[源目录] " + Utf8(m_game.Path()),
                "[输出] " + Utf8(output)};
    }

    TempDir m_toolDir{L"tool"};
    TempDir m_game{L"game 游戏"};
    TreeSnapshot m_gameBefore;
    std::unique_ptr<Process> m_process;
};

} // namespace system_tests
