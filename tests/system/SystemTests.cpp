// Drives the real qubrix.exe under Wine as an operator would, with the fake archiver and with 7-Zip.
#include "ToolTest.h"

#include "Locations.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace system_tests;

namespace {

// A drive letter of Wine's that leads to the directory while this object lives: a link among the
// prefix's drives, which Wine reads afresh for every path.
class MappedDrive {
public:
    // Tries the letters from Y: down to M: and keeps the first free one whose link can be made.
    // With WINEPREFIX unset, or no letter usable, m_link stays empty and Mapped() is false, so a
    // caller must check Mapped() before it uses Root().
    explicit MappedDrive(const CString& directory)
    {
        const char* prefix = getenv("WINEPREFIX");
        for (wchar_t letter = L'Y'; prefix && letter >= L'M' && m_link.empty(); --letter) {
            const CString root = CString(letter) + L":\\";
            // DRIVE_NO_ROOT_DIR means that the letter leads nowhere yet. On a letter in use, ln -s
            // would follow the existing link and put the new one inside the directory behind it.
            if (GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR)
                continue;
            const std::string link = std::string(prefix) + "/dosdevices/" + static_cast<char>(towlower(letter)) + ":";
            if (RunUnixShell("ln -s '" + UnixPath(directory) + "' '" + link + "'")) {
                // Set only once ln has succeeded. This ends the loop, and it makes the destructor
                // remove no link but the one made here.
                m_link = link;
                m_root = root;
            }
        }
    }
    // Removes the link alone; the directory that it leads to stays for its owner to delete.
    ~MappedDrive()
    {
        if (!m_link.empty())
            RunUnixShell("rm -f '" + m_link + "'");
    }
    // A copy would remove the link while the other object still hands out its root.
    MappedDrive(const MappedDrive&) = delete;
    MappedDrive& operator=(const MappedDrive&) = delete;

    bool Mapped() const { return !m_link.empty(); }
    const CString& Root() const { return m_root; }

private:
    std::string m_link;
    CString m_root;
};

} // namespace

// The command line given here has to leave no trace: the log, both edits and the focus are those
// of a plain first start.
TEST_F(ToolTest, StartsWithItsThreeLinesAndEmptyInputs)
{
    const ToolWindow window = Launch(L"/unused --arguments \"are ignored\"");
    EXPECT_EQ(Utf8Lines(window.LogLines()), kStartLines);
    EXPECT_EQ(window.Text(IDC_APPID), CString());
    EXPECT_EQ(window.Text(IDC_PATH), CString());
    EXPECT_EQ(window.Focus(), window.Item(IDC_APPID));
    EXPECT_FALSE(Exists(Tool(L"qubrix.ini"))) << "reading creates no settings file";
}

// Starts the tool twice on two hand-written files. The first process is killed before the second
// file is written, so the second start reads only the new values.
TEST_F(ToolTest, RestoresStoredInputsButNotAPathThatIsNoDirectory)
{
    // A hand-written file in the ANSI code page; quotes keep the blanks around a value.
    WriteBytes(Tool(L"qubrix.ini"), "[main]\r\nappid=\" 42 \"\r\npath=" + Ansi(m_game.Path()) + "\r\n");
    {
        const ToolWindow window = Launch();
        // The edit shows the stored blanks untouched; it is Pack that trims them, as
        // MissingArchiverFailsWithExitCodeMinusOne shows with "  480 ".
        EXPECT_EQ(Utf8(window.Text(IDC_APPID)), " 42 ");
        EXPECT_EQ(window.Text(IDC_PATH), m_game.Path());
        m_process->Kill();
    }
    WriteBytes(Tool(L"qubrix.ini"), "[main]\r\nappid=7\r\npath=" + Ansi(m_game / L"数据.pak") + "\r\n");
    const ToolWindow window = Launch();
    // The AppID beside the bad path is still restored: the two values are judged apart.
    EXPECT_EQ(window.Text(IDC_APPID), CString(L"7"));
    EXPECT_EQ(window.Text(IDC_PATH), CString()) << "a stored file is not a game directory";
}

