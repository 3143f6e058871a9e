// The real qubrix.exe in hostile surroundings: closed or killed while the archiver runs, the session
// ending mid-job, a child that the archiver leaves running, files planted beside it, a broken
// settings file, a tool directory it cannot write, and archivers that fail in every way. Every
// test also checks, on the way out, that the game directory is untouched.
#include "ToolTest.h"

#include "OpenFiles.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace system_tests;

namespace {

const char kUnwritableWarning[] = "[警告] qubrix.exe 所在目录不可写，设置和压缩包都无法保存。请把本工具放到可写的文件夹。";

DWORD ReadProcessId(const CString& path)
{
    return std::stoul(ReadBytes(path));
}

// Windows' text for the error, as 7-Zip prints it.
std::string SystemMessage(DWORD error)
{
    wchar_t text[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, 512, nullptr);
    return Utf8(CString(text).TrimRight());
}

// While it lives, Wine loads qubrix.exe's riched20 from a file of that name before its own. Windows
// does so for any library outside its list of known DLLs, which riched20 is; Wine, left to itself,
// prefers its built-in one and so would never show the fault.
class NativeRichEditFirst {
public:
    NativeRichEditFirst()
    {
        const wchar_t order[] = L"native,builtin";
        RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"riched20", REG_SZ, order, sizeof(order));
    }
    ~NativeRichEditFirst() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\qubrix.exe"); }
    NativeRichEditFirst(const NativeRichEditFirst&) = delete;
    NativeRichEditFirst& operator=(const NativeRichEditFirst&) = delete;

private:
    static constexpr const wchar_t* kKey = L"Software\\Wine\\AppDefaults\\qubrix.exe\\DllOverrides";
};

