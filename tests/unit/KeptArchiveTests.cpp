#include "ArchiveNameLock.h"
#include "InterruptedJobs.h"
#include "KeptArchive.h"
#include "Locations.h"
#include "OpenFiles.h"

#include "TestSupport.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace testing_support;

TEST(KeptArchiveTest, IsKeptAsideWhereANewOneAsLargeFitsBesideIt)
{
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        std::optional<uint64_t> freeBytes;
        uint64_t archiveBytes;
        bool kept;
    };
    const Case cases[] = {
        {1000, 1000, true},
        {999, 1000, false},
        {1001, 1000, true},
        {0, 0, true},
        {0, 1, false},
        {kMax, kMax, true},
        // A rename takes no room.
        {std::nullopt, kMax, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HasRoomToKeep(c.freeBytes, c.archiveBytes), c.kept)
            << (c.freeBytes ? std::to_string(*c.freeBytes) : "unknown") << " free, " << c.archiveBytes;
    }
}

namespace {

// Opened as another program holds the file for a while: a virus scanner, a backup agent, a sync
// client, another copy of the tool.
UniqueFileHandle HoldOpen(const CString& path, DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE)
{
    return UniqueFileHandle(CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
}

constexpr DWORD kSharesDelete = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kSharesNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

} // namespace

// What a job begins with, for each file that can stand under the archive's name. Only the room
// for the new archive is made up; everything else is the file system's. Deleting a file that a
// program holds would free none of its room, so such a file is kept aside whatever the room.
TEST(KeptArchiveTest, BeginsByKeepingTheOlderArchiveAsItIsUnlessNobodyCouldUseItOrTheNewOneWouldNotFit)
{
    const std::string older = ResourceBytes(L"OLDER_ARCHIVE");
    ASSERT_FALSE(older.empty());
    const uint64_t size = older.size();
    using Began = KeptArchive::Began;
    enum class Under { Older, ReadOnlyOlder, Begun, Empty, Directory };
    struct Case {
        const char* name;
        Under under;
        std::optional<uint64_t> freeBytes;
        std::optional<DWORD> heldWith;  // another program's sharing, for the whole case
        Began began;
        CString appId = L"480";
    };
    // 240 bytes in UTF-8: with "_001.7z" a name that fits a file system that counts bytes (Linux's,
    // under Wine; a share of one), with ".previous" behind it one that does not.
    const CString longAppId(L'游', 80);
    const Case cases[] = {
        {"room for a new one as large", Under::Older, size, std::nullopt, Began::Kept},
        {"room unknown", Under::Older, std::nullopt, std::nullopt, Began::Kept},
        {"one byte short of the room", Under::Older, size - 1, std::nullopt, Began::DeletedForRoom},
        {"read-only", Under::ReadOnlyOlder, size, std::nullopt, Began::Kept},
        {"read-only, no room", Under::ReadOnlyOlder, 0, std::nullopt, Began::DeletedForRoom},
        {"held by a program that shares delete", Under::Older, size, kSharesDelete, Began::Kept},
        {"held by a program that shares delete, no room", Under::Older, 0, kSharesDelete, Began::Kept},
        {"held by a program that shares everything, no room", Under::Older, 0, kSharesDelete | FILE_SHARE_WRITE,
         Began::Kept},
        {"held by a program that does not share delete", Under::Older, size, kSharesNoDelete, Began::Refused},
        {"7-Zip's unfinished archive", Under::Begun, size, std::nullopt, Began::RemovedUnfinished},
        {"an empty file", Under::Empty, size, std::nullopt, Began::RemovedEmpty},
        {"a directory", Under::Directory, size, std::nullopt, Began::Refused},
        {"a name that leaves no room for the kept one's", Under::Older, size, std::nullopt, Began::Refused, longAppId},
    };
    const TempDir dir(L"tool directory");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CString output = dir.Path() + L"\\" + c.appId + L"_001.7z";
        const CString kept = KeptArchivePath(output);
        const std::string bytes = c.under == Under::Begun ? BegunSevenZipArchive() : c.under == Under::Empty ? "" : older;
        if (c.under == Under::Directory)
            MakeDirectories(output);
        else
            WriteBytes(output, bytes);
        if (c.under == Under::ReadOnlyOlder)
            SetFileAttributesW(output, FILE_ATTRIBUTE_READONLY);
        const DWORD attributesBefore = GetFileAttributesW(output);
        UniqueFileHandle holder = c.heldWith ? HoldOpen(output, *c.heldWith) : UniqueFileHandle();
        ASSERT_EQ(static_cast<bool>(holder), c.heldWith.has_value());
        {
            KeptArchive job;
            const Began began = job.Begin(output, [&](const CString& directory) {
                EXPECT_EQ(directory, dir.Path());
                return c.freeBytes;
            });
            EXPECT_EQ(began, c.began);
            EXPECT_EQ(job.HasBegun(), began != Began::Refused);
            switch (began) {
            case Began::Kept:
                EXPECT_FALSE(Exists(output));
                EXPECT_EQ(ReadBytes(kept), bytes);
                EXPECT_EQ(GetFileAttributesW(kept), attributesBefore) << "kept as it is: nothing hidden";
                break;
            case Began::Refused:
                EXPECT_EQ(GetFileAttributesW(output), attributesBefore) << "left where and as it was";
                EXPECT_FALSE(Exists(kept));
                break;
            default:
                EXPECT_FALSE(Exists(output)) << "the name is free for the new archive at once";
                EXPECT_FALSE(Exists(kept));
                break;
            }
            // The job fails: what was kept comes back, and a refused job touches nothing.
        }
        if (c.began == Began::Kept || c.began == Began::Refused) {
            EXPECT_EQ(GetFileAttributesW(output), attributesBefore);
            if (c.under != Under::Directory) {
                EXPECT_EQ(ReadBytes(output), bytes);
            }
        } else {
            EXPECT_FALSE(Exists(output));
        }
        EXPECT_FALSE(Exists(kept));
        holder.Reset();
        EXPECT_EQ(AsideFilesOf(output), Lines()) << "nothing is left on its way out";
        SetFileAttributesW(output, FILE_ATTRIBUTE_NORMAL);
        RemoveTree(output);
    }
}

