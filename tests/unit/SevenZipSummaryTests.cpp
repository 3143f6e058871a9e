#include "SevenZipSummary.h"

#include "CapturedOutput.h"
#include "FakeRestartManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace captured_output;
using namespace testing_support;

namespace {

const char kOneHeading[] = "[错误] 7-Zip 无法读取 1 个游戏文件，压缩包缺少这些文件:";

// The summary of the lines, taken one by one as they come.
SevenZipSummary SummaryOf(const std::vector<CString>& lines)
{
    SevenZipSummary summary;
    for (const CString& line : lines)
        summary.Take(line);
    return summary;
}

Lines LinesFor(const std::vector<CString>& lines, const CString& gameDir, const FakeRestartManager& manager = {})
{
    return Utf8Lines(UnreadableFileLines(SummaryOf(lines), gameDir, manager.Calls()));
}

// The lines that the tool's reader makes of the bytes, read as fast as they come, every read full.
std::vector<CString> LinesFromFullReads(const std::string& bytes)
{
    std::vector<CString> lines;
    const LineSink sink = [&](const CString& line) { lines.push_back(line); };
    ArchiverOutputLines reader(sink);
    for (size_t offset = 0; offset < bytes.size();) {
        const size_t length = std::min<size_t>(reader.ReadSize(), bytes.size() - offset);
        std::copy_n(bytes.data() + offset, length, reader.ReadBuffer());
        offset += length;
        reader.Take(length, offset < bytes.size());
    }
    reader.Finish();
    return lines;
}

// The lines of a 7-Zip output that ends with the given list.
std::vector<CString> OutputEndingWith(const std::vector<CString>& entries)
{
    std::vector<CString> lines = {L"Files read from disk: 2", L"Archive size: 3224 bytes (4 KiB)", L"",
                                  L"WARNINGS for files:", L""};
    lines.insert(lines.end(), entries.begin(), entries.end());
    lines.insert(lines.end(), {L"----------------", L"WARNING: Cannot open 1 file"});
    return lines;
}

} // namespace

// The real 7-Zip's output, read by the tool's own reader: the files with their full paths below
// the game directory and 7-Zip's message, the first twenty of many, and nothing for a pack that
// read every file.
TEST(SevenZipSummaryTest, NamesTheFilesOfTheRealSevenZipsList)
{
    const std::string one = OneUnreadableFileOutput();
    const std::string twentyFive = TwentyFiveUnreadableFilesOutput();
    ASSERT_FALSE(one.empty());
    ASSERT_FALSE(twentyFive.empty());

    EXPECT_EQ(LinesFor(LinesAsReceived(one), L"C:\\游戏\\示例游戏"),
              (Lines{kOneHeading, "[错误]   C:\\游戏\\示例游戏\\日志\\运行日志.log (共享冲突。)"}));

    Lines expected = {"[错误] 7-Zip 无法读取 25 个游戏文件，压缩包缺少这些文件:"};
    for (int i = 1; i <= 9; ++i)
        expected.push_back("[错误]   C:\\游戏\\大型游戏\\logs\\server-" + std::to_string(i) + ".log (共享冲突。)");
    for (int i = 1; i <= 8; ++i)
        expected.push_back("[错误]   C:\\游戏\\大型游戏\\存档\\存档" + std::to_string(i) + ".sav (共享冲突。)");
    for (int i = 1; i <= 3; ++i)
        expected.push_back("[错误]   C:\\游戏\\大型游戏\\数据\\关卡 二\\地图 " + std::to_string(i) + ".bin (共享冲突。)");
    expected.push_back("[错误]   …另外 5 个");
    EXPECT_EQ(LinesFor(LinesAsReceived(twentyFive), L"C:\\游戏\\大型游戏"), expected);

    EXPECT_EQ(LinesFor(LinesAsReceived(PackOutput()), L"C:\\游戏\\示例游戏"), Lines());
}

// The line of a file that a program holds names that program, from the Restart Manager; the
// others are asked about too, and named nobody.
TEST(SevenZipSummaryTest, NamesTheProgramsThatHoldAFile)
{
    FakeRestartManager manager;
    manager.State().holders[L"C:\\游戏\\大型游戏\\存档\\存档2.sav"] = {{4321, L"游戏服务器"}, {77, L"备份"}};
    const Lines lines = LinesFor(LinesAsReceived(TwentyFiveUnreadableFilesOutput()), L"C:\\游戏\\大型游戏", manager);
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines[11], "[错误]   C:\\游戏\\大型游戏\\存档\\存档2.sav (共享冲突。) 正在使用它的程序: 游戏服务器 (进程 4321)、备份 (进程 77)");
    EXPECT_EQ(lines[10], "[错误]   C:\\游戏\\大型游戏\\存档\\存档1.sav (共享冲突。)");
    EXPECT_EQ(manager.State().started.load(), 20) << "the named files, each in a session of its own";
}

