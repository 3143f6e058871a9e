/*
 * Tests ParseProgressPercent from two sides. One test replays a captured 7-Zip pack through a real
 * pipe and the tool's own reader, then sorts the resulting lines into percentages and everything
 * else. The other feeds it single handwritten lines, where near misses pin down the accepted
 * format.
 */
#include "ArchiverProgress.h"

#include "CapturedOutput.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using testing_support::Utf8;

using namespace captured_output;

TEST(ParseProgressPercentTest, FindsEveryPercentageOfARealPackAndNothingElse)
{
    const std::string output = PackOutput();
    ASSERT_FALSE(output.empty());
    const std::vector<CString> lines = LinesAsReceived(output);

    // Lines without a percentage are kept as std::string, so the search below compares text with
    // its literals, not pointers.
    std::vector<int> percentages;
    std::vector<std::string> others;
    for (const CString& line : lines) {
        if (const std::optional<int> percent = ParseProgressPercent(line))
            percentages.push_back(*percent);
        else
            others.push_back(Utf8(line));
    }
    // Compares the whole sequence, so order and repeats count: 0 and 21 must each come twice.
    EXPECT_EQ(percentages, (std::vector<int>{0,  0,  7,  14, 21, 21, 29, 37, 44, 51, 62, 69, 75, 80,
                                             84, 86, 87, 88, 89, 91, 92, 93, 94, 95, 97, 98, 99}));
    // The megabytes shown while scanning, the blanks that erase a redraw and the file lines are
    // no progress.
    for (const char* line : {"  0M Scan ", "    ", "      ", "+ Game.exe", "+ 数据\\关卡.pak", "Everything is Ok"})
        EXPECT_NE(std::find(others.begin(), others.end(), line), others.end()) << line;
}

TEST(ParseProgressPercentTest, AcceptsOnlyARightAlignedPercentageAtTheStart)
{
    struct Case {
        const wchar_t* line;
        // nullopt means no progress line, which differs from 0, a valid percentage.
        std::optional<int> percent;
    };
    // The number fills three columns, padded with spaces, and after the percent sign comes a space
    // or the end. So "  5%" gives 5, " 5%" is one column short, and "101%" has the width but
    // exceeds 100.
    const Case cases[] = {
        {L"  5%", 5},
        {L" 37%", 37},
        {L"100%", 100},
        {L"  0% ", 0},
        {L" 21% 1", 21},
        {L" 10% 8 + 关卡\\地图17.bin", 10},  // without -bb1 the current file follows
        {L"", std::nullopt},
        {L"  5", std::nullopt},
        {L"5%", std::nullopt},
        {L" 5%", std::nullopt},
        {L"   5%", std::nullopt},
        {L"  5%x", std::nullopt},
        {L"  5 %", std::nullopt},
        {L" -5%", std::nullopt},
        {L"101%", std::nullopt},
        {L"999%", std::nullopt},
        {L"  0M Scan ", std::nullopt},
        {L" 12M", std::nullopt},
        {L"    ", std::nullopt},
        {L"+  5%.txt", std::nullopt},
        {L"1% 1", std::nullopt},  // the tail of " 21% 1" cut by a read
        {L"\x0661\x0662%", std::nullopt},
        {L"[信息] 开始打包...", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseProgressPercent(c.line), c.percent) << Utf8(c.line);
}