// How the job ends, against whatever holds the job's output meanwhile, as a scanner may at just
// that moment. The older archive is never gone before the job has succeeded, and a kept file is
// removed through its own handle, read-only or not. While the job holds it, nobody else can
// remove or rename it, also where a program holds it beside the job. Jobs that fail one after
// the other each take their output off the name, while programs still hold the earlier ones.
TEST(KeptArchiveTest, DecidesWhatStandsUnderTheNameWhateverHoldsTheJobsOutput)
{
    const std::string older = ResourceBytes(L"OLDER_ARCHIVE");
    const std::string complete = ResourceBytes(L"COMPLETE_ARCHIVE");
    using Fate = KeptArchive::Fate;
    struct Case {
        const char* name;
        bool olderKept = true;
        bool readOnly = false;
        std::optional<DWORD> olderHeldWith = {};  // from before the job to its end
        bool succeeded = false;
        std::optional<DWORD> outputHeldWith = {};
        DWORD heldForMs = 0;  // from the decision on; 0: throughout, and through the jobs that follow
        int jobsInARow = 1;
        Fate fate;
        std::optional<std::string> outputAfter = {};  // nullopt: nothing
        bool keptStays = false;
    };
    const Case cases[] = {
        {.name = "success", .succeeded = true, .fate = Fate::Succeeded, .outputAfter = complete},
        {.name = "success over a read-only older archive", .readOnly = true, .succeeded = true,
         .fate = Fate::Succeeded, .outputAfter = complete},
        {.name = "success, the older archive held by a program that shares delete", .olderHeldWith = kSharesDelete,
         .succeeded = true, .fate = Fate::Succeeded, .outputAfter = complete},
        {.name = "success, nothing kept", .olderKept = false, .succeeded = true, .fate = Fate::Succeeded,
         .outputAfter = complete},
        {.name = "failure", .fate = Fate::Restored, .outputAfter = older},
        {.name = "failure, the older archive held by a program that shares delete", .olderHeldWith = kSharesDelete,
         .fate = Fate::Restored, .outputAfter = older},
        {.name = "failure, the output held by a program that shares delete", .outputHeldWith = kSharesDelete,
         .fate = Fate::Restored, .outputAfter = older},
        {.name = "three failures in a row, each output held by a program that shares delete",
         .outputHeldWith = kSharesDelete, .jobsInARow = 3, .fate = Fate::Restored, .outputAfter = older},
        {.name = "failure, the output held for a second without delete shared", .outputHeldWith = kSharesNoDelete,
         .heldForMs = 1000, .fate = Fate::Restored, .outputAfter = older},
        {.name = "failure, the output held throughout without delete shared", .outputHeldWith = kSharesNoDelete,
         .fate = Fate::LeftAside, .outputAfter = complete, .keptStays = true},
        {.name = "failure, nothing kept", .olderKept = false, .fate = Fate::OutputRemoved},
        {.name = "failure, nothing kept, the output held by a program that shares delete", .olderKept = false,
         .outputHeldWith = kSharesDelete, .fate = Fate::OutputRemoved},
        {.name = "two failures in a row, nothing kept, each output held by a program that shares delete",
         .olderKept = false, .outputHeldWith = kSharesDelete, .jobsInARow = 2, .fate = Fate::OutputRemoved},
        {.name = "failure, nothing kept, the output held for a second without delete shared", .olderKept = false,
         .outputHeldWith = kSharesNoDelete, .heldForMs = 1000, .fate = Fate::OutputRemoved},
        {.name = "failure, nothing kept, the output held throughout without delete shared", .olderKept = false,
         .outputHeldWith = kSharesNoDelete, .fate = Fate::OutputStays, .outputAfter = complete},
    };
    const TempDir dir(L"tool directory");
    const CString output = dir / L"480_001.7z";
    const CString kept = KeptArchivePath(output);
    const CString elsewhere = dir / L"moved.7z";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.olderKept) {
            WriteBytes(output, older);
            if (c.readOnly)
                SetFileAttributesW(output, FILE_ATTRIBUTE_READONLY);
        }
        UniqueFileHandle olderHolder = c.olderHeldWith ? HoldOpen(output, *c.olderHeldWith) : UniqueFileHandle();
        ASSERT_EQ(static_cast<bool>(olderHolder), c.olderHeldWith.has_value());
        std::vector<UniqueFileHandle> outputHolders;
        for (int run = 1; run <= c.jobsInARow; ++run) {
            SCOPED_TRACE("job " + std::to_string(run));
            KeptArchive job;
            ASSERT_EQ(job.Begin(output), c.olderKept ? KeptArchive::Began::Kept : KeptArchive::Began::NothingThere);
            if (c.olderKept) {
                EXPECT_FALSE(DeleteFileW(kept)) << "the job holds the kept archive";
                EXPECT_FALSE(MoveFileW(kept, elsewhere)) << "the job holds the kept archive";
                EXPECT_EQ(ReadBytes(kept), older);
            }
            WriteBytes(output, complete);
            UniqueFileHandle holder = c.outputHeldWith ? HoldOpen(output, *c.outputHeldWith) : UniqueFileHandle();
            ASSERT_EQ(static_cast<bool>(holder), c.outputHeldWith.has_value());
            std::thread letGo;
            if (c.heldForMs != 0)
                letGo = std::thread([&] {
                    Sleep(c.heldForMs);
                    holder.Reset();
                });
            EXPECT_EQ(job.Decide(c.succeeded), c.fate);
            EXPECT_EQ(job.Decide(!c.succeeded), c.fate) << "decided once";
            if (letGo.joinable())
                letGo.join();
            outputHolders.push_back(std::move(holder));
        }
        const auto stillHeld = static_cast<size_t>(std::count_if(outputHolders.begin(), outputHolders.end(),
                                                                 [](const UniqueFileHandle& h) { return bool(h); }));
        const bool outputStays = c.fate == Fate::LeftAside || c.fate == Fate::OutputStays;
        EXPECT_EQ(AsideFilesOf(output).size(), outputStays ? 0u : stillHeld)
            << "each output that a program holds waits under a name of its own";
        outputHolders.clear();
        olderHolder.Reset();
        EXPECT_EQ(Exists(output), c.outputAfter.has_value());
        if (c.outputAfter) {
            EXPECT_EQ(ReadBytes(output), *c.outputAfter);
        }
        EXPECT_EQ(Exists(kept), c.keptStays);
        if (c.keptStays) {
            EXPECT_EQ(ReadBytes(kept), older);
        }
        EXPECT_FALSE(Exists(elsewhere));
        EXPECT_EQ(AsideFilesOf(output), Lines()) << "nothing is left on its way out";
        SetFileAttributesW(output, FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(output);
        DeleteFileW(kept);
    }
}

