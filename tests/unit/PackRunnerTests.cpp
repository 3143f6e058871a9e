#include "PackRunner.h"

#include "ArchiveNameLock.h"
#include "FakeRestartManager.h"
#include "InterruptedJobs.h"
#include "KeptArchive.h"
#include "Locations.h"
#include "RunningArchiver.h"
#include "TestSupport.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace testing_support;

namespace {

const char kMissingArchiver[] = "[错误] 未找到 7z.exe，请将 7z.exe 放在 qubrix.exe 同目录或 tools 子目录。";
// Spelled out here and not taken from the code under test, so a switch that is changed, dropped or
// moved there fails the comparison.
const char kSwitches[] = "a -t7z -mx=9 -m0=LZMA2 -md=64m -mfb=64 -ms=16g -mmt=on -bb1 -bsp1";

// The closing * is relative: it matches the contents of the game directory because the archiver is
// started with that directory as its working directory.
std::string ExpectedCommandLine(const CString& archiver, const CString& output)
{
    return Utf8(QuoteArg(archiver)).append(" ").append(kSwitches).append(" ").append(Utf8(QuoteArg(output))).append(" *");
}

struct JobOutcome {
    bool success = false;
    // No job in these tests ends with 12345, so finding it after a run means that the exit code
    // was never set.
    int32_t exitCode = 12345;
    Lines lines;
};

// Gives each test a small game directory and an output path of its own, and fails the test if the
// job changed anything in the game directory. SetUp installs no archiver, so a test that needs one
// has to put it in place before calling Run.
class PackRunnerTest : public testing::Test {
protected:
    void SetUp() override
    {
        WriteBytes(m_game / L"game.exe", "MZ game");
        MakeDirectories(m_game / L"data");
        WriteBytes(m_game / L"data\\level 1.pak", std::string(1000, 'p'));
        // Taken once the files are written. A test that adds files of its own has to take it
        // again, or TearDown reports them as a change made by the job.
        m_gameBefore = SnapshotTree(m_game.Path());
    }
    void TearDown() override
    {
        RemoveTree(m_output);
        // An archiver left in either place would be found by the next test, and the one for a
        // missing archiver relies on there being none.
        RemoveTree(GetToolDirectory() + L"\\7z.exe");
        RemoveTree(GetToolDirectory() + L"\\tools");
        RemoveTree(GetToolDirectory() + L"\\fake7z.script");
        RemoveTree(GetToolDirectory() + L"\\released");
        if (SnapshotTree(m_game.Path()) != m_gameBefore)
            ADD_FAILURE() << "the game directory was changed";
    }

    JobOutcome Run(const CString& sourceDir, LineSink extraSink = nullptr)
    {
        JobOutcome outcome;
        outcome.success = RunPackJob(
            sourceDir, m_output,
            [&](const CString& line) {
                // Recorded before extraSink runs, so the line is kept even when extraSink blocks
                // or acts on the archiver.
                outcome.lines.push_back(Utf8(line));
                if (extraSink)
                    extraSink(line);
            },
            outcome.exitCode);
        return outcome;
    }
    JobOutcome Run() { return Run(m_game.Path()); }

    // The four lines a job reports just before it starts the archiver. FindArchiver is asked at
    // the time of the call, so the archiver must be installed by then and must be the same one
    // that the job used.
    Lines StartLines() const
    {
        const CString archiver = FindArchiver();
        return {"[信息] 开始打包...",
                "[命令] " + ExpectedCommandLine(archiver, m_output),
                "[源目录] " + Utf8(m_game.Path()), "[输出] " + Utf8(m_output)};
    }
    std::string StaleArchiveLine() const { return "[信息] 输出文件已存在，正在删除: " + Utf8(m_output); }
    std::string KeptLine() const { return "[信息] 新压缩包完整之前，旧压缩包暂存在: " + Utf8(m_output) + ".previous"; }