// One running tool goes through all the refusals in turn, then through two jobs just inside the
// limits. What a refusal must leave alone (log, settings file, older archive) is checked after the
// whole series, so a trace left by any of them shows.
TEST_F(ToolTest, RefusesBadInputWithAWarningAndKeepsEverything)
{
    struct Case {
        CString appId;
        CString path;
        const char* warning;
        // Where the focus must be after the warning is answered: in the AppID edit if true,
        // otherwise still in the path edit, where each round puts it.
        bool focusOnAppId;
    };
    const CString game = m_game.Path();
    // A game directory whose full path has that many characters, with a file in it. Windows takes
    // at most 258 as a program's current directory, which the archiver's would be.
    const TempDir deepGames(L"deep games");
    // Adds levels of at most 60 characters until the path is exactly as long as asked. From a
    // start of 50 characters to 259: each full level adds 61 with its backslash, giving 111, 172
    // and 233, and the last one gets 259 - 233 - 1 = 25. Both calls start from the same directory,
    // so the second one finds the upper levels already there; the failure of CreateDirectoryW is
    // of no account then.
    const auto deepGame = [&](int length) {
        CString dir = deepGames.Path();
        while (dir.GetLength() < length) {
            dir += L"\\" + CString(L'g', std::min(60, length - dir.GetLength() - 1));
            CreateDirectoryW(ExtendedLengthPath(dir), nullptr);
        }
        WriteBytes(ExtendedLengthPath(dir + L"\\Game.exe"), "MZ game");
        return dir;
    };
    const CString deepest = deepGame(259);
    const CString deepEnough = deepGame(258);
    ASSERT_EQ(deepest.GetLength(), 259);
    ASSERT_EQ(deepEnough.GetLength(), 258);
    const TempDir emptyGame(L"empty game");
    // With "_001.7z.previous", the name of the older archive kept aside, names of 256 and 255
    // characters: one more than a file name may have, and the most.
    const CString tooLongAppId(L'4', 240);
    const CString longestAppId(L'4', 239);
    // A drive whose root lists nothing, not even the "." and ".." of every other directory.
    const TempDir emptyDriveRoot(L"empty drive");
    // Declared after the directory that it leads to, so that it is destroyed first and the link
    // never outlives its target.
    const MappedDrive emptyDrive(emptyDriveRoot.Path());
    ASSERT_TRUE(emptyDrive.Mapped()) << "no drive could be mapped to " << Utf8(emptyDriveRoot.Path());
    // Each row breaks one rule and is otherwise good: a bad AppID comes with the real game, a bad
    // directory with a good AppID. So the warning shown can only come from the rule meant. The
    // blank AppID includes the full-width space U+3000. The last row is about the AppID too, yet
    // its warning leaves the focus where it was.
    const Case cases[] = {
        {L"", game, "请输入 AppID。", true},
        {L" \t\x3000 ", game, "请输入 AppID。", true},
        {L"480\" -sdel \"x", game, "AppID 含有不能用于文件名的字符。", true},
        {L"..\\..\\x", game, "AppID 含有不能用于文件名的字符。", true},
        {L"480", m_game / L"gone", "请选择有效的游戏包目录。", false},
        {L"480", m_toolDir.Path(), "游戏包目录不能是 qubrix.exe 所在的目录或其上级目录。", false},
        {L"480", StagedToolDirectory(), "游戏包目录不能是 qubrix.exe 所在的目录或其上级目录。", false},
        {L"480", deepest, "游戏包目录的路径太长，7z.exe 无法在其中运行。请把游戏移到路径较短的文件夹。", false},
        {L"480", emptyGame.Path(), "游戏包目录是空的，没有可打包的文件。", false},
        {L"480", emptyDrive.Root(), "游戏包目录是空的，没有可打包的文件。", false},
        {tooLongAppId, game, "AppID 太长，不能超过 239 个字符。", false},
    };
    WriteBytes(OutputPath(L"480"), "older archive");
    // With an archiver in place, a job that slipped past a check would run and replace the older
    // archive, and the comparison below would catch it.
    InstallFakeArchiver(m_toolDir.Path(), "archive7z\n");
    const ToolWindow window = Launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.appId) + " in " + Utf8(c.path));
        window.SetText(IDC_APPID, c.appId);
        window.SetText(IDC_PATH, c.path);
        // The focus starts away from the AppID edit, so that only the warning can bring it there.
        PostMessageW(window.Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(window.Item(IDC_PATH)), TRUE);
        // The message above is posted to another process, so the focus moves some time later; a
        // click before that would spoil the focus check.
        ASSERT_TRUE(WaitUntil([&] { return window.Focus() == window.Item(IDC_PATH); }));
        window.Click(IDC_PACK);
        const MessageBoxInfo box = window.WaitForBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(Utf8(box.caption), "qubrix");
        EXPECT_EQ(Utf8(box.text), c.warning);
        EXPECT_EQ(box.owner, window.Handle());
        AnswerBox(box);
        ASSERT_TRUE(WaitUntil([&] { return window.OpenBoxes().empty(); }));
        // A message sent now is handled once Pack's handler has returned, with the focus where it leaves it.
        SendMessageTimeoutW(window.Handle(), WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 5000, nullptr);
        EXPECT_EQ(window.Focus(), window.Item(c.focusOnAppId ? IDC_APPID : IDC_PATH));
        EXPECT_TRUE(window.IsEnabled(IDC_PACK));
    }
    EXPECT_EQ(Utf8Lines(window.LogLines()), kStartLines);
    EXPECT_FALSE(Exists(Tool(L"qubrix.ini"))) << "nothing is saved";
    EXPECT_EQ(ReadBytes(OutputPath(L"480")), "older archive");
    EXPECT_TRUE(SnapshotTree(emptyGame.Path()).empty());

    // Just within each limit, the job runs.
    const Case accepted[] = {{L"481", deepEnough, nullptr, false}, {longestAppId, game, nullptr, false}};
    for (const Case& c : accepted) {
        SCOPED_TRACE(Utf8(c.appId) + " in " + Utf8(c.path));
        window.SetText(IDC_APPID, c.appId);
        window.SetText(IDC_PATH, c.path);
        window.Click(IDC_PACK);
        // Right after the click the dialog can still look idle. The output line carries this
        // round's AppID, so it proves that this job has begun before the wait for its end.
        ASSERT_TRUE(window.WaitForLogLine(L"[输出] " + OutputPath(c.appId)));
        EXPECT_TRUE(WaitForIdle(window));
        EXPECT_TRUE(window.OpenBoxes().empty());
        const Lines job = JobLines(window);
        ASSERT_FALSE(job.empty());
        EXPECT_EQ(job.back(), "[完成] 正在打开输出目录...");
        // The longest AppID makes a file name of 239 + 7 = 246 characters, which with the tool
        // directory before it can pass the 260 of a plain Windows path; hence the extended form.
        EXPECT_EQ(ReadBytes(ExtendedLengthPath(OutputPath(c.appId))), ResourceBytes(L"COMPLETE_ARCHIVE"));
        CloseExplorerWindow(m_toolDir.Path());
    }
    // The two Game.exe files lie at 268 and 267 characters, out of reach of plain paths, so the
    // tree is removed here through its extended path.
    RemoveTree(ExtendedLengthPath(deepGames.Path()));
}