bool CanCreateFileIn(const CString& dir)
{
    const CString probe = dir + L"\\probe";
    const UniqueFileHandle file(CreateFileW(probe, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return static_cast<bool>(file);
}

class FaultTest : public ToolTest {
protected:
    // A directory tree that nobody may change while this object lives. The tests run as root, whom
    // file permissions do not stop, so the tree gets the Linux immutable attribute instead: then no
    // file in it can be created, deleted, renamed or written, by anyone. Lifted again at the end of
    // the scope (and by run-staged, should the test die).
    class ImmutableTree {
    public:
        explicit ImmutableTree(const CString& root) : m_root(root)
        {
            m_applied = Chattr("+i") && !CanCreateFileIn(m_root);
        }
        ~ImmutableTree() { Lift(); }
        ImmutableTree(const ImmutableTree&) = delete;
        ImmutableTree& operator=(const ImmutableTree&) = delete;

        bool Applied() const { return m_applied; }
        void Lift()
        {
            if (!std::exchange(m_lifted, true))
                Chattr("-i");
        }

    private:
        bool Chattr(const char* change) const
        {
            return RunUnixShell(std::string("chattr -R ") + change + " '" + UnixPath(m_root) + "'");
        }

        CString m_root;
        bool m_applied = false;
        bool m_lifted = false;
    };

    static Lines Head(const Lines& job, size_t count)
    {
        return Lines(job.begin(), job.begin() + static_cast<std::ptrdiff_t>(std::min(count, job.size())));
    }
    // Everything between the job's six start lines and its last two lines.
    static Lines Middle(const Lines& job)
    {
        return job.size() < 8 ? Lines() : Lines(job.begin() + 6, job.end() - 2);
    }
    static Lines LastTwo(const Lines& job) { return job.size() < 2 ? job : Lines(job.end() - 2, job.end()); }

    struct RunningJob {
        ToolWindow window;
        DWORD archiver;
        DWORD child;
    };
    // What the archiver does once it has started the child.
    enum class Work {
        WritesItsArchive,
        // Runs on, having written something that is no 7z archive (yet).
        RunsOnBesideAnotherFile,
        // Has written the archive and is exiting.
        Finishes,
    };
    // Packs 480 with a fake archiver that starts a child that runs on and holds the output pipe,
    // and returns when the log shows "working".
    RunningJob PackWithLingeringChild(Work work)
    {
        const CString archiverPid = m_toolDir / L"archiver.pid";
        const CString childPid = m_toolDir / L"child.pid";
        DeleteFileW(archiverPid);
        DeleteFileW(childPid);
        const char* steps = work == Work::WritesItsArchive          ? "openarchive\nout working\\n\nsleep 60000\n"
                            : work == Work::RunsOnBesideAnotherFile ? "archive\nout working\\n\nsleep 60000\n"
                                                                    : "archive7z\nout working\\n\n";
        InstallFakeArchiver(m_toolDir.Path(), "pid " + Utf8(archiverPid) + "\nspawn " + Utf8(childPid) + "\n" + steps);
        const ToolWindow window = Launch();
        Pack(window, L"480");
        if (!window.WaitForLogLine(L"working"))
            throw std::runtime_error("the fake archiver did not start");
        return {window, ReadProcessId(archiverPid), ReadProcessId(childPid)};
    }

    // The real 7-Zip, over a game large enough for a pack to be caught halfway.
    void UseRealArchiverOnALargerGame()
    {
        InstallRealArchiver(Tool(L"tools"));
        WriteBytes(m_game / L"音乐.ogg", RandomBytes(24 << 20, 480));
        m_gameBefore = SnapshotTree(m_game.Path());
    }
    // Presses Pack for 480 and returns the id of the archiver once it has begun the archive. The
    // file is never opened meanwhile: the tool may not remove a file that somebody has open.
    DWORD PackUntilTheArchiveIsBegun(const ToolWindow& window)
    {
        Pack(window, L"480");
        // An older archive goes before this line.
        if (!window.WaitForLogLine(L"[输出] " + OutputPath(L"480")) ||
            !WaitUntil([&] { return FileSize(OutputPath(L"480")) >= 32; }, 60s))
            throw std::runtime_error("7-Zip did not begin the archive");
        const std::vector<DWORD> archivers = ChildProcessIds(m_process->Id(), L"7z.exe");
        if (archivers.size() != 1)
            throw std::runtime_error("not one archiver");
        return archivers[0];
    }
    static uint64_t FileSize(const CString& path)
    {
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
            return 0;
        return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }

    // Packs 480 with the fake archiver running the script, and waits for the dialog's closing line.
    Lines PackWithFake(const std::string& script)
    {
        InstallFakeArchiver(m_toolDir.Path(), script);
        const ToolWindow window = Launch();
        Pack(window, L"480");
        EXPECT_TRUE(window.WaitForLogLine([](const CString& line) {
            return line.Find(L"[失败] ") == 0 || line.Find(L"[完成] ") == 0;
        })) << "the job ended";
        EXPECT_TRUE(WaitForIdle(window));
        EXPECT_TRUE(window.OpenBoxes().empty());
        return JobLines(window);
    }
};

} // namespace

TEST_F(FaultTest, ClosingMidJobEndsTheArchiverAndWhatItStartedAndRemovesTheUnfinishedArchive)
{
    struct Case {
        const char* name;
        Work work;
        std::function<void(const ToolWindow&)> close;
    };
    const auto esc = [](const ToolWindow& w) { w.PressKey(IDC_APPID, VK_ESCAPE); };
    const Case cases[] = {
        {"Esc while the archiver writes", Work::WritesItsArchive, esc},
        {"close box while the archiver writes", Work::WritesItsArchive, [](const ToolWindow& w) { w.SysCommand(SC_CLOSE); }},
        // Still running, the archiver cannot have finished whatever it wrote.
        {"Esc while the archiver runs beside a file that is no 7z archive", Work::RunsOnBesideAnotherFile, esc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunningJob job = PackWithLingeringChild(c.work);
        ASSERT_TRUE(IsRunning(job.archiver));
        ASSERT_TRUE(IsRunning(job.child));
        ASSERT_TRUE(Exists(OutputPath(L"480")));
        ASSERT_FALSE(job.window.IsEnabled(IDC_PACK)) << "the job still runs";

        c.close(job.window);
        // How soon it ends (the target is 2 s) is measured by bench/CloseMidJobBench.
        ASSERT_TRUE(m_process->HasExited(10s)) << "the tool ends, asking nothing";
        EXPECT_EQ(m_process->ExitCode(), 0u);
        EXPECT_FALSE(IsRunning(job.archiver));
        EXPECT_FALSE(IsRunning(job.child));
        EXPECT_FALSE(Exists(OutputPath(L"480"))) << "the unfinished archive is removed";
        DeleteFileW(OutputPath(L"480"));
    }
}

// Windows asks first, and shows its reason to the operator only for a program that says no (the
// reason, ShutdownBlockReasonCreate, is not checked: Wine has no shutdown screen and keeps none).
// Once the session ends, Windows may end the tool as soon as WM_ENDSESSION returns, and the job
// object would then end the archiver with its archive half written: the tool ends the archiver
// first, removes what it left unfinished, and ends.
TEST_F(FaultTest, SessionEndIsRefusedWhileBusyAndThenEndsTheArchiverAndTheTool)
{
    const auto send = [](const ToolWindow& window, UINT message, WPARAM wParam, LPARAM lParam) {
        DWORD_PTR result = 0;
        const bool answered = SendMessageTimeoutW(window.Handle(), message, wParam, lParam, SMTO_NORMAL, 10000, &result) != 0;
        return answered ? std::optional<DWORD_PTR>(result) : std::nullopt;
    };
    struct Case {
        const char* name;
        bool archiverEndedFirst;
    };
    const Case cases[] = {
        {"the archiver still writing", false},
        {"the archiver ended from outside first, as Windows may end it", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunningJob job = PackWithLingeringChild(Work::WritesItsArchive);
        EXPECT_EQ(send(job.window, WM_QUERYENDSESSION, 0, 0), std::optional<DWORD_PTR>(FALSE)) << "busy, the tool asks to go on";
        EXPECT_EQ(send(job.window, WM_QUERYENDSESSION, 0, ENDSESSION_CRITICAL), std::optional<DWORD_PTR>(TRUE))
            << "a critical end is not refused";
        // Another program refused, so the session goes on, and so does the job.
        ASSERT_TRUE(send(job.window, WM_ENDSESSION, FALSE, 0));
        EXPECT_TRUE(IsRunning(job.archiver));
        EXPECT_TRUE(IsRunning(job.child));
        EXPECT_TRUE(Exists(OutputPath(L"480")));

        if (c.archiverEndedFirst) {
            ASSERT_TRUE(EndProcess(job.archiver));
        }
        ASSERT_TRUE(send(job.window, WM_ENDSESSION, TRUE, 0));
        EXPECT_FALSE(IsRunning(job.archiver));
        EXPECT_FALSE(IsRunning(job.child));
        EXPECT_FALSE(Exists(OutputPath(L"480"))) << "the unfinished archive is removed";
        EXPECT_TRUE(m_process->HasExited(5s)) << "the tool ends";
        DeleteFileW(OutputPath(L"480"));
    }

    const ToolWindow idle = Launch();
    EXPECT_EQ(send(idle, WM_QUERYENDSESSION, 0, 0), std::optional<DWORD_PTR>(TRUE)) << "idle, the tool lets the session end";
    ASSERT_TRUE(send(idle, WM_ENDSESSION, TRUE, 0));
    EXPECT_TRUE(m_process->HasExited(5s)) << "the tool ends";
}

// The child sleeps 60 s and holds the archiver's output pipe; the job must not wait for it.
TEST_F(FaultTest, ChildThatTheArchiverLeavesRunningDoesNotKeepTheDialogBusy)
{
    const RunningJob job = PackWithLingeringChild(Work::Finishes);
    ASSERT_TRUE(WaitUntil([&] { return !IsRunning(job.archiver); }));
    // How soon after the archiver's exit is measured by bench/CloseMidJobBench.
    EXPECT_TRUE(WaitUntil([&] { return job.window.IsEnabled(IDC_PACK); }, 10s)) << "the dialog is idle again";
    EXPECT_FALSE(IsRunning(job.child));
    EXPECT_EQ(LastTwo(JobLines(job.window)), (Lines{"[成功] 打包完成。", "[完成] 正在打开输出目录..."}));
    EXPECT_EQ(ReadBytes(OutputPath(L"480")), ResourceBytes(L"COMPLETE_ARCHIVE")) << "the finished archive stays";
}

namespace {

// Another program's handle on a file, as a virus scanner, a backup agent or a sync client holds
// one for a while: taken as soon as the file is there and can be opened so, and let go on Release().
class FileHolder {
public:
    FileHolder(const CString& path, DWORD sharing) : m_thread([this, path, sharing] { Hold(path, sharing); }) {}
    ~FileHolder() { Release(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool WaitUntilHeld() const { return WaitUntil([&] { return m_held.load(); }, 60s); }
    void Release()
    {
        m_release = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void Hold(const CString& path, DWORD sharing)
    {
        UniqueFileHandle file;
        while (!file && !m_release) {
            file.Reset(CreateFileW(path, GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr));
            if (!file)
                Sleep(5);
        }
        m_held = static_cast<bool>(file);
        while (!m_release)
            Sleep(5);
    }

    std::atomic<bool> m_held{false};
    std::atomic<bool> m_release{false};
    std::thread m_thread;
};

constexpr DWORD kSharesDelete = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kSharesNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

} // namespace

// A re-pack, from an older complete archive of the same AppID unless a row says otherwise. That
// archive is the operator's until the new archive is whole: however else the job ends, it comes
// back, byte for byte, and nothing of the job is left beside it, also while other programs hold the
// files, or when the tool is killed at any moment; where the tool cannot tell which of two files to
// keep, it keeps both and says so. With nothing kept, a job that does not succeed leaves nothing.
TEST_F(FaultTest, ARePackThatDoesNotSucceedBringsBackTheArchiveThatWasThere)
{
    UseRealArchiverOnALargerGame();
    const std::string older = ResourceBytes(L"OLDER_ARCHIVE");
    const std::string complete = ResourceBytes(L"COMPLETE_ARCHIVE");
    ASSERT_NE(older, complete);
    const std::string damaged = "7z-fake, no archive that anybody can open";
    const CString output = OutputPath(L"480");
    const CString kept = output + L".previous";
    const CString release = Tool(L"release");
    const std::string deleting = "[信息] 输出文件已存在，正在删除: " + Utf8(output);
    const std::string keeping = "[信息] 新压缩包完整之前，旧压缩包暂存在: " + Utf8(kept);
    const std::string restored = "[信息] 已恢复打包前的压缩包: " + Utf8(output);
    const std::string leftAside = "[错误] 无法恢复打包前的压缩包，它保留在: " + Utf8(kept);
    const std::string outputStays = "[警告] 打包未成功，本次生成的压缩包无法删除: " + Utf8(output);
    const std::string outputRemoved = "[信息] 打包未成功，已删除本次生成的压缩包: " + Utf8(output);
    const std::string removedUnfinished = "[警告] 已删除上次未完成的压缩包: " + Utf8(output);
    const std::string restoredAtStart = "[警告] 已恢复上次打包前的压缩包: " + Utf8(output);
    const std::string undecided = "[警告] 无法判断是否恢复打包前的压缩包，它保留在: " + Utf8(kept);
    const std::string keptHeldAtStart = "[警告] 其他程序正在使用上次打包前的压缩包，暂时无法恢复，它保留在: " + Utf8(kept);
    const std::string incomplete = "[错误] 7z 报告成功，但压缩包不完整。";
    const auto failedWithZero = [&](const std::string& fate) {
        return Lines{incomplete, fate, "[失败] 打包未成功，7z 退出码: 0"};
    };
    const auto failed = [](int code, const Lines& between) {
        const std::string number = std::to_string(code);
        return Concat(Concat({"[错误] 7z 退出码: " + number}, between), {"[失败] 打包未成功，7z 退出码: " + number});
    };
    const Lines succeeded = {"[成功] 打包完成。", "[完成] 正在打开输出目录..."};
    const Lines keptAside = {deleting, keeping};
    // 7-Zip's own list of the game file that it could not read, in the tool's words.
    const Lines heldGameFile = {"[错误] 7-Zip 无法读取 1 个游戏文件，压缩包缺少这些文件:",
                                "[错误]   " + Utf8(m_game / L"数据.pak") + " (" + SystemMessage(ERROR_SHARING_VIOLATION) + ")"};
    // Folder: 7z.exe is a folder, which cannot be started.
    enum class Archiver { Fake, Real, Folder };
    enum class Ending {
        ByItself,
        ArchiverEndedFromOutside,
        Esc,
        ToolKilledWhileTheArchiverWrites,
        ToolKilledASecondAfterTheArchiversExit,
        ToolKilledAfterTheClosingLine,
        AnotherCopyStarted,
    };
    // How long another program holds the job's new archive, from when it is there.
    enum class Hold { UntilTheJobHasEnded, UntilASecondAfterTheArchiversExit };
    // What stands under the name in the end; the archiver's own is whatever 7-Zip wrote.
    enum class Under { Older, Complete, Damaged, ArchiversOwn, Nothing };
    struct Case {
        const char* name;
        Archiver archiver = Archiver::Fake;
        std::string fakeScript = {};
        Ending ending = Ending::ByItself;
        UINT endedWith = 1;  // the exit code that an archiver ended from outside gives
        bool olderUnderTheName = true;
        std::optional<std::string> underTheName = {};  // in place of the older archive
        bool olderKeptBefore = false;             // by an earlier job, which could not settle it
        bool gameFileHeld = false;                // shared with nobody: 7-Zip warns and exits with 1
        std::optional<DWORD> olderHeldWith = {};  // throughout the job
        std::optional<DWORD> outputHeldWith = {};
        Hold hold = Hold::UntilTheJobHasEnded;
        std::optional<DWORD> keptHeldAtNextStart = {};  // by a program, from before the next start on
        Lines firstLines = {};  // the job's lines right after the AppID line
        Lines lastLines = {};
        Lines nextStart = {};  // what the next start adds to its lines; it starts after a kill, or where it adds some
        Under underAfter = Under::Older;
        bool keptStays = false;
    };
    const Case cases[] = {
        {.name = "success", .fakeScript = "archive7z\n", .firstLines = keptAside, .lastLines = succeeded,
         .underAfter = Under::Complete},
        {.name = "exit code 2, the new archive unfinished", .fakeScript = "openarchive\nexit 2\n",
         .firstLines = keptAside, .lastLines = failed(2, {restored})},
        {.name = "exit code 1, the new archive complete", .fakeScript = "archive7z\nexit 1\n", .firstLines = keptAside,
         .lastLines = failed(1, {restored})},
        {.name = "exit code 0 without a new archive", .fakeScript = "exit 0\n", .firstLines = keptAside,
         .lastLines = {"[错误] 打包完成但未找到输出文件。", restored, "[失败] 打包未成功，7z 退出码: 0"}},
        // A process manager can end 7-Zip with any code, 0 among them: only a whole archive counts.
        {.name = "exit code 0, the new archive unfinished", .fakeScript = "openarchive\nexit 0\n",
         .firstLines = keptAside, .lastLines = failedWithZero(restored)},
        {.name = "exit code 0, the new archive cut short by 10 bytes", .fakeScript = "archive7zcut 10\n",
         .firstLines = keptAside, .lastLines = failedWithZero(restored)},
        {.name = "exit code 0, a byte of the new archive's next header changed", .fakeScript = "archive7zflip 1\n",
         .firstLines = keptAside, .lastLines = failedWithZero(restored)},
        {.name = "the real 7-Zip ended from outside with exit code 0", .archiver = Archiver::Real,
         .ending = Ending::ArchiverEndedFromOutside, .endedWith = 0, .firstLines = keptAside,
         .lastLines = failedWithZero(restored)},
        {.name = "the real 7-Zip ended from outside", .archiver = Archiver::Real,
         .ending = Ending::ArchiverEndedFromOutside, .firstLines = keptAside, .lastLines = failed(1, {restored})},
        {.name = "no archiver that can start", .archiver = Archiver::Folder, .firstLines = keptAside,
         .lastLines = {"[错误] 启动 7z.exe 失败。", restored, "[失败] 打包未成功，7z 退出码: -1"}},
        {.name = "Esc while the real 7-Zip writes", .archiver = Archiver::Real, .ending = Ending::Esc},
        {.name = "the tool killed while the real 7-Zip writes", .archiver = Archiver::Real,
         .ending = Ending::ToolKilledWhileTheArchiverWrites, .nextStart = {removedUnfinished, restoredAtStart}},
        // As scanners and sync clients do, sharing everything; or sharing no delete.
        {.name = "the tool killed while the real 7-Zip writes, the kept archive held at the next start",
         .archiver = Archiver::Real, .ending = Ending::ToolKilledWhileTheArchiverWrites,
         .keptHeldAtNextStart = kSharesDelete, .nextStart = {removedUnfinished, restoredAtStart}},
        {.name = "the tool killed while the real 7-Zip writes, the kept archive held at the next start without "
                 "delete shared",
         .archiver = Archiver::Real, .ending = Ending::ToolKilledWhileTheArchiverWrites,
         .keptHeldAtNextStart = kSharesNoDelete, .nextStart = {keptHeldAtStart, removedUnfinished},
         .underAfter = Under::Nothing, .keptStays = true},
        {.name = "another copy of the tool started meanwhile",
         .fakeScript = "openarchive\nout working\\n\nwaitfile " + Utf8(release) + "\nexit 2\n",
         .ending = Ending::AnotherCopyStarted, .firstLines = keptAside, .lastLines = failed(2, {restored})},
        // A kept archive that an earlier job could not settle is neither replaced nor deleted.
        {.name = "a kept archive from before, a damaged file under the name", .fakeScript = "archive7z\n",
         .olderUnderTheName = false, .underTheName = damaged, .olderKeptBefore = true,
         .firstLines = {"[错误] 上次打包前的压缩包还没有恢复，请先处理它: " + Utf8(kept),
                        "[信息] 请检查该文件：若它是需要的旧压缩包，把它改回 480_001.7z；否则删除它，然后再打包。",
                        "[失败] 打包未成功，7z 退出码: -1"},
         .nextStart = {undecided}, .underAfter = Under::Damaged, .keptStays = true},
        {.name = "a kept archive from before, nothing under the name", .fakeScript = "openarchive\nexit 2\n",
         .olderUnderTheName = false, .olderKeptBefore = true, .firstLines = {restoredAtStart, deleting, keeping},
         .lastLines = failed(2, {restored})},
        // Another program holds the job's new archive through all of the job's patience.
        {.name = "the real 7-Zip ended from outside, its archive held by a program that shares delete",
         .archiver = Archiver::Real, .ending = Ending::ArchiverEndedFromOutside, .outputHeldWith = kSharesDelete,
         .firstLines = keptAside, .lastLines = failed(1, {restored})},
        {.name = "the real 7-Zip ended from outside, its archive held by a program that does not share delete",
         .archiver = Archiver::Real, .ending = Ending::ArchiverEndedFromOutside, .outputHeldWith = kSharesNoDelete,
         .firstLines = keptAside, .lastLines = failed(1, {leftAside, outputStays}),
         .nextStart = {removedUnfinished, restoredAtStart}},
        {.name = "7-Zip's exit code 1 for a held game file", .archiver = Archiver::Real, .gameFileHeld = true,
         .firstLines = keptAside, .lastLines = failed(1, Concat({restored}, heldGameFile))},
        {.name = "7-Zip's exit code 1 for a held game file, its archive held by a program that shares delete",
         .archiver = Archiver::Real, .gameFileHeld = true, .outputHeldWith = kSharesDelete, .firstLines = keptAside,
         .lastLines = failed(1, Concat({restored}, heldGameFile))},
        {.name = "7-Zip's exit code 1 for a held game file, its archive held by a program that does not share delete",
         .archiver = Archiver::Real, .gameFileHeld = true, .outputHeldWith = kSharesNoDelete, .firstLines = keptAside,
         .lastLines = failed(1, Concat({leftAside, outputStays}, heldGameFile)), .nextStart = {undecided},
         .underAfter = Under::ArchiversOwn, .keptStays = true},
        {.name = "the new archive held for a second after the archiver's exit",
         .fakeScript = "archive7z\nsleep 3000\nexit 1\n", .outputHeldWith = kSharesNoDelete,
         .hold = Hold::UntilASecondAfterTheArchiversExit, .firstLines = keptAside, .lastLines = failed(1, {restored})},
        {.name = "the older archive held throughout by a program that shares delete", .fakeScript = "archive7z\n",
         .olderHeldWith = kSharesDelete, .firstLines = keptAside, .lastLines = succeeded, .underAfter = Under::Complete},
        // As a viewer holds it: the job does not run, and says which file stood in its way.
        {.name = "the older archive held by a program that shares only reading", .fakeScript = "archive7z\n",
         .olderHeldWith = FILE_SHARE_READ,
         .firstLines = {deleting, "[错误] 无法删除已存在的输出文件。", "[信息] 文件: " + Utf8(output),
                        "[失败] 打包未成功，7z 退出码: -1"}},
        // Killed before its job has decided, the tool leaves both archives; after, only the new one.
        {.name = "the tool killed while it waits to bring the older archive back",
         .fakeScript = "archive7z\nsleep 3000\nexit 1\n", .ending = Ending::ToolKilledASecondAfterTheArchiversExit,
         .outputHeldWith = kSharesNoDelete, .nextStart = {undecided}, .underAfter = Under::Complete, .keptStays = true},
        {.name = "the tool killed right after a success", .fakeScript = "archive7z\n",
         .ending = Ending::ToolKilledAfterTheClosingLine, .underAfter = Under::Complete},
        // Nothing kept: nothing that nobody could use, and what the job wrote goes, whole or not.
        {.name = "7-Zip's unfinished archive under the name", .fakeScript = "exit 2\n", .olderUnderTheName = false,
         .underTheName = BegunSevenZipArchive(), .firstLines = {deleting, removedUnfinished},
         .lastLines = failed(2, {}), .underAfter = Under::Nothing},
        {.name = "nothing kept, exit code 1 with a complete archive", .fakeScript = "archive7z\nexit 1\n",
         .olderUnderTheName = false, .lastLines = failed(1, {outputRemoved}), .underAfter = Under::Nothing},
        {.name = "nothing kept, the real 7-Zip ended from outside", .archiver = Archiver::Real,
         .ending = Ending::ArchiverEndedFromOutside, .olderUnderTheName = false,
         .lastLines = failed(1, {outputRemoved}), .underAfter = Under::Nothing},
        {.name = "nothing kept, exit code 0, the new archive unfinished", .fakeScript = "openarchive\nexit 0\n",
         .olderUnderTheName = false, .lastLines = failedWithZero(outputRemoved), .underAfter = Under::Nothing},
        {.name = "nothing kept, exit code 0, the new archive cut short by 10 bytes", .fakeScript = "archive7zcut 10\n",
         .olderUnderTheName = false, .lastLines = failedWithZero(outputRemoved), .underAfter = Under::Nothing},
        {.name = "nothing kept, exit code 0, a byte of the new archive's next header changed",
         .fakeScript = "archive7zflip 1\n", .olderUnderTheName = false, .lastLines = failedWithZero(outputRemoved),
         .underAfter = Under::Nothing},
        {.name = "nothing kept, the real 7-Zip ended from outside with exit code 0", .archiver = Archiver::Real,
         .ending = Ending::ArchiverEndedFromOutside, .endedWith = 0, .olderUnderTheName = false,
         .lastLines = failedWithZero(outputRemoved), .underAfter = Under::Nothing},
    };
    const auto waitForTheArchiversExit = [&] {
        const std::vector<DWORD> archivers = ChildProcessIds(m_process->Id(), L"7z.exe");
        const UniqueHandle archiver(archivers.size() == 1 ? OpenProcess(SYNCHRONIZE, FALSE, archivers[0]) : nullptr);
        return archiver && WaitForSingleObject(archiver.Get(), 10000) == WAIT_OBJECT_0;
    };
    // What a file holds, without ending the test when it is gone or cannot be read.
    const auto bytesOf = [](const CString& path) {
        try {
            return ReadBytes(path);
        } catch (const std::runtime_error&) {
            return std::string("(no file, or none that can be read)");
        }
    };
    const auto hidden = [](const CString& path) {
        const DWORD attributes = GetFileAttributesW(path);
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(Tool(L"7z.exe"));
        DeleteFileW(release);
        if (c.archiver == Archiver::Fake)
            InstallFakeArchiver(m_toolDir.Path(), c.fakeScript);
        else if (c.archiver == Archiver::Folder)
            MakeDirectories(Tool(L"7z.exe"));
        if (c.olderUnderTheName)
            WriteBytes(output, older);
        std::optional<FileHolder> gameHolder;
        std::optional<FileHolder> olderHolder;
        std::optional<FileHolder> outputHolder;
        if (c.gameFileHeld) {
            gameHolder.emplace(m_game / L"数据.pak", 0);
            ASSERT_TRUE(gameHolder->WaitUntilHeld());
        }
        if (c.olderHeldWith) {
            olderHolder.emplace(output, *c.olderHeldWith);
            ASSERT_TRUE(olderHolder->WaitUntilHeld());
        }
        const ToolWindow window = Launch();
        // After the start, which would settle them, as a job leaves them that could not.
        if (c.underTheName)
            WriteBytes(output, *c.underTheName);
        if (c.olderKeptBefore)
            WriteBytes(kept, older);
        // Once the older archive has made way, so that the holder takes the job's own.
        const auto holdTheNewArchive = [&] {
            if (!c.outputHeldWith)
                return true;
            if (!window.WaitForLogLine(L"[输出] " + output, 60s))
                return false;
            outputHolder.emplace(output, *c.outputHeldWith);
            return outputHolder->WaitUntilHeld();
        };
        bool jobEndsInTheDialog = true;
        switch (c.ending) {
        case Ending::ByItself:
            Pack(window, L"480");
            ASSERT_TRUE(holdTheNewArchive());
            if (c.hold == Hold::UntilASecondAfterTheArchiversExit) {
                ASSERT_TRUE(waitForTheArchiversExit());
                Sleep(1000);
                outputHolder->Release();
            }
            break;
        case Ending::ArchiverEndedFromOutside: {
            const DWORD archiver = PackUntilTheArchiveIsBegun(window);
            ASSERT_TRUE(holdTheNewArchive());
            ASSERT_TRUE(EndProcess(archiver, c.endedWith));
            break;
        }
        case Ending::Esc:
            PackUntilTheArchiveIsBegun(window);
            window.PressKey(IDC_APPID, VK_ESCAPE);
            ASSERT_TRUE(m_process->HasExited(10s)) << "the tool ends";
            jobEndsInTheDialog = false;
            break;
        case Ending::ToolKilledWhileTheArchiverWrites: {
            const DWORD archiver = PackUntilTheArchiveIsBegun(window);
            m_process->Kill();
            ASSERT_TRUE(WaitUntil([&] { return !IsRunning(archiver); }, 10s));
            jobEndsInTheDialog = false;
            break;
        }
        case Ending::ToolKilledASecondAfterTheArchiversExit:
            Pack(window, L"480");
            ASSERT_TRUE(holdTheNewArchive());
            ASSERT_TRUE(waitForTheArchiversExit());
            Sleep(1000);
            EXPECT_FALSE(window.IsEnabled(IDC_PACK)) << "the job still waits to bring the older archive back";
            m_process->Kill();
            jobEndsInTheDialog = false;
            break;
        case Ending::ToolKilledAfterTheClosingLine:
            Pack(window, L"480");
            ASSERT_TRUE(window.WaitForLogLine(FromUtf8(succeeded[0])));
            m_process->Kill();
            jobEndsInTheDialog = false;
            break;
        case Ending::AnotherCopyStarted: {
            Pack(window, L"480");
            ASSERT_TRUE(window.WaitForLogLine(L"working"));
            Process other = Process::Start(Tool(L"qubrix.exe"), CString(), m_toolDir.Path());
            EXPECT_EQ(Utf8Lines(ToolWindow(other).LogLines()),
                      Concat(kStartLines, {"[信息] 另一个打包任务正在使用这个压缩包，旧压缩包暂存在: " + Utf8(kept)}))
                << "the other copy touches nothing";
            other.Kill();
            EXPECT_EQ(bytesOf(kept), older) << "the older archive is still kept aside";
            EXPECT_TRUE(Exists(output)) << "the archive being written is still there";
            WriteBytes(release, "go");
            break;
        }
        }
        if (jobEndsInTheDialog) {
            ASSERT_TRUE(window.WaitForLogLine([](const CString& line) {
                return line.Find(L"[失败] ") == 0 || line.Find(L"[完成] ") == 0;
            }, 60s));
            const Lines job = JobLines(window);
            ASSERT_GE(job.size(), 2 + c.firstLines.size() + c.lastLines.size()) << Utf8(window.LogText());
            EXPECT_EQ(Lines(job.begin() + 2, job.begin() + 2 + static_cast<std::ptrdiff_t>(c.firstLines.size())),
                      c.firstLines);
            EXPECT_EQ(Lines(job.end() - static_cast<std::ptrdiff_t>(c.lastLines.size()), job.end()), c.lastLines);
        }
        outputHolder.reset();
        olderHolder.reset();
        gameHolder.reset();
        m_process->Kill();
        EXPECT_FALSE(hidden(kept)) << "nothing is hidden";
        std::optional<FileHolder> keptHolder;
        if (c.keptHeldAtNextStart) {
            keptHolder.emplace(kept, *c.keptHeldAtNextStart);
            ASSERT_TRUE(keptHolder->WaitUntilHeld());
        }
        if (!jobEndsInTheDialog || !c.nextStart.empty()) {
            const ToolWindow again = Launch();
            EXPECT_EQ(Utf8Lines(again.LogLines()), Concat(kStartLines, c.nextStart));
            m_process->Kill();
        }
        keptHolder.reset();
        switch (c.underAfter) {
        case Under::Older: EXPECT_EQ(bytesOf(output), older); break;
        case Under::Complete: EXPECT_EQ(bytesOf(output), complete); break;
        case Under::Damaged: EXPECT_EQ(bytesOf(output), damaged); break;
        case Under::ArchiversOwn: EXPECT_TRUE(Exists(output) && bytesOf(output) != older); break;
        case Under::Nothing: EXPECT_FALSE(Exists(output)); break;
        }
        EXPECT_FALSE(hidden(output)) << "nothing is hidden";
        EXPECT_EQ(Exists(kept), c.keptStays) << "a kept archive stays only where the log names it";
        if (c.keptStays) {
            EXPECT_EQ(bytesOf(kept), older);
        }
        EXPECT_EQ(AsideFilesOf(output), Lines()) << "nothing is left on its way out";
        CloseExplorerWindow(m_toolDir.Path());
        DeleteFileW(output);
        DeleteFileW(kept);
    }
}

// Two copies of the tool in one folder, their Pack pressed at once for the same AppID with no older
// archive: one packs, the other is refused before it touches anything, so that neither takes away
// what the other's archiver wrote.
TEST_F(FaultTest, TwoCopiesPackingOneAppIdAtOnceOnePacksAndTheOtherIsRefused)
{
    ASSERT_TRUE(CopyFileW(StagedFile(L"qubrix.exe"), Tool(L"qubrix - 副本.exe"), FALSE));
    // Slow enough for the two jobs to meet.
    InstallFakeArchiver(m_toolDir.Path(), "out working\\n\nsleep 2000\narchive7z\n");
    const CString output = OutputPath(L"480");
    const std::string refused = "[错误] 另一个打包任务正在使用这个压缩包: " + Utf8(output);
    const Lines refusedJob = {kSeparator, "[信息] AppID: 480", refused, "[失败] 打包未成功，7z 退出码: -1"};
    const auto ended = [](const CString& line) { return line.Find(L"[失败] ") == 0 || line.Find(L"[完成] ") == 0; };
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const ToolWindow first = Launch();
        Process otherProcess = Process::Start(Tool(L"qubrix - 副本.exe"), CString(), m_toolDir.Path());
        const ToolWindow second(otherProcess);
        for (const ToolWindow* window : {&first, &second}) {
            window->SetText(IDC_APPID, L"480");
            window->SetText(IDC_PATH, m_game.Path());
        }
        // Both clicks are posted before either dialog has taken one.
        first.Click(IDC_PACK);
        second.Click(IDC_PACK);
        ASSERT_TRUE(first.WaitForLogLine(ended, 60s));
        ASSERT_TRUE(second.WaitForLogLine(ended, 60s));
        std::vector<Lines> jobs = {JobLines(first), JobLines(second)};
        const auto packed = std::find_if(jobs.begin(), jobs.end(), [](const Lines& job) {
            return job.size() >= 2 && job.back() == "[完成] 正在打开输出目录...";
        });
        ASSERT_NE(packed, jobs.end()) << testing::PrintToString(jobs);
        EXPECT_EQ(Lines(packed->end() - 2, packed->end()), (Lines{"[成功] 打包完成。", "[完成] 正在打开输出目录..."}));
        EXPECT_EQ(jobs[packed == jobs.begin() ? 1 : 0], refusedJob);
        EXPECT_TRUE(WaitForIdle(first));
        EXPECT_TRUE(WaitForIdle(second));
        EXPECT_EQ(ReadBytes(output), ResourceBytes(L"COMPLETE_ARCHIVE")) << "the archive that was packed stands";
        EXPECT_FALSE(Exists(output + L".previous"));
        EXPECT_FALSE(Exists(output + L".lock")) << "the lock goes with its job";
        otherProcess.Kill();
        m_process->Kill();
        CloseExplorerWindow(m_toolDir.Path());
        DeleteFileW(output);
    }
}

// Killed, the tool cannot clean up, and the job object ends 7-Zip with its archive begun; the next
// start removes it, and only it.
TEST_F(FaultTest, ArchiveLeftUnfinishedByAKilledToolIsRemovedAtTheNextStart)
{
    UseRealArchiverOnALargerGame();
    const std::string complete = ResourceBytes(L"COMPLETE_ARCHIVE");
    WriteBytes(OutputPath(L"570"), complete);
    WriteBytes(Tool(L"x_001.7z"), "no archive");
    const ToolWindow window = Launch();
    const DWORD archiver = PackUntilTheArchiveIsBegun(window);
    m_process->Kill();
    ASSERT_TRUE(WaitUntil([&] { return !IsRunning(archiver); }, 10s));
    ASSERT_TRUE(Exists(OutputPath(L"480"))) << "7-Zip left its archive";

    const ToolWindow again = Launch();
    EXPECT_EQ(Utf8Lines(again.LogLines()),
              Concat(kStartLines, {"[警告] 已删除上次未完成的压缩包: " + Utf8(OutputPath(L"480"))}));
    EXPECT_FALSE(Exists(OutputPath(L"480")));
    EXPECT_EQ(ReadBytes(OutputPath(L"570")), complete) << "a complete archive stays";
    EXPECT_EQ(ReadBytes(Tool(L"x_001.7z")), "no archive") << "a file that is no 7z archive stays";
}

TEST_F(FaultTest, KilledToolTakesTheArchiverAndWhatItStartedWithIt)
{
    const RunningJob job = PackWithLingeringChild(Work::WritesItsArchive);
    ASSERT_TRUE(IsRunning(job.archiver));
    ASSERT_TRUE(IsRunning(job.child));

    m_process->Kill();
    EXPECT_TRUE(WaitUntil([&] { return !IsRunning(job.archiver) && !IsRunning(job.child); }, 5s));
}

TEST_F(FaultTest, PlantedRichEditLibraryIsNotLoaded)
{
    ASSERT_TRUE(CopyFileW(StagedFile(L"planted\\riched20.dll"), Tool(L"riched20.dll"), FALSE));
    const NativeRichEditFirst asOnWindows;
    std::optional<ToolWindow> window;
    try {
        window.emplace(Launch());
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(Exists(Tool(L"riched20.dll.ran"))) << "the planted riched20.dll was loaded";
    ASSERT_TRUE(window) << "the dialog did not appear";
    EXPECT_EQ(Utf8Lines(window->LogLines()), kStartLines) << "the system's rich edit runs the log pane";
}

TEST_F(FaultTest, PlantedExplorerDoesNotRun)
{
    ASSERT_TRUE(CopyFileW(StagedFile(L"planted\\explorer.exe"), Tool(L"explorer.exe"), FALSE));
    const Lines job = PackWithFake("archive7z\n");
    EXPECT_EQ(LastTwo(job), (Lines{"[成功] 打包完成。", "[完成] 正在打开输出目录..."}));
    EXPECT_TRUE(WaitUntil([&] { return FindExplorerWindow(m_toolDir.Path()) != nullptr; })) << "Explorer shows the archive";
    EXPECT_FALSE(Exists(Tool(L"explorer.exe.ran"))) << "the planted explorer.exe ran";
}

TEST_F(FaultTest, BrokenSettingsFileStartsCleanlyAndALaterSaveWorks)
{
    std::string garbage;
    for (unsigned seed = 12345; garbage.size() < 4096;) {
        seed = seed * 1103515245u + 12345u;
        garbage += static_cast<char>(seed >> 24);
    }
    const std::string gamePath = Ansi(m_game.Path());
    struct Case {
        const char* name;
        std::string contents;  // empty: the settings file is a directory
        CString shownAppId;
        CString shownPath;
        bool keepsSectionOther;
    };
    const Case cases[] = {
        {"binary garbage", garbage, L"", L"", false},
        {"100 000-character lines", std::string(100000, '#') + "\r\n[main]\r\nappid=" + std::string(100000, '7') + "\r\npath=" + gamePath + "\r\n",
         CString(L'7', 1039), m_game.Path(), false},
        {"no section main", "[other]\r\nappid=1\r\npath=" + gamePath + "\r\n", L"", L"", true},
        {"a directory", "", L"", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(Tool(L"qubrix.ini"));
        if (c.contents.empty())
            MakeDirectories(Tool(L"qubrix.ini"));
        else
            WriteBytes(Tool(L"qubrix.ini"), c.contents);

        const ToolWindow window = Launch();
        EXPECT_EQ(Utf8Lines(window.LogLines()), kStartLines);
        EXPECT_EQ(window.Text(IDC_APPID), c.shownAppId);
        EXPECT_EQ(window.Text(IDC_PATH), c.shownPath);
        Pack(window, L"481");
        ASSERT_TRUE(window.WaitForLogLine(L"[失败] 打包未成功，7z 退出码: -1")) << "the job ran without an archiver";
        EXPECT_TRUE(window.OpenBoxes().empty()) << "nothing is reported";
        if (c.contents.empty()) {
            EXPECT_EQ(GetFileAttributesW(Tool(L"qubrix.ini")), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
        } else {
            EXPECT_EQ(StoredSetting(L"appid"), CString(L"481"));
            EXPECT_EQ(StoredSetting(L"path"), m_game.Path());
        }
        if (c.keepsSectionOther) {
            wchar_t other[16] = {};
            GetPrivateProfileStringW(L"other", L"appid", L"", other, 16, Tool(L"qubrix.ini"));
            EXPECT_EQ(CString(other), CString(L"1"));
        }
        m_process->Kill();
    }
}

TEST_F(FaultTest, UnwritableToolDirectoryIsReportedAtStartAndSavesNothing)
{
    InstallRealArchiver(Tool(L"tools"));
    WriteBytes(Tool(L"qubrix.ini"), "[main]\r\nappid=old\r\npath=" + Ansi(m_game.Path()) + "\r\n");
    const TreeSnapshot toolBefore = SnapshotTree(m_toolDir.Path());

    ImmutableTree readOnly(m_toolDir.Path());
    ASSERT_TRUE(readOnly.Applied()) << "the tool directory could not be made unwritable (chattr +i)";
    const ToolWindow window = Launch();
    EXPECT_EQ(Utf8Lines(window.LogLines()), Concat(kStartLines, {kUnwritableWarning}));
    EXPECT_EQ(window.Text(IDC_APPID), CString(L"old"));
    Pack(window, L"480");
    ASSERT_TRUE(window.WaitForLogLine(L"[失败] 打包未成功，7z 退出码: 2", 60s)) << Utf8(window.LogText());
    const Lines job = JobLines(window);
    EXPECT_EQ(Head(job, 6), StartOfJob("480", Tool(L"tools\\7z.exe")));
    EXPECT_EQ(LastTwo(job), (Lines{"[错误] 7z 退出码: 2", "[失败] 打包未成功，7z 退出码: 2"}));
    EXPECT_TRUE(WaitForIdle(window));
    EXPECT_TRUE(window.OpenBoxes().empty()) << "the failed save is not reported";
    EXPECT_EQ(SnapshotTree(m_toolDir.Path()), toolBefore) << "nothing in the tool directory changed";

    readOnly.Lift();
    window.Click(IDC_PACK);
    EXPECT_TRUE(window.WaitForLogLine(L"[成功] 打包完成。", 60s)) << "the tool is still usable";
    EXPECT_TRUE(WaitForIdle(window));
    EXPECT_EQ(StoredSetting(L"appid"), CString(L"480"));
}

TEST_F(FaultTest, WritableToolDirectoryGetsNoWarningAndKeepsNoProbeFile)
{
    const auto names = [&] {
        Lines result;
        for (const auto& entry : SnapshotTree(m_toolDir.Path()))
            result.push_back(Utf8(entry.first.c_str()));
        return result;
    };
    const Lines before = names();
    const ToolWindow window = Launch();
    EXPECT_EQ(Utf8Lines(window.LogLines()), kStartLines);
    EXPECT_EQ(names(), before) << "the start left a file behind";
}

namespace {

// A script for the fake archiver and the lines the dialog shows for it between the job's six
// start lines and its end; "{output}" stands for the archive's path.
struct ArchiverScript {
    const char* name;
    const char* script;
    Lines middle;
    Lines closing;
};

void PrintTo(const ArchiverScript& c, std::ostream* out)
{
    *out << testing::PrintToString(c.script);
}

class ArchiverScriptTest : public FaultTest, public testing::WithParamInterface<ArchiverScript> {};

} // namespace

TEST_P(ArchiverScriptTest, GivesTheExactJobLinesAndLeavesTheDialogIdle)
{
    const ArchiverScript& c = GetParam();
    const Lines job = PackWithFake(c.script);
    Lines closing = c.closing;
    for (std::string& line : closing) {
        const size_t output = line.find("{output}");
        if (output != std::string::npos)
            line.replace(output, 8, Utf8(OutputPath(L"480")));
    }
    EXPECT_EQ(job, Concat(Concat(StartOfJob("480", Tool(L"7z.exe")), c.middle), closing));
}

INSTANTIATE_TEST_SUITE_P(
    Archivers, ArchiverScriptTest,
    testing::Values(
        ArchiverScript{"ArchiveWrittenThenExit1", "archive\nexit 1\n", {},
                       {"[错误] 7z 退出码: 1", "[信息] 打包未成功，已删除本次生成的压缩包: {output}", "[失败] 打包未成功，7z 退出码: 1"}},
        ArchiverScript{"ExitWithAnExceptionCode", "exit 0xC0000005\n", {},
                       {"[错误] 7z 退出码: 3221225477", "[失败] 打包未成功，7z 退出码: -1073741819"}},
        ArchiverScript{"Exit0WithoutArchive", "exit 0\n", {}, {"[错误] 打包完成但未找到输出文件。", "[失败] 打包未成功，7z 退出码: 0"}},
        ArchiverScript{"CannotOpenExit2", "out Error: cannot open\\r\\n\nexit 2\n", {"Error: cannot open"},
                       {"[错误] 7z 退出码: 2", "[失败] 打包未成功，7z 退出码: 2"}},
        ArchiverScript{"CommandLineErrorExit7", "err Command line error\\r\\n\nexit 7\n", {"Command line error"},
                       {"[错误] 7z 退出码: 7", "[失败] 打包未成功，7z 退出码: 7"}},
        ArchiverScript{"NotEnoughMemoryExit8", "err Not enough memory\\r\\n\nexit 8\n", {"Not enough memory"},
                       {"[错误] 7z 退出码: 8", "[失败] 打包未成功，7z 退出码: 8"}},
        ArchiverScript{"BreakExit255", "out Break\\r\\n\nexit 255\n", {"Break"},
                       {"[错误] 7z 退出码: 255", "[失败] 打包未成功，7z 退出码: 255"}},
        // Prints nothing at all.
        ArchiverScript{"ArchiveWithoutAnyOutput", "archive7z\n", {}, {"[成功] 打包完成。", "[完成] 正在打开输出目录..."}}),
    [](const testing::TestParamInfo<ArchiverScript>& info) { return std::string(info.param.name); });

TEST_F(FaultTest, CrashingArchiverShowsItsExceptionCode)
{
    const Lines job = PackWithFake("out packing\\r\\n\ncrash\n");
    EXPECT_EQ(Head(job, 7), Concat(StartOfJob("480", Tool(L"7z.exe")), {"packing"}));
    // Between them, whatever the system's crash reporter prints into the archiver's console.
    EXPECT_EQ(LastTwo(job), (Lines{"[错误] 7z 退出码: 3221225477", "[失败] 打包未成功，7z 退出码: -1073741819"}));
}

TEST_F(FaultTest, HundredKilobyteLineWithoutBreakIsShownWholeInPiecesOfAtMostOneRead)
{
    const Lines job = PackWithFake("longline 100000\narchive7z\n");
    EXPECT_EQ(Head(job, 6), StartOfJob("480", Tool(L"7z.exe")));
    EXPECT_EQ(LastTwo(job), (Lines{"[成功] 打包完成。", "[完成] 正在打开输出目录..."}));
    std::string joined;
    for (const std::string& piece : Middle(job)) {
        EXPECT_LE(piece.size(), 4095u) << "one read's worth at most";
        joined += piece;
    }
    EXPECT_EQ(joined, std::string(100000, 'x'));
}

TEST_F(FaultTest, GameDirectoryRemovedWhileShownIsRefused)
{
    const TempDir doomed(L"doomed game");
    WriteBytes(Tool(L"qubrix.ini"), "[main]\r\nappid=480\r\npath=" + Ansi(doomed.Path()) + "\r\n");
    const ToolWindow window = Launch();
    ASSERT_EQ(window.Text(IDC_PATH), doomed.Path());
    RemoveTree(doomed.Path());

    window.Click(IDC_PACK);
    const MessageBoxInfo box = window.WaitForBox();
    ASSERT_TRUE(box);
    EXPECT_EQ(Utf8(box.text), "请选择有效的游戏包目录。");
    AnswerBox(box);
    EXPECT_TRUE(WaitUntil([&] { return window.OpenBoxes().empty(); }));
    EXPECT_EQ(Utf8Lines(window.LogLines()), kStartLines) << "no job started";
    EXPECT_TRUE(window.IsEnabled(IDC_PACK));
}