    TempDir m_game{L"game 游戏"};
    TreeSnapshot m_gameBefore;
    const CString m_output = MakeOutputPath(L"480");
};

// A process handle becomes signalled when the process ends, so a wait of zero that times out means
// it is still running. A process that cannot be opened counts as not running.
bool IsRunning(DWORD processId)
{
    const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    return process && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

// The fake archiver's "flood N WIDTH" lines, run together: a line that a read splits arrives in pieces.
std::string FloodText(unsigned long count, size_t width)
{
    std::string text;
    char number[32];
    for (unsigned long i = 1; i <= count; ++i) {
        std::snprintf(number, sizeof(number), "line %07lu ", i);
        std::string line(number);
        line.resize(std::max(width, line.size()), 'x');
        text += line;
    }
    return text;
}

} // namespace

// An empty argument still becomes a pair of quotes; without them it would vanish from the command
// line and shift the arguments behind it.
TEST(QuoteArgTest, WrapsInQuotesWithoutEscaping)
{
    EXPECT_EQ(QuoteArg(L"C:\\a b\\7z.exe"), CString(L"\"C:\\a b\\7z.exe\""));
    EXPECT_EQ(QuoteArg(L""), CString(L"\"\""));
}

TEST(ArchiverCommandLine, IsExactAndSplitsIntoTheIntendedArguments)
{
    const CString archiver = L"C:\\Program Files\\工具 dir\\tools\\7z.exe";
    const CString output = L"C:\\Program Files\\工具 dir\\My Game_001.7z";
    const CString commandLine = BuildArchiverCommandLine(archiver, output);
    EXPECT_EQ(Utf8(commandLine),
              Utf8(L"\"" + archiver + L"\" a -t7z -mx=9 -m0=LZMA2 -md=64m -mfb=64 -ms=16g -mmt=on -bb1 -bsp1 \"" + output + L"\" *"));

    int count = 0;
    // Splits the line by the usual Windows rules, as a started program would see it: 13 arguments,
    // with the spaces in both paths kept inside one argument each.
    wchar_t** argv = CommandLineToArgvW(commandLine, &count);
    ASSERT_NE(argv, nullptr);
    Lines args;
    for (int i = 0; i < count; ++i)
        args.push_back(Utf8(argv[i]));
    // The array and its strings are one block from the system, released by LocalFree; the
    // arguments were copied into args before that.
    LocalFree(argv);
    EXPECT_EQ(args, (Lines{Utf8(archiver), "a", "-t7z", "-mx=9", "-m0=LZMA2", "-md=64m", "-mfb=64", "-ms=16g",
                           "-mmt=on", "-bb1", "-bsp1", Utf8(output), "*"}));
}

TEST_F(PackRunnerTest, MissingArchiverIsReportedBeforeAnythingElseIsExamined)
{
    // The source directory is missing as well and an older archive is present, so a job that
    // looked at either before the archiver would report another line or touch the file.
    WriteBytes(m_output, "old archive");
    const JobOutcome outcome = Run(m_game / L"no such dir");
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.exitCode, -1);
    EXPECT_EQ(outcome.lines, Lines{kMissingArchiver});
    EXPECT_EQ(ReadBytes(m_output), "old archive");
}

TEST_F(PackRunnerTest, FailuresBeforeTheArchiverRuns)
{
    InstallFakeArchiver(GetToolDirectory(), "archive7z\nexit 0\n");
    WriteBytes(m_game / L"readme.txt", "a file, not a directory");
    m_gameBefore = SnapshotTree(m_game.Path());

    struct Case {
        const char* name;
        CString sourceDir;
        bool outputIsDirectory;
        Lines lines;
    };
    const Case cases[] = {
        {"source missing", m_game / L"missing", false, {"[错误] 游戏包路径不存在。"}},
        {"source is a file", m_game / L"readme.txt", false, {"[错误] 游戏包路径不是有效目录。"}},
        {"output cannot be deleted", m_game.Path(), true,
         {StaleArchiveLine(), "[错误] 无法删除已存在的输出文件。", "[信息] 文件: " + Utf8(m_output)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.outputIsDirectory)
            MakeDirectories(m_output);
        const JobOutcome outcome = Run(c.sourceDir);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.exitCode, -1);
        EXPECT_EQ(outcome.lines, c.lines);
        RemoveTree(m_output);
    }
}

TEST_F(PackRunnerTest, ArchiverThatCannotStartBringsTheOlderArchiveBack)
{
    // A directory named 7z.exe is enough for FindArchiver but cannot be run, so the job gets past
    // the search and fails only at the start of the process.
    MakeDirectories(GetToolDirectory() + L"\\7z.exe");
    WriteBytes(m_output, "old archive");
    const JobOutcome outcome = Run();
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(outcome.exitCode, -1);
    // By the time the start fails the older archive has been moved to the .previous name, so the
    // job has to move it back and say so as its last line.
    EXPECT_EQ(outcome.lines, Concat(Concat({StaleArchiveLine(), KeptLine()}, StartLines()),
                                    {"[错误] 启动 7z.exe 失败。", "[信息] 已恢复打包前的压缩包: " + Utf8(m_output)}));
    EXPECT_EQ(ReadBytes(m_output), "old archive");
    EXPECT_FALSE(Exists(m_output + L".previous"));
}