// The tool directory by another of its names (here its 8.3 name) is still the tool directory.
TEST_F(ToolTest, GameDirectoryThatIsTheToolDirectoryByItsShortNameIsRefused)
{
    wchar_t shortName[MAX_PATH] = {};
    ASSERT_GT(GetShortPathNameW(m_toolDir.Path(), shortName, MAX_PATH), 0u);
    const CString shortToolDir = shortName;
    // On a drive without 8.3 names both paths would be the same text and the test would prove
    // nothing, so it fails here instead.
    ASSERT_NE(Utf8(shortToolDir), Utf8(m_toolDir.Path())) << "the tool directory has no other name";
    struct Case {
        const char* name;
        CString toolStartedIn;
        CString gameDirectory;
    };
    // One side has the long name and the other the short one, in both directions, so a comparison
    // of the two texts would miss either case.
    const Case cases[] = {
        {"the tool started by its short name", shortToolDir, m_toolDir.Path()},
        {"the game directory picked by its short name", m_toolDir.Path(), shortToolDir},
    };
    InstallFakeArchiver(m_toolDir.Path(), "archive7z\n");
    WriteBytes(OutputPath(L"480"), "older archive");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Started by hand because the path that the tool is started by is what changes from case
        // to case.
        m_process = std::make_unique<Process>(Process::Start(c.toolStartedIn + L"\\qubrix.exe", CString(), c.toolStartedIn));
        const ToolWindow window(*m_process);
        window.SetText(IDC_APPID, L"480");
        window.SetText(IDC_PATH, c.gameDirectory);
        window.Click(IDC_PACK);
        const MessageBoxInfo box = window.WaitForBox();
        ASSERT_TRUE(box);
        EXPECT_EQ(Utf8(box.text), "游戏包目录不能是 qubrix.exe 所在的目录或其上级目录。");
        AnswerBox(box);
        EXPECT_EQ(Utf8Lines(window.LogLines()), kStartLines) << "no job started";
        EXPECT_EQ(ReadBytes(OutputPath(L"480")), "older archive");
        m_process->Kill();
    }
}

