// The real 7-Zip on a Western system, where the console's code page (850) is not the ANSI code
// page (1252): file names with umlauts must reach the log as they are named.
#include "PackRunner.h"

#include "Locations.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

using namespace testing_support;

TEST(WesternLocale, ArchiverLinesShowNonAsciiFileNamesAsNamed)
{
    ASSERT_EQ(GetACP(), 1252u) << "this test runs in a Western Wine prefix (tests/CMakeLists.txt)";
    ASSERT_EQ(GetOEMCP(), 850u);
    const CString tools = GetToolDirectory() + L"\\tools";
    MakeDirectories(tools);
    ASSERT_TRUE(CopyFileW(StagedFile(L"real7z\\7z.exe"), tools + L"\\7z.exe", FALSE));
    ASSERT_TRUE(CopyFileW(StagedFile(L"real7z\\7z.dll"), tools + L"\\7z.dll", FALSE));
    TempDir game(L"game");
    WriteBytes(game / L"Größe.txt", "x");
    MakeDirectories(game / L"Übung");
    WriteBytes(game / L"Übung\\Café.dat", "y");

    const CString output = MakeOutputPath(L"480");
    std::vector<std::string> lines;
    int32_t exitCode = -1;
    ASSERT_TRUE(RunPackJob(game.Path(), output, [&](const CString& line) { lines.push_back(Utf8(line)); }, exitCode));
    // 7-Zip names each file it adds, with -bb1, on a line "+ NAME"; 850 writes ö as 0x94 and ß as
    // 0xE1, which 1252 would show as "”á".
    std::vector<std::string> added;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(added),
                 [](const std::string& line) { return line.rfind("+ ", 0) == 0; });
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, (std::vector<std::string>{"+ Größe.txt", "+ Übung\\Café.dat"}));

    DeleteFileW(output);
    RemoveTree(tools);
}