// What clearing read-only gives a file that is nothing but read-only is no attribute at all,
// which Windows takes as "unchanged"; Wine gives every file FILE_ATTRIBUTE_ARCHIVE, so only the
// call itself can show it.
TEST(KeptArchiveTest, AttributesSetOnAnOpenFileAreTheOnesAsked)
{
    struct Case {
        const char* name;
        DWORD set;
        bool readOnlyAfter;
        bool hiddenAfter;
    };
    const Case cases[] = {
        {"none at all, as a file that was only read-only is left", 0, false, false},
        {"archive, as a read-only file with it is left", FILE_ATTRIBUTE_ARCHIVE, false, false},
        {"hidden", FILE_ATTRIBUTE_HIDDEN, false, true},
        {"read-only still", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, true, false},
    };
    const TempDir dir(L"attributes");
    const CString path = dir / L"480_001.7z.previous";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, "kept");
        ASSERT_TRUE(SetFileAttributesW(path, FILE_ATTRIBUTE_READONLY));
        {
            const UniqueFileHandle file(CreateFileW(path, kKeptArchiveAccess, 0, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(file);
            EXPECT_TRUE(SetAttributesOfOpenFile(file.Get(), c.set));
        }
        const DWORD after = GetFileAttributesW(path);
        EXPECT_EQ((after & FILE_ATTRIBUTE_READONLY) != 0, c.readOnlyAfter) << std::hex << after;
        EXPECT_EQ((after & FILE_ATTRIBUTE_HIDDEN) != 0, c.hiddenAfter) << std::hex << after;
        SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    }
}