// The job begins, and saves its inputs, before the archiver is looked for; so the settings hold
// the trimmed AppID although nothing was packed. With no archiver run, -1 takes the place of its
// exit code.
TEST_F(ToolTest, MissingArchiverFailsWithExitCodeMinusOne)
{
    const ToolWindow window = Launch();
    Pack(window, L"  480 ");
    ASSERT_TRUE(window.WaitForLogLine(L"[失败] 打包未成功，7z 退出码: -1"));
    EXPECT_EQ(JobLines(window), (Lines{kSeparator, "[信息] AppID: 480",
                                       "[错误] 未找到 7z.exe，请将 7z.exe 放在 qubrix.exe 同目录或 tools 子目录。",
                                       "[失败] 打包未成功，7z 退出码: -1"}));
    EXPECT_TRUE(WaitForIdle(window));
    EXPECT_EQ(StoredSetting(L"appid"), CString(L"480"));
    EXPECT_EQ(StoredSetting(L"path"), m_game.Path());
}

TEST_F(ToolTest, BusyDialogRefusesASecondPack)
{
    const CString release = Tool(L"release");
    // The fake archiver prints a line, then waits until the release file exists, so the dialog
    // stays busy for exactly as long as the test needs.
    InstallFakeArchiver(m_toolDir.Path(), "out working\\n\nwaitfile " + Utf8(release) + "\narchive7z\n");
    const ToolWindow window = Launch();
    Pack(window, L"480");
    ASSERT_TRUE(window.WaitForLogLine(L"working"));
    EXPECT_FALSE(window.IsEnabled(IDC_PACK));
    EXPECT_FALSE(window.IsEnabled(IDC_BROWSE));
    EXPECT_FALSE(window.IsEnabled(IDC_APPID));
    // The path edit stays enabled during a job, so Enter can still be pressed in it; below, that
    // is tried as a second way to Pack.
    EXPECT_TRUE(window.IsEnabled(IDC_PATH));

    window.Click(IDC_PACK);
    window.PressKey(IDC_PATH, VK_RETURN);
    window.Click(IDC_BROWSE);
    // The clicks and the key must have been handled before their lack of effect means anything.
    ASSERT_TRUE(window.WaitForPostedMessages(IDC_PATH));
    // A folder picker would be open by now, and the dialog disabled behind it.
    EXPECT_TRUE(window.OpenBoxes().empty()) << "Browse does nothing while busy";
    EXPECT_TRUE(IsWindowEnabled(window.Handle())) << "Browse does nothing while busy";

    WriteBytes(release, "go");
    ASSERT_TRUE(window.WaitForLogLine(L"[完成] 正在打开输出目录..."));
    EXPECT_TRUE(WaitForIdle(window));
    EXPECT_TRUE(window.IsEnabled(IDC_BROWSE));
    EXPECT_TRUE(window.IsEnabled(IDC_APPID));
    const Lines lines = JobLines(window);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kSeparator)), 1) << "one job only";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("[成功] 打包完成。")), 1);
}