// The tool closes for good, so the job runs in a process of its own.
TEST_F(PackRunnerTest, AJobOfAToolThatIsClosingRunsNoArchiverAndLeavesTheOldArchive)
{
    InstallFakeArchiver(GetToolDirectory(), "archive7z\n");
    WriteBytes(m_output, "old archive");
    EXPECT_EXIT(
        {
            EndRunningArchiver();
            const JobOutcome outcome = Run();
            const bool leftAlone = outcome.lines == Lines{"[错误] 启动 7z.exe 失败。"} && outcome.exitCode == -1 &&
                                   ReadBytes(m_output) == "old archive";
            std::exit(leftAlone ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Exit code 0 counts only with a whole 7z archive under the name, as a process ended from outside
// can give 0 too; anything else fails as any failed job does: the older archive comes back, or
// the job's own output goes.
TEST_F(PackRunnerTest, ExitCodeAndArchiveDecideTheOutcome)
{
    const std::string removed = "[信息] 打包未成功，已删除本次生成的压缩包: " + Utf8(m_output);
    const std::string restored = "[信息] 已恢复打包前的压缩包: " + Utf8(m_output);
    const std::string incomplete = "[错误] 7z 报告成功，但压缩包不完整。";
    const std::string older = ResourceBytes(L"OLDER_ARCHIVE");
    struct Case {
        std::string script;
        int32_t exitCode;
        std::string closingLine;  // "[成功] 打包完成。" for a success
        bool leavesOutput;        // what the job must take away again when it fails
    };
    const Case cases[] = {
        {"archive7z\nexit 0", 0, "[成功] 打包完成。", true},
        {"exit 0", 0, "[错误] 打包完成但未找到输出文件。", false},
        {"openarchive\nexit 0", 0, incomplete, true},
        {"archive7zcut 10\nexit 0", 0, incomplete, true},
        {"archive7zflip 1\nexit 0", 0, incomplete, true},
        {"archive\nexit 0", 0, incomplete, true},
        // 7-Zip's warnings: its archive lacks what it could not read.
        {"archive7z\nexit 1", 1, "[错误] 7z 退出码: 1", true},
        {"exit 2", 2, "[错误] 7z 退出码: 2", false},
        {"openarchive\nexit 2", 2, "[错误] 7z 退出码: 2", true},
        {"exit 255", 255, "[错误] 7z 退出码: 255", false},
        {"exit 0xC0000005", static_cast<int32_t>(0xC0000005), "[错误] 7z 退出码: 3221225477", false},
    };
    for (const bool withOlder : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.script + (withOlder ? ", an older archive there" : ""));
            const bool success = c.closingLine == "[成功] 打包完成。";
            InstallFakeArchiver(GetToolDirectory() + L"\\tools", c.script + "\n");
            if (withOlder)
                WriteBytes(m_output, older);
            const JobOutcome outcome = Run();
            EXPECT_EQ(outcome.success, success);
            EXPECT_EQ(outcome.exitCode, c.exitCode);
            Lines ending = {c.closingLine};
            if (!success && withOlder)
                ending.push_back(restored);
            else if (!success && c.leavesOutput)
                ending.push_back(removed);
            EXPECT_EQ(outcome.lines, Concat(Concat(withOlder ? Lines{StaleArchiveLine(), KeptLine()} : Lines{},
                                                   StartLines()),
                                            ending));
            if (success) {
                EXPECT_EQ(ReadBytes(m_output), ResourceBytes(L"COMPLETE_ARCHIVE"));
            } else if (withOlder) {
                EXPECT_EQ(ReadBytes(m_output), older) << "the older archive comes back";
            } else {
                EXPECT_FALSE(Exists(m_output)) << "only a job that succeeded leaves an archive";
            }
            EXPECT_FALSE(Exists(KeptArchivePath(m_output)));
            RemoveTree(m_output);

            int32_t silentExitCode = 12345;
            EXPECT_EQ(RunPackJob(m_game.Path(), m_output, LineSink(), silentExitCode), success) << "empty sink";
            EXPECT_EQ(silentExitCode, c.exitCode) << "empty sink";
            RemoveTree(m_output);
        }
    }
}

namespace {

// A Global\ kernel object of the name's that this session may not open, as another session's is.
UniqueHandle ObjectOfAnotherSession(const CString& name)
{
    PSECURITY_DESCRIPTOR noAccess = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1, &noAccess, nullptr))
        return UniqueHandle();
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), noAccess, FALSE};
    UniqueHandle object(CreateMutexW(&attributes, FALSE, name));
    LocalFree(noAccess);
    return object;
}

CString UpperCase(const CString& text)
{
    CString upper = text;
    const int length = upper.GetLength();
    CharUpperBuffW(upper.GetBuffer(length), static_cast<DWORD>(length));
    upper.ReleaseBuffer(length);
    return upper;
}

} // namespace