TEST(SevenZipSummaryTest, TakesOnlyAListThatSevenZipFinished)
{
    const CString entry = L"日志\\运行日志.log : 共享冲突。";
    const Lines one = {kOneHeading, "[错误]   D:\\Game\\日志\\运行日志.log (共享冲突。)"};
    struct Case {
        const char* name;
        std::vector<CString> lines;
        Lines expected;
    };
    std::vector<CString> cutShort = OutputEndingWith({entry});
    cutShort.resize(cutShort.size() - 2);
    std::vector<CString> begunEarlier = {L"WARNING: 共享冲突。", L"WARNINGS for files:", L"", L"+ bin\\Game.exe"};
    const std::vector<CString> list = OutputEndingWith({entry});
    begunEarlier.insert(begunEarlier.end(), list.begin(), list.end());
    std::vector<CString> twoLists = OutputEndingWith({L"a.txt : 拒绝访问。", L"b.txt : 拒绝访问。"});
    twoLists.insert(twoLists.end(), list.begin(), list.end());
    const Case cases[] = {
        {"a finished list", list, one},
        {"a list cut short", cutShort, {}},
        {"a list begun earlier and never finished", begunEarlier, one},
        {"two lists: the last counts", twoLists, one},
        {"a line without a message", OutputEndingWith({L"日志\\运行日志.log", entry}), one},
        {"an empty list", OutputEndingWith({}), {}},
        {"no list", {L"Everything is Ok"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LinesFor(c.lines, L"D:\\Game"), c.expected);
    }
}

TEST(SevenZipSummaryTest, MakesTheFullPathFromTheGameDirectory)
{
    struct Case {
        const wchar_t* gameDir;
        const wchar_t* entry;
        const char* line;
    };
    const Case cases[] = {
        {L"D:\\Games\\游戏 1", L"bin\\Game.exe : 拒绝访问。", "[错误]   D:\\Games\\游戏 1\\bin\\Game.exe (拒绝访问。)"},
        {L"D:\\", L"存档 1.sav : 共享冲突。", "[错误]   D:\\存档 1.sav (共享冲突。)"},
        {L"\\\\server\\share\\游戏", L"a.pak : 共享冲突。", "[错误]   \\\\server\\share\\游戏\\a.pak (共享冲突。)"},
        // Already a full path: as 7-Zip printed it.
        {L"D:\\Game", L"E:\\other\\a.pak : 共享冲突。", "[错误]   E:\\other\\a.pak (共享冲突。)"},
        {L"D:\\Game", L"\\\\server\\a.pak : 共享冲突。", "[错误]   \\\\server\\a.pak (共享冲突。)"},
        // The first colon between spaces ends the path: a message may hold one.
        {L"D:\\Game", L"a.pak : 错误 : 87", "[错误]   D:\\Game\\a.pak (错误 : 87)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LinesFor(OutputEndingWith({c.entry}), c.gameDir), (Lines{kOneHeading, c.line})) << Utf8(c.entry);
}

// A line longer than one read reaches the summary in pieces, from the tool's own reader: the
// entry is whole again, its path too. Two-byte characters take the reads' bytes twice as fast.
TEST(SevenZipSummaryTest, JoinsTheEntryOfAPathLongerThanARead)
{
    for (const std::wstring& folder : {std::wstring(5000, L'd'), std::wstring(2500, L'数'), std::wstring(20000, L'数')}) {
        const std::wstring path = folder + L"\\运行日志.log";
        const std::wstring output = L"\r\nWARNINGS for files:\r\n\r\n" + path + L" : 共享冲突。\r\nshort.txt : 拒绝访问。\r\n" +
                                    std::wstring(5000, L'x') + L" : 共享冲突。\r\n----------------\r\n";
        const int length = WideCharToMultiByte(CP_OEMCP, 0, output.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string bytes(static_cast<size_t>(length), '\0');
        WideCharToMultiByte(CP_OEMCP, 0, output.c_str(), -1, bytes.data(), length, nullptr, nullptr);
        bytes.pop_back();
        const std::vector<CString> received = LinesFromFullReads(bytes);
        ASSERT_GT(received.size(), 8u) << "the reader cut the long lines";
        EXPECT_EQ(LinesFor(received, L"D:\\Game"),
                  (Lines{"[错误] 7-Zip 无法读取 3 个游戏文件，压缩包缺少这些文件:",
                         "[错误]   D:\\Game\\" + Utf8(path.c_str()) + " (共享冲突。)",
                         "[错误]   D:\\Game\\short.txt (拒绝访问。)",
                         "[错误]   D:\\Game\\" + std::string(5000, 'x') + " (共享冲突。)"}))
            << folder.size();
    }
    // A whole line as long as a piece may be the list's last.
    const std::string exact = std::string(ArchiverOutputLines::kLongestPiece - 9, 'x') + " : denied";
    const std::vector<CString> received = LinesFromFullReads("WARNINGS for files:\r\n\r\n" + exact + "\r\n----------------\r\n");
    EXPECT_EQ(LinesFor(received, L"D:\\Game"), (Lines{kOneHeading, "[错误]   D:\\Game\\" + exact.substr(0, exact.size() - 9) + " (denied)"}));
}

// However many files 7-Zip cannot read, the summary keeps twenty of them.
TEST(SevenZipSummaryTest, CountsAVeryLongListAndKeepsItsFirstTwenty)
{
    SevenZipSummary summary;
    for (const CString& line : OutputEndingWith({}))
        summary.Take(line);
    summary.Take(L"WARNINGS for files:");
    summary.Take(L"");
    for (int i = 0; i < 200000; ++i)
        summary.Take(L"存档\\" + CString(std::to_wstring(i).c_str()) + L".sav : 共享冲突。");
    summary.Take(L"----------------");
    EXPECT_EQ(summary.FileCount(), 200000u);
    ASSERT_EQ(summary.NamedFiles().size(), 20u);
    EXPECT_EQ(Utf8(summary.NamedFiles().back().path), "存档\\19.sav");
    const Lines lines = Utf8Lines(UnreadableFileLines(summary, L"D:\\Game", RestartManager()));
    EXPECT_EQ(lines.front(), "[错误] 7-Zip 无法读取 200000 个游戏文件，压缩包缺少这些文件:");
    EXPECT_EQ(lines.back(), "[错误]   …另外 199980 个");
    EXPECT_EQ(lines.size(), 22u);
}