TEST_F(ToolTest, SuccessfulPackWithTheFakeArchiver)
{
    InstallFakeArchiver(m_toolDir.Path(), "out 7-Zip (fake)\\r\\n\nout + bin\\\\Game.exe\\r\\n\narchive7z\n");
    WriteBytes(OutputPath(L"480"), "stale archive");
    const ToolWindow window = Launch();
    Pack(window, L"480");
    ASSERT_TRUE(window.WaitForLogLine(L"[完成] 正在打开输出目录..."));
    Lines expected = StartOfJob("480", Tool(L"7z.exe"));
    // The two lines about the older archive come behind the separator and the AppID line, hence
    // the insertion at index 2.
    expected.insert(expected.begin() + 2, {"[信息] 输出文件已存在，正在删除: " + Utf8(OutputPath(L"480")),
                                           "[信息] 新压缩包完整之前，旧压缩包暂存在: " + Utf8(OutputPath(L"480")) + ".previous"});
    EXPECT_EQ(JobLines(window),
              Concat(expected, {"7-Zip (fake)", "+ bin\\Game.exe", "[成功] 打包完成。", "[完成] 正在打开输出目录..."}));
    EXPECT_EQ(ReadBytes(OutputPath(L"480")), ResourceBytes(L"COMPLETE_ARCHIVE"));
    EXPECT_TRUE(WaitForIdle(window));
    ASSERT_TRUE(WaitUntil([&] { return FindExplorerWindow(m_toolDir.Path()) != nullptr; })) << "Explorer shows the folder";
    // The window's title names only the folder; the command line shows that the archive is selected in it.
    const std::vector<CString> explorers = ChildCommandLines(m_process->Id(), L"explorer.exe");
    ASSERT_EQ(explorers.size(), 1u);
    const CString selection = L" /select,\"" + OutputPath(L"480") + L"\"";
    // Only the end of the command line is compared, so it does not matter how Explorer itself is
    // named in front of it.
    EXPECT_EQ(explorers[0].Right(selection.GetLength()), selection) << Utf8(explorers[0]);
}

TEST_F(ToolTest, SuccessfulPackWithRealSevenZipExtractsToIdenticalBytes)
{
    // Enough Chinese file names that 7-Zip lists them over many of the tool's reads.
    Lines listed = {"+ bin\\Game.exe", "+ 数据.pak"};
    for (int area = 1; area <= 20; ++area) {
        for (int level = 1; level <= 20; ++level) {
            CString name;
            // Area 3, level 7 becomes 区域_003\关卡数据_00307.dat. With 20 areas of 20 levels and the
            // two files already there, 402 names are expected.
            name.Format(L"区域_%03d\\关卡数据_%03d%02d.dat", area, area, level);
            MakeDirectories(m_game / name.Left(name.Find(L'\\')));
            WriteBytes(m_game / name, "level " + std::to_string(level));
            listed.push_back("+ " + Utf8(name));
        }
    }
    // The files were added just now, so the snapshot to compare with has to be taken anew.
    m_gameBefore = SnapshotTree(m_game.Path());
    InstallRealArchiver(Tool(L"tools"));
    const ToolWindow window = Launch();
    Pack(window, L"My Game");
    // A busy machine: now and then the tool gets no time while 7-Zip goes on writing, so the
    // tool's reads find the pipe full and end inside 7-Zip's lines.
    const auto archiverRuns = [&] { return !ChildProcessIds(m_process->Id(), L"7z.exe").empty(); };
    // Without this wait the loop below could find no archiver yet and end before it had paused
    // anything.
    ASSERT_TRUE(WaitUntil(archiverRuns));
    // Pauses the tool for 200 ms and lets it run for 50, over and over, until 7-Zip has ended or
    // 60 seconds have passed.
    for (const auto end = std::chrono::steady_clock::now() + 60s; archiverRuns() && std::chrono::steady_clock::now() < end;) {
        {
            // The inner block ends the pause, so that the tool does run during the sleep that
            // follows.
            const PausedProcess paused(m_process->Id());
            Sleep(200);
        }
        Sleep(50);
    }
    ASSERT_TRUE(window.WaitForLogLine(L"[完成] 正在打开输出目录...", 60s)) << Utf8(window.LogText());
    const Lines lines = JobLines(window);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Everything is Ok"), lines.end()) << "7-Zip's own lines are shown";
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 6), StartOfJob("My Game", Tool(L"tools\\7z.exe")));
    // 7-Zip names each file on a line "+ NAME": every name whole, on a line of its own.
    Lines shown;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(shown), [](const std::string& line) { return line.rfind("+ ", 0) == 0; });
    // The order in which 7-Zip takes the files is not under test. Sorting both lists leaves only
    // missing, doubled or broken names as differences, and binary_search below needs its list
    // sorted.
    std::sort(shown.begin(), shown.end());
    std::sort(listed.begin(), listed.end());
    // Only for the failure message: among some 400 names, the few lines that match no file show
    // where a name was torn.
    std::string strangers;
    for (const std::string& line : shown) {
        if (!std::binary_search(listed.begin(), listed.end(), line))
            strangers += "\n  " + line;
    }
    EXPECT_EQ(shown, listed) << "lines that name no file:" << strangers;

    TempDir extracted(L"extracted");
    EXPECT_EQ(RunAndWait(L"\"" + Tool(L"tools\\7z.exe") + L"\" x -y \"-o" + extracted.Path() + L"\" \"" +
                         OutputPath(L"My Game") + L"\""),
              0u);
    EXPECT_EQ(SnapshotTree(extracted.Path()), m_gameBefore);
}