// One job at a time owns an archive's name, from its first step to its decision, whichever copy
// of the tool runs it, in whichever session, on whichever machine that shares the folder: any
// other is refused before it touches anything, and runs no archiver. The name is the file
// system's, letter case ignored. A lock that a job left when the power went is the tool's to take.
TEST_F(PackRunnerTest, OneJobAtATimeOwnsTheArchivesName)
{
    const CString pid = GetToolDirectory() + L"\\archiver.pid";
    const CString released = GetToolDirectory() + L"\\released";
    const CString lock = m_output + L".lock";
    const std::string older = ResourceBytes(L"OLDER_ARCHIVE");
    const std::string refused = "[错误] 另一个打包任务正在使用这个压缩包: ";
    enum class Holder {
        AnotherJobOfThisTool,
        AnotherCopysObject,
        AnotherSessionsObject,
        AnotherMachinesLockFile,
        LockFileLeftByAPowerCut,
        FileOfThatNameThatIsNotTheTools,
    };
    struct Case {
        const char* name;
        Holder holder;
        bool refused;
    };
    const Case cases[] = {
        {"another job of this tool, the name in upper case", Holder::AnotherJobOfThisTool, true},
        {"another copy's object, the name in upper case", Holder::AnotherCopysObject, true},
        {"another session's object, which this one may not open", Holder::AnotherSessionsObject, true},
        {"another machine's lock on the shared folder", Holder::AnotherMachinesLockFile, true},
        {"a lock left by a job that the power took", Holder::LockFileLeftByAPowerCut, false},
        {"a file of that name that is not the tool's", Holder::FileOfThatNameThatIsNotTheTools, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(pid);
        DeleteFileW(released);
        WriteBytes(m_output, older);
        std::thread otherJob;
        Lines otherJobsLines;
        UniqueHandle working(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        UniqueHandle object;
        UniqueFileHandle lockFile;
        switch (c.holder) {
        case Holder::AnotherJobOfThisTool: {
            InstallFakeArchiver(GetToolDirectory(), "out working\\n\nwaitfile " + Utf8(released) + "\narchive7z\n");
            otherJob = std::thread([&] {
                int32_t exitCode = 0;
                RunPackJob(m_game.Path(), UpperCase(m_output), [&](const CString& line) {
                    otherJobsLines.push_back(Utf8(line));
                    if (line == L"working")
                        SetEvent(working.Get());
                }, exitCode);
                SetEvent(working.Get());
            });
            WaitForSingleObject(working.Get(), 20000);
            break;
        }
        case Holder::AnotherCopysObject:
            object.Reset(CreateMutexW(nullptr, FALSE, ArchiveNameLockObjectName(UpperCase(m_output))));
            ASSERT_TRUE(object);
            break;
        case Holder::AnotherSessionsObject:
            object = ObjectOfAnotherSession(ArchiveNameLockObjectName(m_output));
            ASSERT_TRUE(object);
            ASSERT_EQ(CreateMutexW(nullptr, FALSE, ArchiveNameLockObjectName(m_output)), nullptr) << "refused to us";
            break;
        case Holder::AnotherMachinesLockFile:
            lockFile.Reset(CreateFileW(lock, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
            ASSERT_TRUE(lockFile);
            break;
        case Holder::LockFileLeftByAPowerCut:
            WriteBytes(lock, "");
            break;
        case Holder::FileOfThatNameThatIsNotTheTools:
            WriteBytes(lock, "the operator's notes");
            break;
        }
        if (c.holder != Holder::AnotherJobOfThisTool)
            InstallFakeArchiver(GetToolDirectory(), "pid " + Utf8(pid) + "\narchive7z\n");
        // The other job's older archive is kept aside, and its archiver has written nothing yet.
        const auto underTheName = [&] { return Exists(m_output) ? ReadBytes(m_output) : "(nothing)"; };
        const std::string before = underTheName();

        const JobOutcome outcome = Run();
        if (c.refused) {
            EXPECT_FALSE(outcome.success);
            EXPECT_EQ(outcome.exitCode, -1);
            EXPECT_EQ(outcome.lines, Lines{refused + Utf8(m_output)});
            EXPECT_FALSE(Exists(pid)) << "no archiver ran";
            EXPECT_EQ(underTheName(), before) << "nothing touched";
        } else {
            EXPECT_TRUE(outcome.success);
            EXPECT_EQ(outcome.lines.back(), "[成功] 打包完成。");
        }
        if (otherJob.joinable()) {
            WriteBytes(released, "go");
            otherJob.join();
            EXPECT_EQ(otherJobsLines.back(), "[成功] 打包完成。") << testing::PrintToString(otherJobsLines);
            EXPECT_EQ(ReadBytes(m_output), ResourceBytes(L"COMPLETE_ARCHIVE")) << "the other job packed";
            EXPECT_FALSE(Exists(KeptArchivePath(m_output)));
        }
        object.Reset();
        lockFile.Reset();
        const bool lockOfAnother =
            c.holder == Holder::AnotherMachinesLockFile || c.holder == Holder::FileOfThatNameThatIsNotTheTools;
        EXPECT_EQ(Exists(lock), lockOfAnother) << "the job's lock goes with the job";
        if (c.holder == Holder::FileOfThatNameThatIsNotTheTools) {
            EXPECT_EQ(ReadBytes(lock), "the operator's notes");
        }
        DeleteFileW(lock);
        RemoveTree(m_output);
    }
    DeleteFileW(pid);
}

// A kept archive that an earlier job could not bring back is never replaced: the job says what
// to do with it and runs no archiver. One that another job keeps aside is that job's.
TEST_F(PackRunnerTest, AKeptArchiveThatCannotComeBackStopsTheJob)
{
    const CString pid = GetToolDirectory() + L"\\archiver.pid";
    const CString kept = KeptArchivePath(m_output);
    const std::string older = ResourceBytes(L"OLDER_ARCHIVE");
    const std::string complete = ResourceBytes(L"COMPLETE_ARCHIVE");
    const Lines notRestored = {"[错误] 上次打包前的压缩包还没有恢复，请先处理它: " + Utf8(kept),
                               "[信息] 请检查该文件：若它是需要的旧压缩包，把它改回 480_001.7z；否则删除它，然后再打包。"};
    struct Case {
        const char* name;
        std::optional<std::string> underTheName;
        std::optional<DWORD> keptHeldWith;
        bool nameTakenByAnotherJob;
        Lines lines;
    };
    const Case cases[] = {
        {"a finished archive under the name", complete, std::nullopt, false, notRestored},
        {"the kept archive held by a program that does not share delete", std::nullopt,
         FILE_SHARE_READ | FILE_SHARE_WRITE, false, notRestored},
        {"the kept archive held by another copy of the tool at work on the name", BegunSevenZipArchive(), 0, true,
         {"[错误] 另一个打包任务正在使用这个压缩包: " + Utf8(m_output)}},
    };
    InstallFakeArchiver(GetToolDirectory(), "pid " + Utf8(pid) + "\narchive7z\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(pid);
        WriteBytes(kept, older);
        if (c.underTheName)
            WriteBytes(m_output, *c.underTheName);
        std::optional<ArchiveNameLock> anotherJob;
        if (c.nameTakenByAnotherJob)
            anotherJob.emplace(m_output);
        UniqueFileHandle holder;
        if (c.keptHeldWith) {
            holder.Reset(CreateFileW(kept, GENERIC_READ, *c.keptHeldWith, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(holder);
        }
        const JobOutcome outcome = Run();
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.exitCode, -1);
        EXPECT_EQ(outcome.lines, c.lines);
        EXPECT_FALSE(Exists(pid)) << "no archiver ran";
        holder.Reset();
        anotherJob.reset();
        EXPECT_EQ(ReadBytes(kept), older);
        EXPECT_EQ(Exists(m_output), c.underTheName.has_value());
        if (c.underTheName) {
            EXPECT_EQ(ReadBytes(m_output), *c.underTheName);
        }
        DeleteFileW(kept);
        DeleteFileW(m_output);
    }
    DeleteFileW(pid);
}

// 7-Zip's list of the files that it could not read, after the lines that say what became of the
// archives, once 7-Zip has failed; the pane shows 7-Zip's own lines as they came.
TEST_F(PackRunnerTest, FilesThatSevenZipCouldNotReadAreNamedAfterTheLinesOnTheArchives)
{
    const std::string list = "out WARNINGS for files:\\r\\n\\r\\ndata\\\\level 1.pak : 共享冲突。\\r\\n----------------\\r\\n\n";
    const Lines listed = {"WARNINGS for files:", "", "data\\level 1.pak : 共享冲突。", "----------------"};
    const Lines named = {"[错误] 7-Zip 无法读取 1 个游戏文件，压缩包缺少这些文件:",
                         "[错误]   " + Utf8(m_game.Path()) + "\\data\\level 1.pak (共享冲突。)"};
    const std::string restored = "[信息] 已恢复打包前的压缩包: " + Utf8(m_output);
    const std::string removed = "[信息] 打包未成功，已删除本次生成的压缩包: " + Utf8(m_output);
    struct Case {
        std::string script;
        bool older;
        Lines ending;
    };
    const Case cases[] = {
        {list + "archive7z\nexit 1\n", true, Concat({"[错误] 7z 退出码: 1", restored}, named)},
        {list + "archive7z\nexit 1\n", false, Concat({"[错误] 7z 退出码: 1", removed}, named)},
        {list + "exit 2\n", false, Concat({"[错误] 7z 退出码: 2"}, named)},
        {list + "archive7z\n", false, {"[成功] 打包完成。"}},
        {"archive7z\nexit 1\n", false, {"[错误] 7z 退出码: 1", removed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        InstallFakeArchiver(GetToolDirectory(), c.script);
        if (c.older)
            WriteBytes(m_output, ResourceBytes(L"OLDER_ARCHIVE"));
        const Lines start = c.older ? Concat({StaleArchiveLine(), KeptLine()}, StartLines()) : StartLines();
        const bool listPrinted = c.script.rfind("out ", 0) == 0;
        EXPECT_EQ(Run().lines, Concat(Concat(start, listPrinted ? listed : Lines()), c.ending));
        RemoveTree(m_output);
    }
}

// Where the Restart Manager names the programs that hold a file in the job's way, their line comes
// right after the line that names the file; a file that no line names gets one first.
TEST_F(PackRunnerTest, ProgramsThatHoldAFileInTheJobsWayAreNamedRightAfterTheLineThatNamesIt)
{
    const CString kept = m_output + L".previous";
    const CString gameFile = m_game / L"data\\level 1.pak";
    FakeRestartManager manager;
    manager.State().holders[m_output.GetString()] = {{4321, L"照片"}};
    manager.State().holders[kept.GetString()] = {{9, L"qubrix"}};
    manager.State().holders[gameFile.GetString()] = {{12, L"游戏服务器"}};
    const FakeRestartManagerInPlace inPlace(manager);
    const std::string outputHolders = "[信息] 正在使用该文件的程序: 照片 (进程 4321)";
    const std::string keptHolders = "[信息] 正在使用该文件的程序: qubrix (进程 9)";
    const std::string outputNamed = "[信息] 文件: " + Utf8(m_output);
    const std::string keptNamed = "[信息] 文件: " + Utf8(kept);
    InstallFakeArchiver(GetToolDirectory(), "archive7z\n");

    // Under the archive's name a folder, which the job cannot take away.
    MakeDirectories(m_output);
    EXPECT_EQ(Run().lines, (Lines{StaleArchiveLine(), "[错误] 无法删除已存在的输出文件。", outputNamed, outputHolders}));
    RemoveTree(m_output);

    // A kept archive that an earlier job left, and under the name a file that only its owner can judge.
    WriteBytes(kept, ResourceBytes(L"OLDER_ARCHIVE"));
    WriteBytes(m_output, "no archive");
    EXPECT_EQ(Run().lines, (Lines{"[错误] 上次打包前的压缩包还没有恢复，请先处理它: " + Utf8(kept),
                                  "[信息] 请检查该文件：若它是需要的旧压缩包，把它改回 480_001.7z；否则删除它，然后再打包。",
                                  keptHolders, outputNamed, outputHolders}));
    const TempDir toolDir(L"another tool");
    const CString otherKept = toolDir / L"480_001.7z.previous";
    WriteBytes(otherKept, ResourceBytes(L"OLDER_ARCHIVE"));
    WriteBytes(toolDir / L"480_001.7z", "no archive");
    manager.State().holders[(toolDir / L"480_001.7z").GetString()] = {{4321, L"照片"}};
    EXPECT_EQ(Utf8Lines(RecoverFromInterruptedJobs(toolDir.Path())),
              (Lines{"[警告] 无法判断是否恢复打包前的压缩包，它保留在: " + Utf8(otherKept),
                     "[信息] 文件: " + Utf8(toolDir / L"480_001.7z"), outputHolders}));
    // The kept archive held by a program that does not share delete: the start names that program.
    RemoveTree(toolDir / L"480_001.7z");
    manager.State().holders.erase((toolDir / L"480_001.7z").GetString());
    manager.State().holders[otherKept.GetString()] = {{4321, L"照片"}};
    {
        const UniqueFileHandle viewer(
            CreateFileW(otherKept, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(viewer);
        EXPECT_EQ(Utf8Lines(RecoverFromInterruptedJobs(toolDir.Path())),
                  (Lines{"[警告] 其他程序正在使用上次打包前的压缩包，暂时无法恢复，它保留在: " + Utf8(otherKept),
                         outputHolders}));
    }
    RemoveTree(kept);
    RemoveTree(m_output);

    // The older archive cannot come back while another program holds the job's own, without sharing
    // delete; 7-Zip could not read a game file.
    const CString released = GetToolDirectory() + L"\\released";
    InstallFakeArchiver(GetToolDirectory(), "archive7z\nout WARNINGS for files:\\r\\n\\r\\ndata\\\\level 1.pak : 共享冲突。\\r\\n"
                                            "----------------\\r\\n\nwaitfile " + Utf8(released) + "\nexit 1\n");
    WriteBytes(m_output, ResourceBytes(L"OLDER_ARCHIVE"));
    UniqueFileHandle holder;
    const JobOutcome outcome = Run(m_game.Path(), [&](const CString& line) {
        if (line != L"----------------")
            return;
        holder.Reset(CreateFileW(m_output, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        WriteBytes(released, "go");
    });
    EXPECT_TRUE(holder) << "the job's own archive was held";
    holder.Reset();
    ASSERT_GE(outcome.lines.size(), 8u);
    EXPECT_EQ(Lines(outcome.lines.end() - 8, outcome.lines.end()),
              (Lines{"[错误] 7z 退出码: 1", "[错误] 无法恢复打包前的压缩包，它保留在: " + Utf8(kept),
                     "[警告] 打包未成功，本次生成的压缩包无法删除: " + Utf8(m_output), outputHolders, keptNamed, keptHolders,
                     "[错误] 7-Zip 无法读取 1 个游戏文件，压缩包缺少这些文件:",
                     "[错误]   " + Utf8(gameFile) + " (共享冲突。) 正在使用它的程序: 游戏服务器 (进程 12)"}));
    RemoveTree(kept);
}

TEST_F(PackRunnerTest, ReportsEveryLineInOrderAndStartsTheArchiverAsReported)
{
    InstallFakeArchiver(GetToolDirectory(),
                        "out Scanning the drive:\\r\\n\n"
                        "err WARNING: 无法读取\\r\\n\n"
                        "out + data\\\\level 1.pak\\n\n"
                        "cmdline\n"
                        "cwd\n"
                        "archive7z\n");
    WriteBytes(m_output, "stale");
    const JobOutcome outcome = Run();
    ASSERT_TRUE(outcome.success);
    EXPECT_EQ(outcome.exitCode, 0);

    const Lines startLines = StartLines();
    const std::string reportedCommandLine = startLines[1].substr(std::string("[命令] ").size());
    EXPECT_EQ(outcome.lines, Concat(Concat({StaleArchiveLine(), KeptLine()}, startLines),
                                    {"Scanning the drive:", "WARNING: 无法读取", "+ data\\level 1.pak",
                                     reportedCommandLine, Utf8(m_game.Path()), "[成功] 打包完成。"}));
    EXPECT_EQ(ReadBytes(m_output), ResourceBytes(L"COMPLETE_ARCHIVE"));
}

TEST_F(PackRunnerTest, LinesArriveWhileTheArchiverRuns)
{
    const CString released = GetToolDirectory() + L"\\released";
    InstallFakeArchiver(GetToolDirectory(),
                        "out first\\n\nwaitfile " + Utf8(released) + "\nout second\\n\narchive7z\n");
    const JobOutcome outcome = Run(m_game.Path(), [&](const CString& line) {
        if (line == L"first")
            WriteBytes(released, "go");
    });
    EXPECT_TRUE(outcome.success);
    EXPECT_EQ(outcome.lines, Concat(StartLines(), {"first", "waitfile: released", "second", "[成功] 打包完成。"}));
}

// A process that the archiver started and that inherited the output pipe would keep the pipe open
// for as long as it lives (the child here sleeps 60 s). Once the archiver has exited, the job ends
// what is left, reads what is still in the pipe and gives the archiver's own exit code.
TEST_F(PackRunnerTest, ChildThatOutlivesTheArchiverIsEndedWithNothingOfTheArchiversOutputLost)
{
    const CString childPid = GetToolDirectory() + L"\\child.pid";
    struct Case {
        const char* name;
        std::string work;
        std::string output;  // the archiver's lines, run together
        int32_t exitCode;
        std::string closingLine;
    };
    const Case cases[] = {
        {"failure", "out before\\n\nout after\\n\nexit 3\n", "beforeafter", 3, "[错误] 7z 退出码: 3"},
        // Far more than the pipe holds, so that the archiver exits with its last lines still unread.
        {"success after a flood", "flood 20000 60\narchive7z\n", FloodText(20000, 60), 0, "[成功] 打包完成。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(childPid);
        InstallFakeArchiver(GetToolDirectory(), "spawn " + Utf8(childPid) + "\n" + c.work);
        const auto started = std::chrono::steady_clock::now();
        const JobOutcome outcome = Run();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_LT(took, std::chrono::seconds(30)) << "the job waited for the child";
        EXPECT_EQ(outcome.exitCode, c.exitCode);
        EXPECT_EQ(outcome.success, c.exitCode == 0);
        const Lines start = StartLines();
        ASSERT_GE(outcome.lines.size(), start.size() + 1);
        EXPECT_EQ(Lines(outcome.lines.begin(), outcome.lines.begin() + 4), start);
        EXPECT_EQ(outcome.lines.back(), c.closingLine);
        std::string output;
        for (auto line = outcome.lines.begin() + 4; line != outcome.lines.end() - 1; ++line)
            output += *line;
        EXPECT_EQ(output, c.output);
        const DWORD child = std::stoul(ReadBytes(childPid));
        EXPECT_FALSE(IsRunning(child)) << "the child was left running";
        RemoveTree(m_output);
    }
    RemoveTree(childPid);
}

namespace {

// A file system of that many bytes mounted on the directory while this object lives: a small
// volume, as a USB stick is, that Wine reports the free space of. Mounting needs root.
class SmallVolume {
public:
    SmallVolume(const CString& directory, size_t bytes) : m_mountPoint(UnixPath(directory))
    {
        m_mounted = RunUnixShell("mount -t tmpfs -o size=" + std::to_string(bytes) + " qubrix-test '" + m_mountPoint + "'");
    }
    // Unmounts only what the constructor mounted; after a failed mount there is nothing of its own
    // to release.
    ~SmallVolume()
    {
        if (m_mounted)
            RunUnixShell("umount '" + m_mountPoint + "'");
    }
    // A copy would unmount the same directory a second time.
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    // The constructor does not report a failed mount, so this has to be checked before use;
    // otherwise the files would land on the ordinary, much larger volume.
    bool Mounted() const { return m_mounted; }

private:
    std::string m_mountPoint;
    bool m_mounted = false;
};

} // namespace

// The older archive's own room is taken already, so it is kept aside wherever a new archive as
// large fits beside it; where none would, it is deleted first, saying so, and the game still packs.
// Deleting one that a program holds, as a sync client, a backup agent or a scanner may, would free
// nothing until the program lets go: it is kept aside all the same, and comes back if the job fails.
TEST_F(PackRunnerTest, OnASmallVolumeTheOlderArchiveIsKeptWhereANewOneAsLargeFitsAndElseDeletedFirst)
{
    const TempDir toolOnAStick(L"small volume");
    const SmallVolume volume(toolOnAStick.Path(), 64 * 1024);
    ASSERT_TRUE(volume.Mounted()) << "no file system could be mounted (this test needs root)";
    const CString output = toolOnAStick / L"480_001.7z";
    const std::string complete = ResourceBytes(L"COMPLETE_ARCHIVE");
    const std::string keptLine = "[信息] 新压缩包完整之前，旧压缩包暂存在: " + Utf8(output) + ".previous";
    struct Case {
        size_t olderBytes;
        std::optional<DWORD> olderHeldWith;
        const char* script;
        bool kept;
    };
    // 64 KiB less the older archive's bytes free: 39 KiB, room for a new one as large though not for
    // two; then 24 KiB, which is not.
    const Case cases[] = {
        {25 * 1024, std::nullopt, "archive7z\n", true},
        {40 * 1024, std::nullopt, "archive7z\n", false},
        {40 * 1024, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, "archive7z\n", true},
        // 7-Zip fails for lack of room.
        {40 * 1024, FILE_SHARE_READ | FILE_SHARE_DELETE, "exit 2\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.olderBytes << (c.olderHeldWith ? ", held" : "") << ", " << c.script);
        InstallFakeArchiver(GetToolDirectory(), c.script);
        const std::string older = "an older archive" + std::string(c.olderBytes - 16, 'o');
        WriteBytes(output, older);
        UniqueFileHandle holder;
        if (c.olderHeldWith) {
            holder.Reset(CreateFileW(output, GENERIC_READ, *c.olderHeldWith, nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(holder);
        }
        const bool succeeds = c.script == std::string("archive7z\n");
        Lines lines;
        int32_t exitCode = 12345;
        const bool success =
            RunPackJob(m_game.Path(), output, [&](const CString& line) { lines.push_back(Utf8(line)); }, exitCode);
        EXPECT_EQ(success, succeeds);
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "[信息] 输出文件已存在，正在删除: " + Utf8(output));
        EXPECT_EQ(lines[1], c.kept ? keptLine
                                   : "[警告] 磁盘空间不够同时存放新旧两个压缩包，已删除旧压缩包，打包失败也无法恢复: " + Utf8(output));
        EXPECT_EQ(lines.back(), succeeds ? "[成功] 打包完成。" : "[信息] 已恢复打包前的压缩包: " + Utf8(output));
        holder.Reset();
        EXPECT_EQ(ReadBytes(output), succeeds ? complete : older);
        EXPECT_FALSE(Exists(output + L".previous"));
        DeleteFileW(output);
    }
}

// Closing, the tool decides the running job at once, whatever the job's own thread is doing (here
// it takes a line of the archiver's); a job that has ended is not decided again.
TEST_F(PackRunnerTest, AToolThatClosesDecidesTheRunningJobAtOnceAndNoJobThatHasEnded)
{
    const CString kept = m_output + L".previous";
    InstallFakeArchiver(GetToolDirectory(), "out working\\n\nwaitfile " + Utf8(GetToolDirectory() + L"\\never") + "\n");
    WriteBytes(m_output, "old archive");
    EXPECT_EXIT(
        {
            const UniqueHandle lineTaken(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            const UniqueHandle goOn(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            std::thread job([&] {
                int32_t exitCode = 0;
                RunPackJob(m_game.Path(), m_output, [&](const CString& line) {
                    if (line != L"working")
                        return;
                    SetEvent(lineTaken.Get());
                    WaitForSingleObject(goOn.Get(), INFINITE);
                }, exitCode);
            });
            const bool running = WaitForSingleObject(lineTaken.Get(), 10000) == WAIT_OBJECT_0;
            const bool keptAside = running && !Exists(m_output) && Exists(kept);
            EndRunningArchiver();
            const bool restored = ReadBytes(m_output) == "old archive" && !Exists(kept);
            SetEvent(goOn.Get());
            job.join();
            std::exit(keptAside && restored ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");

    InstallFakeArchiver(GetToolDirectory(), "archive7z\n");
    EXPECT_EXIT(
        {
            int32_t exitCode = 0;
            const bool packed = RunPackJob(m_game.Path(), m_output, LineSink(), exitCode);
            EndRunningArchiver();
            std::exit(packed && ReadBytes(m_output) == ResourceBytes(L"COMPLETE_ARCHIVE") && !Exists(kept) ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
