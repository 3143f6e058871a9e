#include "SevenZipArchive.h"

#include "TestSupport.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

using namespace testing_support;

TEST(UnfinishedArchiveTest, OnlyAFileWithTheSignatureWhoseStartHeaderDoesNotCheckOutIsRemoved)
{
    const std::string complete = ResourceBytes(L"COMPLETE_ARCHIVE");
    ASSERT_GT(complete.size(), 32u);
    std::string wrongCrc = complete;
    wrongCrc[8] ^= 1;
    struct Case {
        const char* name;
        std::string bytes;
        bool removed;
    };
    const Case cases[] = {
        {"complete, as 7-Zip made it", complete, false},
        {"begun, its start header still zero", BegunSevenZipArchive(), true},
        {"10 bytes", complete.substr(0, 10), true},
        {"without the signature", "7z-partial, no archive of 7-Zip's", false},
        {"empty", "", false},
        {"the CRC right, the next header past the end", complete.substr(0, complete.size() - 1), true},
        {"the CRC right, bytes behind the next header", complete + "x", true},
        {"the CRC wrong", wrongCrc, true},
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
