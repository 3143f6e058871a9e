// The release zip as an operator gets it: unpacked into an empty folder, qubrix.exe started
// from there packs a game with the 7-Zip that came in the zip.
#include "Driver.h"
#include "TestSupport.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <windows.h>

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

} // namespace

TEST(ReleaseTest, UnpackedZipPacksAGameWithItsOwn7Zip)
{
    const CString pinned = StagedFile(L"pinned7z");
    TempDir unpacked(L"unpacked 解压");
    ASSERT_EQ(Extract(pinned + L"\\7z.exe", StagedFile(L"release.zip"), unpacked.Path()), 0u);

    const TreeSnapshot release = SnapshotTree(unpacked.Path());
    std::vector<std::wstring> names;
    for (const auto& [name, bytes] : release)
        names.push_back(name);
    ASSERT_EQ(names, (std::vector<std::wstring>{L"README.txt", L"qubrix.exe", L"tools\\", L"tools\\7z.dll",
                                                 L"tools\\7z.exe", L"tools\\License.txt"}));
    for (const wchar_t* name : {L"7z.exe", L"7z.dll", L"License.txt"})
        EXPECT_EQ(release.at(std::wstring(L"tools\\") + name), ReadBytes(pinned + L"\\" + name)) << Utf8(name);
    // Notepad shows the Chinese read-me right on any Windows when it is UTF-8 with a BOM and CR LF.
    const std::string readme = release.at(L"README.txt");
    EXPECT_EQ(readme.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(readme.find("_001.7z"), std::string::npos);
    EXPECT_GT(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, readme.data(), static_cast<int>(readme.size()), nullptr, 0), 0);
    for (size_t at = readme.find('\n'); at != std::string::npos; at = readme.find('\n', at + 1))
        ASSERT_EQ(readme[at - 1], '\r') << "at byte " << at;

    TempDir game(L"游戏 game");
    MakeDirectories(game / L"数据");
    WriteBytes(game / L"Game.exe", "MZ" + RandomBytes(30000, 1));
    WriteBytes(game / L"数据\\关卡.pak", RandomBytes(200000, 2));
    WriteBytes(game / L"数据\\说明.txt", std::string(40000, 'a') + "中文\r\n");
    const TreeSnapshot gameBefore = SnapshotTree(game.Path());

    Process tool = Process::Start(unpacked / L"qubrix.exe");
    const ToolWindow window(tool);
    window.SetText(IDC_APPID, L"480");
    window.SetText(IDC_PATH, game.Path());
    window.Click(IDC_PACK);
    ASSERT_TRUE(window.WaitForLogLine(L"[完成] 正在打开输出目录...", 60s)) << Utf8(window.LogText());
    const CString bundled = unpacked / L"tools\\7z.exe";
    EXPECT_TRUE(window.WaitForLogLine([&](const CString& line) { return line.Find(L"[命令] " + Quoted(bundled)) == 0; }, 0ms))
        << "the 7-Zip from the zip did the packing";
    tool.Kill();
    CloseExplorerWindow(unpacked.Path());

    TempDir extracted(L"extracted");
    EXPECT_EQ(Extract(bundled, unpacked / L"480_001.7z", extracted.Path()), 0u);
    EXPECT_EQ(SnapshotTree(extracted.Path()), gameBefore);
    EXPECT_EQ(SnapshotTree(game.Path()), gameBefore) << "the game directory is never changed";
}
