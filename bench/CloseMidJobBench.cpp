// How long qubrix.exe takes to end when its dialog is closed while the archiver runs: first the
// archiver and a child that it started are ended and the unfinished archive is removed. The target
// is 2 s from the close to the end of the process. Then how soon the dialog is idle again when the
// archiver exits and leaves that child running, holding its output pipe: the target is 1 s from
// the archiver's exit. Prints every run and the slowest of each.
#include "Driver.h"
#include "TestSupport.h"
#include "resource.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

using namespace testing_support;
using namespace driver;

namespace {

constexpr int kRuns = 10;

struct Staged {
    TempDir tool{L"tool"};
    TempDir game{L"game"};
    explicit Staged(const std::string& script)
    {
        WriteBytes(game / L"Game.exe", "MZ game");
        CopyFileW(StagedFile(L"qubrix.exe"), tool / L"qubrix.exe", FALSE);
        InstallFakeArchiver(tool.Path(), script);
    }
    void Pack(const ToolWindow& window) const
    {
        window.SetText(IDC_APPID, L"480");
        window.SetText(IDC_PATH, game.Path());
        window.Click(IDC_PACK);
    }
};

long long MillisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

bool BenchClose()
{
    long long slowest = 0;
    for (int run = 1; run <= kRuns; ++run) {
        DeleteFileW(StagedToolDirectory() + L"\\child.pid");
        const Staged staged("spawn " + Utf8(StagedToolDirectory() + L"\\child.pid") + "\nopenarchive\nout working\\n\nsleep 60000\n");
        const Process process = Process::Start(staged.tool / L"qubrix.exe", CString(), staged.tool.Path());
        const ToolWindow window(process);
        staged.Pack(window);
        if (!window.WaitForLogLine(L"working")) {
            std::printf("run %d: the archiver did not start\n", run);
            return false;
        }
        const auto closed = std::chrono::steady_clock::now();
        window.SysCommand(SC_CLOSE);
        const bool ended = process.HasExited(30s);
        const long long ms = MillisecondsSince(closed);
        std::printf("close run %d: %s after %lld ms; archive %s\n", run, ended ? "ended" : "still running", ms,
                    Exists(staged.tool / L"480_001.7z") ? "left behind" : "removed");
        slowest = std::max(slowest, ms);
    }
    std::printf("slowest close of %d: %lld ms (target: 2000 ms)\n", kRuns, slowest);
    return true;
}

bool BenchChildLeftRunning()
{
    long long slowest = 0;
    for (int run = 1; run <= kRuns; ++run) {
        const CString archiverPid = StagedToolDirectory() + L"\\archiver.pid";
        DeleteFileW(archiverPid);
        DeleteFileW(StagedToolDirectory() + L"\\child.pid");
        const Staged staged("pid " + Utf8(archiverPid) + "\nspawn " + Utf8(StagedToolDirectory() + L"\\child.pid") +
                            "\nwaitfile " + Utf8(StagedToolDirectory() + L"\\go") + "\narchive7z\n");
        DeleteFileW(StagedToolDirectory() + L"\\go");
        const Process process = Process::Start(staged.tool / L"qubrix.exe", CString(), staged.tool.Path());
        const ToolWindow window(process);
        staged.Pack(window);
        UniqueHandle archiver;
        WaitUntil([&] {
            // The archiver writes the file shared with nobody: until it has, the file cannot be read.
            try {
                const std::string pid = ReadBytes(archiverPid);
                if (!pid.empty())
                    archiver.Reset(OpenProcess(SYNCHRONIZE, FALSE, std::stoul(pid)));
            } catch (const std::exception&) {
            }
            return static_cast<bool>(archiver);
        });
        if (!archiver) {
            std::printf("run %d: the archiver did not start\n", run);
            return false;
        }
        // The archiver waits for this file, so that its exit is timed from here, where the bench waits.
        WriteBytes(StagedToolDirectory() + L"\\go", "go");
        WaitForSingleObject(archiver.Get(), 30000);
        const auto exited = std::chrono::steady_clock::now();
        const bool idle = WaitUntil([&] { return window.IsEnabled(IDC_PACK); }, 30s);
        const long long ms = MillisecondsSince(exited);
        std::printf("child run %d: %s after %lld ms\n", run, idle ? "idle" : "still busy", ms);
        slowest = std::max(slowest, ms);
    }
    std::printf("slowest from the archiver's exit to idle, its child left running, of %d: %lld ms (target: 1000 ms)\n",
                kRuns, slowest);
    return true;
}

} // namespace

int wmain()
{
    return BenchClose() && BenchChildLeftRunning() ? 0 : 1;
}
