// How long qubrix.exe takes to end when its dialog is closed while the archiver runs: first the
// archiver and a child that it started are ended and the unfinished archive is removed. The target
// is 2 s from the close to the end of the process. Prints every run and the slowest.
#include "Driver.h"
#include "TestSupport.h"
#include "resource.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace testing_support;
using namespace driver;

int wmain()
{
    constexpr int kRuns = 10;
    long long slowest = 0;
    for (int run = 1; run <= kRuns; ++run) {
        const TempDir tool(L"tool");
        const TempDir game(L"game");
        WriteBytes(game / L"Game.exe", "MZ game");
        CopyFileW(StagedFile(L"qubrix.exe"), tool / L"qubrix.exe", FALSE);
        InstallFakeArchiver(tool.Path(), "spawn " + Utf8(tool / L"child.pid") + "\nopenarchive\nout working\\n\nsleep 60000\n");

        const Process process = Process::Start(tool / L"qubrix.exe", CString(), tool.Path());
        const ToolWindow window(process);
        window.SetText(IDC_APPID, L"480");
        window.SetText(IDC_PATH, game.Path());
        window.Click(IDC_PACK);
        if (!window.WaitForLogLine(L"working")) {
            std::printf("run %d: the archiver did not start\n", run);
            return 1;
        }
        const auto closed = std::chrono::steady_clock::now();
        window.SysCommand(SC_CLOSE);
        const bool ended = process.HasExited(30s);
        const long long ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed).count();
        std::printf("run %d: %s after %lld ms; archive %s\n", run, ended ? "ended" : "still running", ms,
                    Exists(tool / L"480_001.7z") ? "left behind" : "removed");
        slowest = std::max(slowest, ms);
    }
    std::printf("slowest close of %d: %lld ms (target: 2000 ms)\n", kRuns, slowest);
    return 0;
}
