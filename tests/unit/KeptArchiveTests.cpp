#include "InterruptedJobs.h"
#include "KeptArchive.h"
#include "OpenFiles.h"

#include "TestSupport.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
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
// for the new archive is made up; everything else is the file system's.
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
        {"held by a program that shares delete, no room", Under::Older, 0, kSharesDelete, Began::DeletedForRoom},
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
        EXPECT_FALSE(Exists(output + kLeavingSuffix)) << "nothing is left on its way out";
        SetFileAttributesW(output, FILE_ATTRIBUTE_NORMAL);
        RemoveTree(output);
    }
}

// How the job ends, against whatever holds the job's output meanwhile, as a scanner may at just
// that moment. The older archive is never gone before the job has succeeded, and a kept file is
// removed through its own handle, read-only or not.
TEST(KeptArchiveTest, DecidesWhatStandsUnderTheNameWhateverHoldsTheJobsOutput)
{
    const std::string older = ResourceBytes(L"OLDER_ARCHIVE");
    const std::string complete = ResourceBytes(L"COMPLETE_ARCHIVE");
    using Fate = KeptArchive::Fate;
    struct Case {
        const char* name;
        bool olderKept;
        bool readOnly;
        bool succeeded;
        std::optional<DWORD> outputHeldWith;
        DWORD heldForMs;  // from the decision on; 0: throughout
        Fate fate;
        std::optional<std::string> outputAfter;  // nullopt: nothing
        bool keptStays;
    };
    const Case cases[] = {
        {"success", true, false, true, std::nullopt, 0, Fate::Succeeded, complete, false},
        {"success over a read-only older archive", true, true, true, std::nullopt, 0, Fate::Succeeded, complete, false},
        {"success, nothing kept", false, false, true, std::nullopt, 0, Fate::Succeeded, complete, false},
        {"failure", true, false, false, std::nullopt, 0, Fate::Restored, older, false},
        {"failure, the output held by a program that shares delete", true, false, false, kSharesDelete, 0,
         Fate::Restored, older, false},
        {"failure, the output held for a second without delete shared", true, false, false, kSharesNoDelete, 1000,
         Fate::Restored, older, false},
        {"failure, the output held throughout without delete shared", true, false, false, kSharesNoDelete, 0,
         Fate::LeftAside, complete, true},
        {"failure, nothing kept", false, false, false, std::nullopt, 0, Fate::OutputRemoved, std::nullopt, false},
        {"failure, nothing kept, the output held by a program that shares delete", false, false, false, kSharesDelete,
         0, Fate::OutputRemoved, std::nullopt, false},
        {"failure, nothing kept, the output held for a second without delete shared", false, false, false,
         kSharesNoDelete, 1000, Fate::OutputRemoved, std::nullopt, false},
        {"failure, nothing kept, the output held throughout without delete shared", false, false, false,
         kSharesNoDelete, 0, Fate::OutputStays, complete, false},
    };
    const TempDir dir(L"tool directory");
    const CString output = dir / L"480_001.7z";
    const CString kept = KeptArchivePath(output);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.olderKept) {
            WriteBytes(output, older);
            if (c.readOnly)
                SetFileAttributesW(output, FILE_ATTRIBUTE_READONLY);
        }
        KeptArchive job;
        ASSERT_EQ(job.Begin(output), c.olderKept ? KeptArchive::Began::Kept : KeptArchive::Began::NothingThere);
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
        holder.Reset();
        EXPECT_EQ(Exists(output), c.outputAfter.has_value());
        if (c.outputAfter) {
            EXPECT_EQ(ReadBytes(output), *c.outputAfter);
        }
        EXPECT_EQ(Exists(kept), c.keptStays);
        if (c.keptStays) {
            EXPECT_EQ(ReadBytes(kept), older);
        }
        EXPECT_FALSE(Exists(output + kLeavingSuffix)) << "nothing is left on its way out";
        SetFileAttributesW(output, FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(output);
        DeleteFileW(kept);
    }
}

// A tool that dies mid-job leaves its older archive kept aside beside whatever the archiver had
// written; an earlier version of the tool hid it. All cases lie in one directory, as the tool
// finds them at its next start.
TEST(InterruptedJobTest, TheKeptArchiveComesBackWhereOnlyWhatNobodyCouldUseStandsInItsWay)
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
        bool keptStays;
        std::vector<const char*> lines;
    };
    const char* removed = "[警告] 已删除上次未完成的压缩包: ";
    const char* restored = "[警告] 已恢复上次打包前的压缩包: ";
    const char* undecided = "[警告] 无法判断是否恢复打包前的压缩包，它保留在: ";
    const Case cases[] = {
        {L"10", std::nullopt, false, false, false, {restored}},
        {L"20", begun, false, false, false, {removed, restored}},
        {L"30", "", false, false, false, {restored}},
        // The tool ended after the archiver had finished, before its job had decided: only the
        // operator can tell whether that archive is whole.
        {L"40", complete, false, false, true, {undecided}},
        {L"50", "7z-fake, no archive of 7-Zip's", false, false, true, {undecided}},
        {L"60", complete + "x", false, false, true, {undecided}},
        {L"70", begun, true, false, true, {undecided}},
        // Another copy of the tool at work on the same archive.
        {L"80", begun, true, true, true, {}},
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
    // No kept archive of the tool's, whatever its name ends with.
    const CString notes = dir / L"notes.txt.previous";
    WriteBytes(notes, older);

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
        EXPECT_TRUE(Exists(archive));
        if (c.keptStays) {
            EXPECT_EQ(ReadBytes(KeptArchivePath(archive)), older);
            EXPECT_EQ(ReadBytes(archive), *c.underTheName) << "neither is touched";
        } else {
            EXPECT_FALSE(Exists(KeptArchivePath(archive)));
            EXPECT_EQ(ReadBytes(archive), older);
            EXPECT_FALSE(GetFileAttributesW(archive) & FILE_ATTRIBUTE_HIDDEN) << "the operator can see it";
        }
    }
    EXPECT_FALSE(Exists(lone));
    EXPECT_EQ(ReadBytes(loneHeld), begun);
    EXPECT_EQ(ReadBytes(notes), older);
}

// A file that a cloud client keeps only online is no archive that 7-Zip began here, and reading
// it would download it whole before the dialog shows. Wine keeps none of these attributes, so
// the start's test of them is checked here alone.
TEST(InterruptedJobTest, FilesThatAreOnlyOnlineAreNotLookedAt)
{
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
    for (const Case& c : cases)
        EXPECT_EQ(IsOnTheDisk(c.attributes), c.onTheDisk) << std::hex << c.attributes;
}
