#include "SevenZipArchive.h"

#include "TestSupport.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

using namespace testing_support;

// Only 7-Zip's own unfinished state counts: the signature, then zero to the end of the start
// header. A start header that 7-Zip filled in means an archive that it finished, whatever
// happened to the file since.
TEST(UnfinishedArchiveTest, OnlyAFileThatSevenZipBeganAndNeverFinishedIsRemoved)
{
    const std::string complete = ResourceBytes(L"COMPLETE_ARCHIVE");
    const std::string splitVolume = ResourceBytes(L"SPLIT_ARCHIVE_VOLUME");
    ASSERT_GT(complete.size(), 32u);
    ASSERT_GT(splitVolume.size(), 32u);
    std::string wrongCrc = complete;
    wrongCrc[8] ^= 1;
    struct Case {
        const char* name;
        std::string bytes;
        bool removed;
    };
    const Case cases[] = {
        {"begun, its start header still zero", BegunSevenZipArchive(), true},
        {"begun, nothing behind the start header yet", BegunSevenZipArchive().substr(0, 32), true},
        {"complete, as 7-Zip made it", complete, false},
        {"the first volume of a split archive", splitVolume, false},
        {"complete, with other data behind it", complete + std::string(1024, 'x'), false},
        {"complete, cut short", complete.substr(0, complete.size() - 10), false},
        {"the start header's CRC wrong", wrongCrc, false},
        {"shorter than a start header", BegunSevenZipArchive().substr(0, 31), false},
        {"10 bytes", complete.substr(0, 10), false},
        {"without the signature", "7z-partial, no archive of 7-Zip's" + std::string(32, '\0'), false},
        {"empty", "", false},
    };
    const TempDir dir(L"archives");
    const CString path = dir / L"480_001.7z";
    for (const Case& c : cases) {
        WriteBytes(path, c.bytes);
        EXPECT_EQ(RemoveIfUnfinishedArchive(path), c.removed) << c.name;
        EXPECT_EQ(Exists(path), !c.removed) << c.name;
    }

    WriteBytes(path, BegunSevenZipArchive());
    {
        // As the archiver of another copy of the tool at work holds it, even if it lets others delete it.
        const UniqueFileHandle held(
            CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        EXPECT_FALSE(RemoveIfUnfinishedArchive(path)) << "held open";
    }
    EXPECT_TRUE(Exists(path)) << "held open";
}
