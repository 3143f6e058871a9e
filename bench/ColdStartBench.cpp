// The start part: qubrix.exe's cold start to a visible dialog, against a minimal Win32 dialog
// program started the same way.
#include "Bench.h"

#include <cstdio>

using namespace testing_support;
using namespace driver;

namespace bench {
namespace {

// From CreateProcess until a top-level dialog of the process is visible with its controls.
double StartToVisibleDialog(const CString& executable)
{
    const Clock::time_point start = Clock::now();
    Process process = Process::Start(executable);
    for (;;) {
        for (HWND hwnd : TopLevelWindows(process.Id())) {
            // #32770 is the window class of system dialogs. GW_CHILD finds a window only once the
            // dialog has at least one control, so an empty frame does not count.
            if (IsWindowVisible(hwnd) && ClassName(hwnd) == L"#32770" && GetWindow(hwnd, GW_CHILD)) {
                const double seconds = Seconds(Clock::now() - start);
                // The time is taken before the kill, so ending the process adds nothing to it.
                process.Kill();
                return seconds;
            }
        }
        // Without this check, a program that fails at start-up would keep the loop polling
        // forever.
        if (process.HasExited())
            throw std::runtime_error("the program ended without showing its dialog");
        Sleep(1);
    }
}

} // namespace

void BenchColdStart()
{
    constexpr int kRounds = 15;
    std::printf("\n3. Cold start to a visible dialog, against a minimal Win32 dialog program started the same way\n");
    ToolDir tool(L"start tool");
    tool.Copy(L"qubrix.exe", L"qubrix.exe");
    tool.Copy(L"minimal_dialog.exe", L"minimal_dialog.exe");
    // The results of these two starts are dropped: the first run of a fresh copy may pay for disk
    // reads that later runs find cached.
    StartToVisibleDialog(tool / L"minimal_dialog.exe");
    StartToVisibleDialog(tool / L"qubrix.exe");
    std::vector<double> minimal;
    std::vector<double> qubrix;
    for (int round = 0; round < kRounds; ++round) {
        // The programs take turns, so a change in the machine's load during the run touches both
        // alike.
        minimal.push_back(StartToVisibleDialog(tool / L"minimal_dialog.exe"));
        qubrix.push_back(StartToVisibleDialog(tool / L"qubrix.exe"));
    }
    // Of 15 values, fraction 0.5 gives rank ceil(7.5) = 8, the middle one; below, 0 is raised to
    // rank 1, the minimum, and 1 gives rank 15, the maximum.
    const double ratio = Percentile(qubrix, 0.5) / Percentile(minimal, 0.5);
    std::printf("   minimal dialog: median %.0f ms (min %.0f, max %.0f) of %d starts\n", Percentile(minimal, 0.5) * 1000,
                Percentile(minimal, 0) * 1000, Percentile(minimal, 1) * 1000, kRounds);
    std::printf("   qubrix.exe:     median %.0f ms (min %.0f, max %.0f) of %d starts\n", Percentile(qubrix, 0.5) * 1000,
                Percentile(qubrix, 0) * 1000, Percentile(qubrix, 1) * 1000, kRounds);
    // A ratio has no unit, hence the empty string: 1.35 prints "MISSED by 0.15".
    std::printf("   ratio of medians: %.2f   %s\n", ratio, Target("<= 1.2", ratio, 1.2, "").c_str());
}

} // namespace bench
