// A release zip as an operator gets it: unpacked into an empty folder, qubrix.exe started from
// there packs a game with the 7-Zip that came in the zip. Staged beside the test: release.zip,
// pinned7z (the 7-Zip that the zip must hold) and unzip7z (the 32-bit 7-Zip, which runs in any
// prefix, to unpack the zip). CTest runs ReleaseTest.* for each zip in a prefix of its word
// size, and Win64ZipOn32BitWindows.* with the 64-bit zip in the 32-bit prefix.
#include "Driver.h"
#include "TestSupport.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace testing_support;
using namespace driver;

namespace {

CString Quoted(const CString& text)
{
    return L"\"" + text + L"\"";
}

// Unpacks an archive with the given 7z.exe; returns its exit code.
uint32_t Extract(const CString& sevenZip, const CString& archive, const CString& into)
{
    return RunAndWait(Quoted(sevenZip) + L" x -y " + Quoted(L"-o" + into) + L" " + Quoted(archive));
}

// The machine field of a program's PE header: IMAGE_FILE_MACHINE_I386 or _AMD64.
WORD MachineOf(const std::string& program)
{
    LONG peOffset = 0;
    std::memcpy(&peOffset, program.data() + offsetof(IMAGE_DOS_HEADER, e_lfanew), sizeof(peOffset));
    WORD machine = 0;
    std::memcpy(&machine, program.data() + peOffset + offsetof(IMAGE_NT_HEADERS32, FileHeader.Machine), sizeof(machine));
    return machine;
}

// Unpacks the staged zip into the folder and checks that it holds exactly the release's files:
// the pinned 7-Zip as it is, and a read-me that Notepad shows right on any Windows (UTF-8 with a
// byte-order mark, CR LF) and that tells which zip is for which Windows.
void UnpackRelease(const CString& into)
{
    const CString pinned = StagedFile(L"pinned7z");
    ASSERT_EQ(Extract(StagedFile(L"unzip7z\\7z.exe"), StagedFile(L"release.zip"), into), 0u);

    const TreeSnapshot release = SnapshotTree(into);
    std::vector<std::wstring> names;
    for (const auto& [name, bytes] : release)
        names.push_back(name);
    ASSERT_EQ(names, (std::vector<std::wstring>{L"README.txt", L"qubrix.exe", L"tools\\", L"tools\\7z.dll",
                                                 L"tools\\7z.exe", L"tools\\License.txt"}));
    for (const wchar_t* name : {L"7z.exe", L"7z.dll", L"License.txt"})
        EXPECT_EQ(release.at(std::wstring(L"tools\\") + name), ReadBytes(pinned + L"\\" + name)) << Utf8(name);
    EXPECT_EQ(MachineOf(release.at(L"qubrix.exe")), IMAGE_FILE_MACHINE_I386) << "qubrix.exe is 32-bit in every zip";

    const std::string readme = release.at(L"README.txt");
    EXPECT_EQ(readme.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_GT(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, readme.data(), static_cast<int>(readme.size()), nullptr, 0), 0);
    for (size_t at = readme.find('\n'); at != std::string::npos; at = readme.find('\n', at + 1))
        ASSERT_EQ(readme[at - 1], '\r') << "at byte " << at;
    for (const CString& mentioned : {CString(L"_001.7z"), CString(L"-win32.zip"), CString(L"-win64.zip"),
                                     CString(L"[错误] 启动 7z.exe 失败。"), CString(L"适用于 "),
                                     CString(L"控制面板 → 系统"), CString(L"_001.7z.previous")})
        EXPECT_NE(readme.find(Utf8(mentioned)), std::string::npos) << Utf8(mentioned);
}

// The staged zip unpacked into an empty folder, a small game beside it, and qubrix.exe from the
// zip started with Pack pressed for that game.
class UnpackedRelease : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(UnpackRelease(unpacked.Path())); }

    ToolWindow StartPack()
    {
        MakeDirectories(game / L"数据");
        WriteBytes(game / L"Game.exe", "MZ" + RandomBytes(30000, 1));
        WriteBytes(game / L"数据\\关卡.pak", RandomBytes(200000, 2));
        WriteBytes(game / L"数据\\说明.txt", std::string(40000, 'a') + "中文\r\n");
        gameBefore = SnapshotTree(game.Path());
        tool.emplace(Process::Start(unpacked / L"qubrix.exe"));
        ToolWindow window(*tool);
        window.SetText(IDC_APPID, L"480");
        window.SetText(IDC_PATH, game.Path());
        window.Click(IDC_PACK);
        return window;
    }

    TempDir unpacked{L"unpacked 解压"};
    TempDir game{L"游戏 game"};
    TreeSnapshot gameBefore;
    std::optional<Process> tool;
};

class ReleaseTest : public UnpackedRelease {};
class Win64ZipOn32BitWindows : public UnpackedRelease {};

} // namespace

TEST_F(ReleaseTest, UnpackedZipPacksAGameWithItsOwn7Zip)
{
    const ToolWindow window = StartPack();
    ASSERT_TRUE(window.WaitForLogLine(L"[完成] 正在打开输出目录...", 60s)) << Utf8(window.LogText());
    const CString bundled = unpacked / L"tools\\7z.exe";
    EXPECT_TRUE(window.WaitForLogLine([&](const CString& line) { return line.Find(L"[命令] " + Quoted(bundled)) == 0; }, 0ms))
        << "the 7-Zip from the zip did the packing";
    // 7-Zip's first line names its word size: "7-Zip 26.03 (x64) : Copyright ...".
    const CString wordSize = MachineOf(ReadBytes(bundled)) == IMAGE_FILE_MACHINE_AMD64 ? L" (x64) " : L" (x86) ";
    EXPECT_TRUE(window.WaitForLogLine([&](const CString& line) { return line.Find(L"7-Zip ") == 0 && line.Find(wordSize) > 0; }, 0ms))
        << "the archiver of the zip's word size ran: " << Utf8(wordSize);
    tool->Kill();
    CloseExplorerWindow(unpacked.Path());

    TempDir extracted(L"extracted");
    EXPECT_EQ(Extract(bundled, unpacked / L"480_001.7z", extracted.Path()), 0u);
    EXPECT_EQ(SnapshotTree(extracted.Path()), gameBefore);
    EXPECT_EQ(SnapshotTree(game.Path()), gameBefore) << "the game directory is never changed";
}

// What the read-me tells an operator who unpacks the 64-bit zip on 32-bit Windows: the 64-bit
// archiver cannot start there, and the log says so. Wine's 32-bit prefix refuses a 64-bit program
// as 32-bit Windows does (CreateProcess fails).
TEST_F(Win64ZipOn32BitWindows, PackEndsWithTheStartFailureLine)
{
    const ToolWindow window = StartPack();
    ASSERT_TRUE(window.WaitForLogLine(L"[错误] 启动 7z.exe 失败。", 30s)) << Utf8(window.LogText());
    EXPECT_TRUE(WaitUntil([&] { return window.IsEnabled(IDC_PACK); })) << "the dialog takes the next job";
    EXPECT_FALSE(Exists(unpacked / L"480_001.7z"));
    EXPECT_EQ(SnapshotTree(game.Path()), gameBefore) << "the game directory is never changed";
}
