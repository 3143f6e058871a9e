#include "RunningArchiver.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace testing_support;

// The archiver's exit alone is no proof of a finished archive; only a complete one survives the
// tool's closing. No system test can hold the archiver between its exit and the tool's close.
TEST(ClosingToolTest, RemovesWhatTheArchiverWasWritingOrLeftUnfinishedAndKeepsACompleteArchive)
{
    const std::string begun = BegunSevenZipArchive();
    struct Case {
        const char* name;
        bool archiverWasRunning;
        std::string output;
        bool kept;
    };
    const Case cases[] = {
        {"the archiver was still running", true, begun, false},
        {"the archiver had exited with 0, the archive complete", false, ResourceBytes(L"COMPLETE_ARCHIVE"), true},
        {"the archiver had exited with an error, or Windows had ended it, mid-archive", false, begun, false},
        {"the archiver had exited, leaving something that is no 7z archive", false, "7z-fake", true},
    };
    const TempDir dir(L"closing");
    const CString output = dir / L"480_001.7z";
    for (const Case& c : cases) {
        WriteBytes(output, c.output);
        RemoveOutputOfEndedArchiver(c.archiverWasRunning, output);
        EXPECT_EQ(Exists(output), c.kept) << c.name;
    }
}
