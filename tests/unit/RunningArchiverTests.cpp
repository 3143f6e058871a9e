#include "RunningArchiver.h"

#include "Locations.h"
#include "OpenFiles.h"
#include "PackRunner.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

using namespace testing_support;

namespace {

// The fake archiver at work on the output, as the job starts it.
bool StartFakeArchiver(ArchiverProcessGroup& group, const CString& toolDir, const CString& output)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    if (!group.StartSuspended(BuildArchiverCommandLine(toolDir + L"\\7z.exe", output), toolDir, startup))
        return false;
    group.Resume();
    return true;
}

bool WaitForFile(const CString& path)
{
    for (int i = 0; i < 500 && !Exists(path); ++i)
        Sleep(20);
    return Exists(path);
}

} // namespace

// The archiver's exit alone is no proof of a finished archive, nor is exit code 0; only a whole one
// that the archiver left with exit code 0 survives the tool's closing. An older archive comes back in place of
// anything else, and without one nothing is left. No system test can close the tool between the
// archiver's exit and the job's own decision.
TEST(ClosingToolTest, KeepsOnlyWhatAnArchiverThatExitedWithZeroLeftAndBringsBackTheOlderArchive)
{
    const std::string complete = ResourceBytes(L"COMPLETE_ARCHIVE");
    const std::string older = ResourceBytes(L"OLDER_ARCHIVE");
    struct Case {
        const char* name;
        const char* script;
        bool stillRunning;
        bool olderKept;
        std::optional<std::string> outputAfter;  // nullopt: nothing
    };
    const Case cases[] = {
        {"still writing its archive", "openarchive\nsleep 60000\n", true, false, std::nullopt},
        {"still running beside a file that is no 7z archive", "archive\nsleep 60000\n", true, false, std::nullopt},
        {"exited with 0, the archive complete", "archive7z\n", false, false, complete},
        {"exited with an error, or ended by Windows, mid-archive", "openarchive\nexit 2\n", false, false, std::nullopt},
        {"exited with 1, its archive complete but short of a file", "archive7z\nexit 1\n", false, false, std::nullopt},
        {"exited with 0, ended from outside mid-archive", "openarchive\nexit 0\n", false, false, std::nullopt},
        {"an older archive kept, exited with 0, its archive cut short", "archive7zcut 10\n", false, true, older},
        {"an older archive kept, exited with 0", "archive7z\n", false, true, complete},
        {"an older archive kept, a complete archive and exit code 1", "archive7z\nexit 1\n", false, true, older},
        {"an older archive kept, still writing", "openarchive\nsleep 60000\n", true, true, older},
        {"an older archive kept, exited with 0 without an archive", "exit 0\n", false, true, older},
    };
    const TempDir dir(L"closing");
    const CString output = dir / L"480_001.7z";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallFakeArchiver(dir.Path(), c.script);
        if (c.olderKept)
            WriteBytes(output, older);
        KeptArchive job;
        ASSERT_EQ(job.Begin(output), c.olderKept ? KeptArchive::Began::Kept : KeptArchive::Began::NothingThere);
        ArchiverProcessGroup archiver;
        ASSERT_TRUE(StartFakeArchiver(archiver, dir.Path(), output));
        if (c.stillRunning)
            ASSERT_TRUE(WaitForFile(output));
        else
            ASSERT_EQ(WaitForSingleObject(archiver.Archiver(), 10000), WAIT_OBJECT_0);
        ASSERT_EQ(archiver.ArchiverRunning(), c.stillRunning);

        EndJobOfClosingTool(&archiver, job);
        EXPECT_FALSE(archiver.ArchiverRunning());
        EXPECT_EQ(Exists(output), c.outputAfter.has_value());
        if (c.outputAfter) {
            EXPECT_EQ(ReadBytes(output), *c.outputAfter);
        }
        EXPECT_FALSE(Exists(KeptArchivePath(output)));
        EXPECT_EQ(AsideFilesOf(output), Lines());
        DeleteFileW(output);
    }
}
