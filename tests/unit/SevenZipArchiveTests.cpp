#include "SevenZipArchive.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace testing_support;

TEST(InspectArchiveTest, TellsACompleteArchiveFromAnUnfinishedOneAndFromOtherFiles)
{
    const std::string complete = ResourceBytes(L"COMPLETE_ARCHIVE");
    ASSERT_GT(complete.size(), 32u);
    std::string wrongCrc = complete;
    wrongCrc[8] ^= 1;
    struct Case {
        const char* name;
        std::string bytes;
        ArchiveState state;
    };
    const Case cases[] = {
        {"complete, as 7-Zip made it", complete, ArchiveState::Complete},
        {"begun, its start header still zero", BegunSevenZipArchive(), ArchiveState::Unfinished},
        {"10 bytes", complete.substr(0, 10), ArchiveState::Unfinished},
        {"without the signature", "7z-partial, no archive of 7-Zip's", ArchiveState::NotSevenZip},
        {"empty", "", ArchiveState::NotSevenZip},
        {"the CRC right, the next header past the end", complete.substr(0, complete.size() - 1), ArchiveState::Unfinished},
        {"the CRC right, bytes behind the next header", complete + "x", ArchiveState::Unfinished},
        {"the CRC wrong", wrongCrc, ArchiveState::Unfinished},
    };
    const TempDir dir(L"archives");
    for (const Case& c : cases) {
        WriteBytes(dir / L"480_001.7z", c.bytes);
        EXPECT_EQ(InspectArchive(dir / L"480_001.7z"), c.state) << c.name;
    }
    EXPECT_EQ(InspectArchive(dir / L"missing_001.7z"), ArchiveState::NotSevenZip);
}
