#include "FileHolders.h"

#include "FakeRestartManager.h"
#include "Locations.h"
#include "TestSupport.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using namespace testing_support;

namespace {

const wchar_t kArchive[] = L"C:\\Qubrix\\480_001.7z";
const wchar_t kKept[] = L"C:\\Qubrix\\480_001.7z.previous";

bool WaitUntil(const std::function<bool()>& condition)
{
    for (int i = 0; i < 200; ++i) {
        if (condition())
            return true;
        Sleep(50);
    }
    return false;
}

} // namespace

// What the Restart Manager answers about one file, and what the log says of it. Every session that
// began has ended: Windows has room for only 64 of them at a time.
TEST(FileHoldersTest, NamesTheProgramsThatTheRestartManagerNamesAndNothingWhereItFails)
{
    struct Case {
        const char* name;
        std::vector<FakeProgram> holders;
        std::string described;
        DWORD startResult = ERROR_SUCCESS;
        DWORD registerResult = ERROR_SUCCESS;
        DWORD listResult = ERROR_SUCCESS;
        bool listGrows = false;
    };
    std::vector<FakeProgram> ten;
    std::string tenDescribed;
    for (DWORD id = 1; id <= 10; ++id) {
        ten.push_back({id, L"查看器 " + std::to_wstring(id)});
        tenDescribed += (id == 1 ? "" : "、") + Utf8(ten.back().name.c_str()) + " (进程 " + std::to_string(id) + ")";
    }
    const Case cases[] = {
        {"nobody holds it", {}, ""},
        {"one holder", {{4321, L"照片"}}, "照片 (进程 4321)"},
        {"two holders", {{4321, L"照片"}, {99, L"Notepad"}}, "照片 (进程 4321)、Notepad (进程 99)"},
        {"more holders than the first list has room for", ten, tenDescribed},
        {"a holder without a name", {{7, L""}}, "进程 7"},
        {"the tool itself beside another program", {{GetCurrentProcessId(), L"qubrix"}, {5, L"备份"}}, "备份 (进程 5)"},
        {"only the tool itself", {{GetCurrentProcessId(), L"qubrix"}}, ""},
        {"no session", {{4321, L"照片"}}, "", ERROR_ACCESS_DENIED},
        {"the file cannot be registered", {{4321, L"照片"}}, "", ERROR_SUCCESS, ERROR_BAD_ARGUMENTS},
        {"the list fails", {{4321, L"照片"}}, "", ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
        {"the list grows at every call", {{4321, L"照片"}}, "", ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRestartManager manager;
        FakeRestartManagerState& state = manager.State();
        state.holders[kArchive] = c.holders;
        state.startResult = c.startResult;
        state.registerResult = c.registerResult;
        state.listResult = c.listResult;
        state.listGrows = c.listGrows;

        EXPECT_EQ(Utf8Lines(DescribeHolders({kArchive}, manager.Calls())), Lines{c.described});
        EXPECT_EQ(Utf8Lines(HolderLines(kArchive, {}, manager.Calls())),
                  c.described.empty() ? Lines() : Lines{Utf8(kHoldersLine) + c.described});
        EXPECT_EQ(state.ended.load(), state.started.load());
        EXPECT_EQ(state.started.load(), c.startResult == ERROR_SUCCESS ? 2 : 0);
    }
}

TEST(FileHoldersTest, WithoutARestartManagerNothingIsNamed)
{
    EXPECT_EQ(Utf8Lines(DescribeHolders({kArchive, kKept}, RestartManager())), (Lines{"", ""}));
    EXPECT_TRUE(HolderLines(kArchive, {kKept}, RestartManager()).empty());
}

// Each file in a session of its own, which names only its holders; a file that the line before
// does not name gets a line with its path first.
TEST(FileHoldersTest, NamesTheHoldersOfEachFileAndTheFilesThatTheLineBeforeDoesNotName)
{
    const wchar_t log[] = L"C:\\游戏\\日志\\运行日志.log";
    FakeRestartManager manager;
    manager.State().holders[kArchive] = {{4321, L"照片"}};
    manager.State().holders[log] = {{12, L"游戏服务器"}};

    EXPECT_EQ(Utf8Lines(DescribeHolders({kArchive, kKept, log}, manager.Calls())),
              (Lines{"照片 (进程 4321)", "", "游戏服务器 (进程 12)"}));
    EXPECT_EQ(Utf8Lines(HolderLines(kKept, {kArchive}, manager.Calls())),
              (Lines{"[信息] 文件: " + Utf8(kArchive), "[信息] 正在使用该文件的程序: 照片 (进程 4321)"}));
    EXPECT_EQ(Utf8Lines(HolderLines(kArchive, {kKept}, manager.Calls())),
              (Lines{"[信息] 正在使用该文件的程序: 照片 (进程 4321)"}));
    EXPECT_EQ(manager.State().ended.load(), 7);
}

// The Restart Manager may hang: the job goes on without its answer and with those it gave in time,
// and nobody asks it again until the lookup that hangs has ended.
TEST(FileHoldersTest, ARestartManagerThatDoesNotAnswerHoldsNothingUp)
{
    const UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> answered{false};
    FakeRestartManager hanging;
    // Time enough for the answer that comes at once.
    hanging.State().patienceMs = 2000;
    hanging.State().holders[kArchive] = {{4321, L"照片"}};
    hanging.State().holders[kKept] = {{5, L"备份"}};
    hanging.State().whileListing = [&, event = release.Get()](const std::wstring& file) {
        if (file != kKept)
            return;
        // Long past any patience: a lookup that waited for the answer would see it.
        WaitForSingleObject(event, 30000);
        answered = true;
    };
    EXPECT_EQ(Utf8Lines(DescribeHolders({kArchive, kKept}, hanging.Calls())), (Lines{"照片 (进程 4321)", ""}));
    EXPECT_FALSE(answered) << "the job waited for the answer";

    FakeRestartManager other;
    other.State().holders[kArchive] = {{4321, L"照片"}};
    EXPECT_TRUE(HolderLines(kArchive, {}, other.Calls()).empty());
    EXPECT_EQ(other.State().started.load(), 0) << "asked while the other lookup hangs";

    SetEvent(release.Get());
    EXPECT_TRUE(WaitUntil([&] { return !HolderLines(kArchive, {}, other.Calls()).empty(); }))
        << "asked again once the lookup that hung has ended";
    EXPECT_TRUE(WaitUntil([&] { return hanging.State().ended.load() == 2; }));
}

// Windows' own, under Wine too: rstrtmgr.dll from the system directory. A program that holds a
// file is named with its process id, or, where the Restart Manager names nobody, nothing is said.
TEST(FileHoldersTest, TheSystemsRestartManagerNamesTheProgramThatHoldsAFileOrNothing)
{
    const RestartManager& system = ToolRestartManager();
    ASSERT_TRUE(system.startSession && system.registerFiles && system.getList && system.endSession);

    TempDir dir(L"held");
    InstallFakeArchiver(dir.Path(), "openarchive\nsleep 60000\n");
    const CString held = dir / L"运行日志.log";
    CString commandLine = L"\"" + dir / L"7z.exe" + L"\" \"" + held + L"\" *";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    ASSERT_TRUE(CreateProcessW(nullptr, commandLine.GetBuffer(0), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &info));
    const UniqueHandle holder(info.hProcess);
    const UniqueHandle thread(info.hThread);
    ASSERT_TRUE(WaitUntil([&] {
        const UniqueFileHandle file(CreateFileW(held, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
        return !file && GetLastError() == ERROR_SHARING_VIOLATION;
    }));

    const CString described = DescribeHolders({held})[0];
    TerminateProcess(holder.Get(), 0);
    WaitForSingleObject(holder.Get(), 10000);
    const CString pid = L"(进程 " + CString(std::to_wstring(info.dwProcessId).c_str()) + L")";
    EXPECT_TRUE(described.IsEmpty() || described.Find(pid) > 0) << Utf8(described);
}