// Opens the picker twice, first cancelled, then confirmed. Only the second may touch the path edit
// and the settings file, and it saves at once, without a job.
TEST_F(ToolTest, BrowseTakesTheChosenFolderAndSavesItWithTheAppId)
{
    const ToolWindow window = Launch();
    window.Click(IDC_BROWSE);
    MessageBoxInfo picker = window.WaitForBox();
    ASSERT_TRUE(picker);
    AnswerBox(picker, IDCANCEL);
    ASSERT_TRUE(WaitUntil([&] { return window.OpenBoxes().empty(); }));
    EXPECT_EQ(window.Text(IDC_PATH), CString()) << "a cancelled picker changes nothing";
    EXPECT_FALSE(Exists(Tool(L"qubrix.ini")));

    window.Click(IDC_BROWSE);
    picker = window.WaitForBox();
    ASSERT_TRUE(picker);
    // The picker's file name box takes a typed path, as an operator may paste one.
    SendMessageW(GetDlgItem(picker.hwnd, 1152), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(m_game.Path().GetString()));
    AnswerBox(picker, IDOK);
    ASSERT_TRUE(WaitUntil([&] { return window.Text(IDC_PATH) == m_game.Path(); }));
    EXPECT_EQ(StoredSetting(L"appid"), CString()) << "saved with the empty AppID";
    EXPECT_EQ(StoredSetting(L"path"), m_game.Path());
}

TEST_F(ToolTest, AboutBoxOpensFromTheSystemCommandAndClosesWithEnter)
{
    const ToolWindow window = Launch();
    window.SysCommand(0x0013);
    const MessageBoxInfo about = window.WaitForBox();
    ASSERT_TRUE(about);
    EXPECT_EQ(Utf8(about.caption), "关于 qubrix");
    EXPECT_EQ(about.owner, window.Handle());
    EXPECT_FALSE(IsWindowEnabled(window.Handle())) << "the main dialog waits for the About box";
    // The keys go to the OK button of the box itself, so they reach it whichever window has the
    // focus.
    PostMessageW(GetDlgItem(about.hwnd, IDOK), WM_KEYDOWN, VK_RETURN, 0x001C0001);
    PostMessageW(GetDlgItem(about.hwnd, IDOK), WM_KEYUP, VK_RETURN, 0xC01C0001);
    EXPECT_TRUE(WaitUntil([&] { return window.OpenBoxes().empty(); }));
    EXPECT_TRUE(WaitUntil([&] { return IsWindowEnabled(window.Handle()) != FALSE; }));
}

// Each way out ends the process, so each round launches a new one.
TEST_F(ToolTest, EscapeAndTheCloseCommandEndTheProcess)
{
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Esc" : "Close from the system menu or the close box");
        const ToolWindow window = Launch();
        if (escape)
            window.PressKey(IDC_APPID, VK_ESCAPE);
        else
            window.SysCommand(SC_CLOSE);
        // The exit code means something only once the process has ended, so a tool that stays open
        // stops the test here.
        ASSERT_TRUE(m_process->HasExited(10s));
        EXPECT_EQ(m_process->ExitCode(), 0u);
    }
}
