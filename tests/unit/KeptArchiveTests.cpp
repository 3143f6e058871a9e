#include "InterruptedJobs.h"
#include "KeptArchive.h"

#include "TestSupport.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace testing_support;

TEST(KeptArchiveTest, IsKeptAsideOnlyWhereANewOneAsLargeFitsBesideIt)
{
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        uint64_t freeBytes;
        uint64_t archiveBytes;
        bool kept;
    };
    const Case cases[] = {
        {2000, 1000, true},
        {1999, 1000, false},
        {2001, 1000, true},
        {137ull << 20, 137ull << 20, false},
        {0, 0, true},
        {0, 1, false},
        {kMax, kMax / 2, true},
        // Twice the size would not fit in 64 bits.
        {kMax, kMax / 2 + 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HasRoomToKeep(c.freeBytes, c.archiveBytes), c.kept) << c.freeBytes << " free, " << c.archiveBytes;
}

namespace {

// Opened as another program would hold the file: a virus scanner, another copy of the tool.
UniqueFileHandle HoldOpen(const CString& path)
{
    return UniqueFileHandle(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
}

} // namespace

// A tool that dies mid-job leaves its older archive kept aside, hidden, beside whatever the
// archiver had written. All cases lie in one directory, as the tool finds them at its next start.
TEST(InterruptedJobTest, TheKeptArchiveComesBackUnlessTheNewOneIsCompleteOrCannotBeJudged)
{
    const std::string older = ResourceBytes(L"OLDER_ARCHIVE");
    const std::string complete = ResourceBytes(L"COMPLETE_ARCHIVE");
    ASSERT_FALSE(older.empty());
    ASSERT_NE(older, complete);
    const std::string begun = BegunSevenZipArchive();
    struct Case {
        const wchar_t* appId;
        std::optional<std::string> underTheName;  // nullopt: nothing
        bool archiveHeld;
        bool keptHeld;
        std::optional<std::string> archiveAfter;  // nullopt: nothing
        bool keptStays;
        std::vector<const char*> lines;
    };
    const char* removed = "[警告] 已删除上次未完成的压缩包: ";
    const char* restored = "[警告] 已恢复上次打包前的压缩包: ";
    const char* undecided = "[警告] 无法判断是否恢复打包前的压缩包，它保留在: ";
    const Case cases[] = {
        {L"10", std::nullopt, false, false, older, false, {restored}},
        {L"20", begun, false, false, older, false, {removed, restored}},
        {L"30", "", false, false, older, false, {restored}},
        // The tool ended after the archiver had finished.
        {L"40", complete, false, false, complete, false, {}},
        {L"50", "7z-fake, no archive of 7-Zip's", false, false, "7z-fake, no archive of 7-Zip's", true, {undecided}},
        {L"60", complete + "x", false, false, complete + "x", true, {undecided}},
        {L"70", begun, true, false, begun, true, {undecided}},
        // Another copy of the tool at work on the same archive.
        {L"80", begun, true, true, begun, true, {}},
    };
    const TempDir dir(L"tool directory");
    const auto archivePath = [&](const Case& c) { return dir.Path() + L"\\" + c.appId + L"_001.7z"; };
    std::vector<std::string> expected;
    std::vector<UniqueFileHandle> held;
    for (const Case& c : cases) {
        const CString archive = archivePath(c);
        const CString kept = KeptArchivePath(archive);
        WriteBytes(kept, older);
        SetFileAttributesW(kept, FILE_ATTRIBUTE_HIDDEN);
        if (c.underTheName)
            WriteBytes(archive, *c.underTheName);
        if (c.archiveHeld)
            held.push_back(HoldOpen(archive));
        if (c.keptHeld)
            held.push_back(HoldOpen(kept));
        for (const char* line : c.lines)
            expected.push_back(line + Utf8(line == undecided ? kept : archive));
    }
    // Unfinished with nothing kept: it goes, unless it is held.
    const CString lone = dir / L"90_001.7z";
    const CString loneHeld = dir / L"91_001.7z";
    WriteBytes(lone, begun);
    WriteBytes(loneHeld, begun);
    held.push_back(HoldOpen(loneHeld));
    expected.push_back(removed + Utf8(lone));

    std::vector<std::string> lines;
    for (const CString& line : RecoverFromInterruptedJobs(dir.Path()))
        lines.push_back(Utf8(line));
    held.clear();

    // The order of the lines is the directory's; what matters is that each file had its own.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    for (const Case& c : cases) {
        const CString archive = archivePath(c);
        SCOPED_TRACE(Utf8(archive));
        EXPECT_EQ(Exists(archive), c.archiveAfter.has_value());
        if (c.archiveAfter) {
            EXPECT_EQ(ReadBytes(archive), *c.archiveAfter);
            EXPECT_FALSE(GetFileAttributesW(archive) & FILE_ATTRIBUTE_HIDDEN) << "the operator can see it";
        }
        EXPECT_EQ(Exists(KeptArchivePath(archive)), c.keptStays);
        if (c.keptStays) {
            EXPECT_EQ(ReadBytes(KeptArchivePath(archive)), older);
        }
    }
    EXPECT_FALSE(Exists(lone));
    EXPECT_EQ(ReadBytes(loneHeld), begun);
}
