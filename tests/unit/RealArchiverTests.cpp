// Packs with the real 7-Zip and unpacks the archive again: the bytes must come back unchanged.
#include "PackRunner.h"

#include "Locations.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

using namespace testing_support;

namespace {

// The archiver and the archive go at the end, also after a failed assertion: a tools folder left
// behind would be found by every later test that expects no archiver.
class RealArchiver : public testing::Test {
protected:
    void TearDown() override
    {
        DeleteFileW(MakeOutputPath(L"480"));
        RemoveTree(GetToolDirectory() + L"\\tools");
    }
};

} // namespace

TEST_F(RealArchiver, PackedGameExtractsToIdenticalBytes)
{
    const CString tools = GetToolDirectory() + L"\\tools";
    InstallRealArchiver(tools);

    TempDir game(L"游戏 game");
    WriteBytes(game / L"Game.exe", "MZ" + RandomBytes(20000, 1));
    MakeDirectories(game / L"数据\\关卡 1");
    MakeDirectories(game / L"data\\empty folder");
    WriteBytes(game / L"数据\\关卡 1\\地图.bin", RandomBytes(300000, 2));
    WriteBytes(game / L"数据\\说明.txt", std::string(50000, 'a') + "中文文本\r\n");
    WriteBytes(game / L"data\\empty.dat", "");
    const TreeSnapshot before = SnapshotTree(game.Path());

    const CString output = MakeOutputPath(L"480");
    std::vector<std::string> lines;
    int32_t exitCode = 12345;
    const bool success = RunPackJob(game.Path(), output, [&](const CString& line) { lines.push_back(Utf8(line)); }, exitCode);
    ASSERT_TRUE(success) << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(lines.back(), "[成功] 打包完成。");
    EXPECT_EQ(SnapshotTree(game.Path()), before) << "the game directory is never changed";

    TempDir extracted(L"extracted");
    const uint32_t code = RunAndWait(L"\"" + tools + L"\\7z.exe\" x -y \"-o" + extracted.Path() + L"\" \"" + output + L"\"");
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(SnapshotTree(extracted.Path()), before);
}