namespace {

// A symbolic link as Windows has one, which Wine cannot show (it follows a Linux link whatever the
// flags): a file of its own, wherever it is renamed to, that every open without
// FILE_FLAG_OPEN_REPARSE_POINT follows to the file it points to. The stand-in holds a few bytes,
// which a link does not; that a link's own data is none is shown by ALinkIsNeverJudgedByItsData.
class EmulatedLink {
public:
    EmulatedLink(const CString& link, const CString& target)
        : m_target(target), m_opener([this](const CString& path, DWORD access, DWORD share, DWORD disposition,
                                             DWORD flags) {
              const bool followed = !(flags & FILE_FLAG_OPEN_REPARSE_POINT) && IsTheLink(path);
              return OpenWithCreateFile(followed ? ExtendedLengthPath(m_target) : path, access, share, disposition,
                                        flags);
          })
    {
        WriteBytes(link, kLinkBytes);
        m_id = IdOf(link);
    }
    static constexpr const char* kLinkBytes = "a link, as the job must see it";

private:
    static std::optional<std::pair<DWORD, uint64_t>> IdOf(const CString& path)
    {
        const UniqueFileHandle file(CreateFileW(path, FILE_READ_ATTRIBUTES, kSharesDelete, nullptr, OPEN_EXISTING,
                                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        BY_HANDLE_FILE_INFORMATION info = {};
        if (!file || !GetFileInformationByHandle(file.Get(), &info))
            return std::nullopt;
        return std::make_pair(info.dwVolumeSerialNumber,
                              (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    }
    bool IsTheLink(const CString& path) const { return m_id && IdOf(path) == m_id; }

    CString m_target;
    std::optional<std::pair<DWORD, uint64_t>> m_id;
    FileOpenerForTests m_opener;
};

} // namespace

// The job and the start work on the name, never on what a link there points to: the link is kept
// aside and comes back as the link it is, or goes once the job has succeeded, and the file that it
// points to, in a folder of its own, is never touched.
TEST(KeptArchiveTest, ALinkUnderTheNameIsKeptAsideAndComesBackAsTheLinkItIs)
{
    const std::string older = ResourceBytes(L"OLDER_ARCHIVE");
    const std::string complete = ResourceBytes(L"COMPLETE_ARCHIVE");
    enum class Ending { JobFails, JobSucceeds, ToolKilledAndStartedAgain };
    const TempDir dir(L"tool directory");
    const TempDir elsewhere(L"archives elsewhere");
    const CString output = dir / L"480_001.7z";
    const CString kept = KeptArchivePath(output);
    const CString target = elsewhere / L"480_001.7z";
    for (const Ending ending : {Ending::JobFails, Ending::JobSucceeds, Ending::ToolKilledAndStartedAgain}) {
        SCOPED_TRACE(static_cast<int>(ending));
        WriteBytes(target, older);
        if (ending == Ending::ToolKilledAndStartedAgain) {
            // What a job leaves when the tool is killed: the link kept aside, 7-Zip's unfinished
            // archive under the name.
            const EmulatedLink link(kept, target);
            WriteBytes(output, BegunSevenZipArchive());
            EXPECT_EQ(Utf8Lines(RecoverFromInterruptedJobs(dir.Path())),
                      (Lines{"[警告] 已删除上次未完成的压缩包: " + Utf8(output),
                             "[警告] 已恢复上次打包前的压缩包: " + Utf8(output)}));
        } else {
            const EmulatedLink link(output, target);
            KeptArchive job;
            ASSERT_EQ(job.Begin(output), KeptArchive::Began::Kept);
            EXPECT_EQ(ReadBytes(kept), EmulatedLink::kLinkBytes) << "the link itself is kept aside";
            WriteBytes(output, ending == Ending::JobSucceeds ? complete : BegunSevenZipArchive());
            job.Decide(ending == Ending::JobSucceeds);
        }
        EXPECT_EQ(ReadBytes(output), ending == Ending::JobSucceeds ? complete : EmulatedLink::kLinkBytes);
        EXPECT_FALSE(Exists(kept));
        EXPECT_EQ(ReadBytes(target), older) << "what the link points to stays where and as it was";
        EXPECT_EQ(FilesMatching(elsewhere / L"*"), Lines{"480_001.7z"});
        DeleteFileW(output);
    }
}

// A tool that dies mid-job leaves its older archive kept aside beside whatever the archiver had
// written; an earlier version of the tool hid it. All cases lie in one directory, as the tool
// finds them at its next start. Programs that hold a file and share delete do not stop it, as
// they do not stop a job; one that does not share delete, or another job at work on the name,
// leaves the files as they are, and every kept file that stays gets a line that says why.
TEST(InterruptedJobTest, TheKeptArchiveComesBackWhereOnlyWhatNobodyCouldUseStandsInItsWay)
{
    const std::string older = ResourceBytes(L"OLDER_ARCHIVE");
    const std::string complete = ResourceBytes(L"COMPLETE_ARCHIVE");
    ASSERT_FALSE(older.empty());
    ASSERT_NE(older, complete);
    const std::string begun = BegunSevenZipArchive();
    const char* removed = "[警告] 已删除上次未完成的压缩包: ";
    const char* restored = "[警告] 已恢复上次打包前的压缩包: ";
    // These name the kept file.
    const char* undecided = "[警告] 无法判断是否恢复打包前的压缩包，它保留在: ";
    const char* keptHeld = "[警告] 其他程序正在使用上次打包前的压缩包，暂时无法恢复，它保留在: ";
    const char* unfinishedHeld = "[警告] 其他程序正在使用上次未完成的压缩包，暂时无法恢复打包前的压缩包，它保留在: ";
    const char* anotherJob = "[信息] 另一个打包任务正在使用这个压缩包，旧压缩包暂存在: ";
    const std::vector<const char*> namingTheKept = {undecided, keptHeld, unfinishedHeld, anotherJob};
    const char* loneUnfinishedHeld = "[警告] 其他程序正在使用上次未完成的压缩包，暂时无法删除: ";
    struct Case {
        const wchar_t* appId;
        std::optional<std::string> underTheName;  // nullopt: nothing
        std::optional<DWORD> archiveHeldWith = {};
        std::optional<DWORD> keptHeldWith = {};
        bool nameTakenByAnotherJob = false;
        bool keptStays = false;
        std::vector<const char*> lines = {};
    };
    const Case cases[] = {
        {.appId = L"10", .underTheName = std::nullopt, .lines = {restored}},
        {.appId = L"20", .underTheName = begun, .lines = {removed, restored}},
        {.appId = L"30", .underTheName = "", .lines = {restored}},
        // The tool ended after the archiver had finished, before its job had decided: only the
        // operator can tell whether that archive is whole.
        {.appId = L"40", .underTheName = complete, .keptStays = true, .lines = {undecided}},
        {.appId = L"50", .underTheName = "7z-fake, no archive of 7-Zip's", .keptStays = true, .lines = {undecided}},
        {.appId = L"60", .underTheName = complete + "x", .keptStays = true, .lines = {undecided}},
        {.appId = L"70", .underTheName = begun, .archiveHeldWith = kSharesDelete, .lines = {removed, restored}},
        {.appId = L"71", .underTheName = begun, .archiveHeldWith = kSharesNoDelete, .keptStays = true,
         .lines = {unfinishedHeld, loneUnfinishedHeld}},
        {.appId = L"72", .underTheName = complete, .archiveHeldWith = kSharesNoDelete, .keptStays = true,
         .lines = {undecided}},
        // A scanner, a backup agent or a sync client at work on the kept file.
        {.appId = L"73", .underTheName = begun, .keptHeldWith = kSharesDelete, .lines = {removed, restored}},
        {.appId = L"74", .underTheName = std::nullopt, .keptHeldWith = kSharesNoDelete, .keptStays = true,
         .lines = {keptHeld}},
        // Another copy of the tool at work on the same archive.
        {.appId = L"80", .underTheName = begun, .archiveHeldWith = kSharesDelete, .keptHeldWith = kSharesNoDelete,
         .nameTakenByAnotherJob = true, .keptStays = true, .lines = {anotherJob}},
    };
    const TempDir dir(L"tool directory");
    const auto archivePath = [&](const wchar_t* appId) { return dir.Path() + L"\\" + appId + L"_001.7z"; };
    std::vector<std::string> expected;
    std::vector<UniqueFileHandle> held;
    std::vector<std::unique_ptr<ArchiveNameLock>> otherJobs;
    for (const Case& c : cases) {
        const CString archive = archivePath(c.appId);
        const CString kept = KeptArchivePath(archive);
        WriteBytes(kept, older);
        SetFileAttributesW(kept, FILE_ATTRIBUTE_HIDDEN);
        if (c.underTheName)
            WriteBytes(archive, *c.underTheName);
        if (c.archiveHeldWith)
            held.push_back(HoldOpen(archive, *c.archiveHeldWith));
        if (c.keptHeldWith)
            held.push_back(HoldOpen(kept, *c.keptHeldWith));
        if (c.nameTakenByAnotherJob)
            otherJobs.push_back(std::make_unique<ArchiveNameLock>(archive));
        for (const char* line : c.lines) {
            const bool ofTheKept = std::find(namingTheKept.begin(), namingTheKept.end(), line) != namingTheKept.end();
            expected.push_back(line + Utf8(ofTheKept ? kept : archive));
        }
    }
    for (const UniqueFileHandle& holder : held)
        ASSERT_TRUE(holder);
    // Unfinished with nothing kept: it goes, beside a program that shares delete; held without,
    // it stays with a line; one that another job writes is that job's.
    const CString lone = dir / L"90_001.7z";
    const CString loneHeld = dir / L"91_001.7z";
    const CString loneHeldUnshared = dir / L"92_001.7z";
    const CString loneOfAnotherJob = dir / L"93_001.7z";
    for (const CString& path : {lone, loneHeld, loneHeldUnshared, loneOfAnotherJob})
        WriteBytes(path, begun);
    // Empty with nothing kept: 7-Zip may have made it, or anybody; it stays.
    const CString loneEmpty = dir / L"97_001.7z";
    WriteBytes(loneEmpty, "");
    held.push_back(HoldOpen(loneHeld, kSharesDelete));
    held.push_back(HoldOpen(loneHeldUnshared, kSharesNoDelete));
    otherJobs.push_back(std::make_unique<ArchiveNameLock>(loneOfAnotherJob));
    expected.push_back(removed + Utf8(lone));
    expected.push_back(removed + Utf8(loneHeld));
    expected.push_back(loneUnfinishedHeld + Utf8(loneHeldUnshared));
    // What the tool's removals left to programs that have let go since goes without a line; one
    // that is still held, and files that only look like the tool's, stay.
    const CString aside = dir / L"90_001.7z.~0c3g5ab";
    const CString asideOfAnEarlierVersion = dir / L"91_001.7z.deleting";
    const CString asideHeld = dir / L"92_001.7z.~0000001";
    const std::vector<CString> notTheTools = {dir / L"93_001.7z.~000000w", dir / L"93_001.7z.~00001",
                                              dir / L"93_001.7z.bak",      dir / L"notes.txt.~0000001",
                                              dir / L"notes.txt.previous", dir / L"94_001.7z.lock"};
    for (const CString& path : {aside, asideOfAnEarlierVersion, asideHeld})
        WriteBytes(path, begun);
    for (const CString& path : notTheTools)
        WriteBytes(path, older);
    held.push_back(HoldOpen(asideHeld, kSharesDelete));
    // The lock of a job that the power took; one that another machine's job holds.
    const CString staleLock = dir / L"95_001.7z.lock";
    const CString heldLock = dir / L"96_001.7z.lock";
    WriteBytes(staleLock, "");
    WriteBytes(heldLock, "");
    held.push_back(HoldOpen(heldLock, 0));

    std::vector<std::string> lines;
    for (const CString& line : RecoverFromInterruptedJobs(dir.Path()))
        lines.push_back(Utf8(line));
    held.clear();
    otherJobs.clear();

    // The order of the lines is the directory's; what matters is that each file had its own.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    for (const Case& c : cases) {
        const CString archive = archivePath(c.appId);
        SCOPED_TRACE(Utf8(archive));
        EXPECT_EQ(Exists(archive), c.underTheName.has_value() || !c.keptStays);
        if (c.keptStays) {
            EXPECT_EQ(ReadBytes(KeptArchivePath(archive)), older);
            if (c.underTheName) {
                EXPECT_EQ(ReadBytes(archive), *c.underTheName) << "neither is touched";
            }
        } else {
            EXPECT_FALSE(Exists(KeptArchivePath(archive)));
            EXPECT_EQ(ReadBytes(archive), older);
            EXPECT_FALSE(GetFileAttributesW(archive) & FILE_ATTRIBUTE_HIDDEN) << "the operator can see it";
        }
        SetFileAttributesW(KeptArchivePath(archive), FILE_ATTRIBUTE_NORMAL);
    }
    EXPECT_FALSE(Exists(lone));
    EXPECT_FALSE(Exists(loneHeld));
    EXPECT_EQ(ReadBytes(loneHeldUnshared), begun);
    EXPECT_EQ(ReadBytes(loneOfAnotherJob), begun);
    EXPECT_TRUE(Exists(loneEmpty));
    EXPECT_FALSE(Exists(aside));
    EXPECT_FALSE(Exists(asideOfAnEarlierVersion));
    EXPECT_EQ(ReadBytes(asideHeld), begun);
    for (const CString& path : notTheTools)
        EXPECT_EQ(ReadBytes(path), older) << Utf8(path);
    EXPECT_FALSE(Exists(staleLock));
    EXPECT_TRUE(Exists(heldLock));
    EXPECT_EQ(AsideFilesOf(dir / L"70_001.7z"), Lines()) << "what was removed beside its holder is gone with it";
}

namespace {

// The start's listing with the attributes of a cloud client's files added to some of them, and
// the files that the tool opens, as a sync client sees them.
class OnlineOnlyFiles {
public:
    OnlineOnlyFiles(std::vector<CString> names, DWORD attributes)
        : m_names(std::move(names)), m_attributes(attributes), m_opener([this](const CString& path, DWORD access,
                                                                                 DWORD share, DWORD disposition,
                                                                                 DWORD flags) {
              m_opened.push_back(path);
              return OpenWithCreateFile(path, access, share, disposition, flags);
          })
    {
    }
    std::vector<ListedFile> operator()(const CString& directory, const CString& pattern) const
    {
        std::vector<ListedFile> files = ListDirectory(directory, pattern);
        for (ListedFile& file : files) {
            if (std::find(m_names.begin(), m_names.end(), file.name) != m_names.end())
                file.attributes |= m_attributes;
        }
        return files;
    }
    // Whether the tool opened a file whose path ends with the name.
    bool Opened(const CString& name) const
    {
        return std::any_of(m_opened.begin(), m_opened.end(),
                           [&](const CString& path) { return EndsWithIgnoringCase(path, L"\\" + name); });
    }

private:
    std::vector<CString> m_names;
    DWORD m_attributes;
    std::vector<CString> m_opened;
    FileOpenerForTests m_opener;
};

} // namespace

// A file that a cloud client keeps only online is no archive that 7-Zip began here, and reading
// it would download it whole before the dialog shows. Wine keeps none of these attributes, so the
// listing hands them to the start: such files stay as they are, never opened.
TEST(InterruptedJobTest, FilesThatAreOnlyOnlineAreNotLookedAt)
{
    const std::string older = ResourceBytes(L"OLDER_ARCHIVE");
    const std::string begun = BegunSevenZipArchive();
    struct Case {
        DWORD attributes;
        bool onTheDisk;
    };
    const Case cases[] = {
        {FILE_ATTRIBUTE_NORMAL, true},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, true},
        {FILE_ATTRIBUTE_ARCHIVE | 0x00080000 /* pinned: kept on the disk */, true},
        {FILE_ATTRIBUTE_OFFLINE, false},
        {FILE_ATTRIBUTE_ARCHIVE | 0x00040000 /* recall on open */, false},
        {FILE_ATTRIBUTE_ARCHIVE | 0x00400000 /* recall on data access */, false},
    };
    const TempDir dir(L"tool directory");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.attributes);
        // A kept archive with an unfinished one under its name, an unfinished one alone, what a
        // removal left, a job's lock.
        WriteBytes(dir / L"10_001.7z.previous", older);
        WriteBytes(dir / L"10_001.7z", begun);
        WriteBytes(dir / L"20_001.7z", begun);
        WriteBytes(dir / L"30_001.7z.~0000001", begun);
        WriteBytes(dir / L"40_001.7z.lock", "");
        const std::vector<CString> names = {L"10_001.7z.previous", L"10_001.7z", L"20_001.7z",
                                            L"30_001.7z.~0000001", L"40_001.7z.lock"};
        std::vector<CString> lines;
        {
            const OnlineOnlyFiles listing(names, c.attributes);
            lines = RecoverFromInterruptedJobs(dir.Path(), std::ref(listing));
            for (const CString& name : names)
                EXPECT_EQ(listing.Opened(name), c.onTheDisk) << Utf8(name);
        }
        if (c.onTheDisk) {
            EXPECT_EQ(Utf8Lines(lines), (Lines{"[警告] 已删除上次未完成的压缩包: " + Utf8(dir / L"10_001.7z"),
                                               "[警告] 已恢复上次打包前的压缩包: " + Utf8(dir / L"10_001.7z"),
                                               "[警告] 已删除上次未完成的压缩包: " + Utf8(dir / L"20_001.7z")}));
            EXPECT_EQ(ReadBytes(dir / L"10_001.7z"), older);
            EXPECT_FALSE(Exists(dir / L"10_001.7z.previous"));
            EXPECT_FALSE(Exists(dir / L"20_001.7z"));
            EXPECT_FALSE(Exists(dir / L"30_001.7z.~0000001"));
            EXPECT_FALSE(Exists(dir / L"40_001.7z.lock"));
        } else {
            EXPECT_EQ(Utf8Lines(lines), Lines());
            EXPECT_EQ(ReadBytes(dir / L"10_001.7z.previous"), older);
            EXPECT_EQ(ReadBytes(dir / L"10_001.7z"), begun);
            EXPECT_EQ(ReadBytes(dir / L"20_001.7z"), begun);
            EXPECT_EQ(ReadBytes(dir / L"30_001.7z.~0000001"), begun);
            EXPECT_TRUE(Exists(dir / L"40_001.7z.lock"));
        }
        RemoveTree(dir.Path());
        MakeDirectories(dir.Path());
    }
}
