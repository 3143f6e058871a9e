// The day part: an operator who keeps the dialog open packs job after job in it, each job the
// fake archiver's flood; the log pane's bound is what keeps the tool's memory from growing.
#include "Bench.h"
#include "resource.h"

#include <richedit.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

using namespace testing_support;
using namespace driver;

namespace bench {
namespace {

// The rows of the pane, as it counts them: each line, and a row more for each wrap of a long
// line, and the empty row after the last line break. Asks for nothing as large as its text, which
// the tool would have to copy.
unsigned long PaneRows(const ToolWindow& window)
{
    DWORD_PTR rows = 0;
    SendMessageTimeoutW(window.Item(IDC_LOG), EM_GETLINECOUNT, 0, 0, SMTO_ABORTIFHUNG, 30000, &rows);
    return static_cast<unsigned long>(rows);
}

// The pane's first line, from the first characters of its text. Not EM_GETLINE: Wine sizes its
// answer across processes by a word in front of the buffer that it does not set, and a large one
// ends the tool's process ("wine client error: partial write").
CString FirstPaneLine(const ToolWindow& window)
{
    wchar_t text[256] = {};
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window.Item(IDC_LOG), WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG,
                        30000, &copied);
    const CString start(text, static_cast<int>(std::min<DWORD_PTR>(copied, std::size(text) - 1)));
    const int end = start.Find(L'\r');
    return end < 0 ? start : start.Left(end);
}

} // namespace

void BenchDay(int jobs, unsigned long linesPerJob)
{
    constexpr unsigned long kWidth = 60;
    std::printf("\n6. A day in one dialog: %d jobs one after the other, each the fake archiver printing %lu lines of %lu"
                " characters as fast as it can\n",
                jobs, linesPerJob, kWidth);
    std::fflush(stdout);
    TempDir game(L"day game");
    WriteBytes(game / L"Game.exe", "MZ game");
    ToolDir tool(L"day tool");
    tool.Copy(L"qubrix.exe", L"qubrix.exe");
    InstallFakeArchiver(tool.Path(), "flood " + std::to_string(linesPerJob) + " " + std::to_string(kWidth) + "\n");
    Process qubrix = Process::Start(tool / L"qubrix.exe");
    const ToolWindow window(qubrix);
    const DialogMeter meter(window);
    Pinger pinger(window.Handle(), std::chrono::milliseconds(20));
    PaneSwaps swaps(window);

    std::vector<double> seconds;
    std::vector<Memory> memory;
    std::vector<JobTimes> times;
    std::vector<Answer> clicks;
    std::vector<DialogMeter::Reading> readings;
    int firstTrimmed = 0;
    for (int job = 1; job <= jobs; ++job) {
        if (qubrix.HasExited()) {
            std::printf("   job %2d: the tool's process has ended (exit code 0x%08lX)\n", job, qubrix.ExitCode());
            break;
        }
        readings.push_back(meter.Read());
        try {
            InputProbe probe(window, std::chrono::milliseconds(100));
            times.push_back(RunJob(window, qubrix.Id(), game.Path()));
            const std::vector<Answer> jobClicks = probe.Stop();
            clicks.insert(clicks.end(), jobClicks.begin(), jobClicks.end());
        } catch (const std::exception& error) {
            std::printf("   job %2d: %s%s\n", job, error.what(), qubrix.HasExited() ? "; the tool's process has ended" : "");
            readings.pop_back();
            break;
        }
        readings.push_back(meter.Read());
        const JobTimes& last = times.back();
        seconds.push_back(Seconds(last.idle - last.pressed));
        memory.push_back(MemoryOf(qubrix.Handle()));
        const bool trimmed = RemovedLogLines(FirstPaneLine(window)) > 0;
        if (trimmed && firstTrimmed == 0)
            firstTrimmed = job;
        double share = 0;
        const std::string busy = BusyFigures(readings[readings.size() - 2], readings.back(), share);
        std::printf("   job %2d: Pack to idle %6.2f s (%+5.1f %% on the first); peak working set %7.1f MB, now %7.1f MB;"
                    " the pane %7lu rows%s\n",
                    job, seconds.back(), (seconds.back() / seconds.front() - 1) * 100, Megabytes(static_cast<double>(memory.back().peak)),
                    Megabytes(static_cast<double>(memory.back().workingSet)), PaneRows(window),
                    trimmed ? ", begins with the removal line" : "");
        std::printf("           the dialog %s\n", busy.c_str());
        std::fflush(stdout);
    }
    const std::vector<Answer> pings = pinger.Stop();
    const std::vector<Clock::time_point> paneSwaps = swaps.Stop();
    if (seconds.empty()) {
        qubrix.Kill();
        return;
    }
    PrintStalls(pings, clicks, paneSwaps, swaps.Swaps(), times.front().pressed, times.back().idle);

    // Read once at the end, since the tool copies the whole text for it.
    const std::vector<CString> lines = window.LogLines();
    const CString first = lines.empty() ? CString() : lines.front();
    std::printf("   the pane at the end: %zu lines; its first: %s\n", lines.size(), Utf8(first).c_str());
    double share = 0;
    std::printf("   over all jobs, Pack to idle, the dialog %s\n", BusyFigures(readings.front(), readings.back(), share).c_str());
    const double slowest = *std::max_element(seconds.begin(), seconds.end());
    std::printf("   slowest job %.2f s against the first %.2f s: %.3f   %s\n", slowest, seconds.front(), slowest / seconds.front(),
                Target("<= 1.10", slowest / seconds.front(), 1.10, "").c_str());
    if (firstTrimmed == 0) {
        std::printf("   the pane never reached its bound: peak working set %.1f MB   (target: stops growing at the bound:"
                    " NOT MEASURED)\n",
                    Megabytes(static_cast<double>(memory.back().peak)));
    } else {
        const double atBound = Megabytes(static_cast<double>(memory[static_cast<size_t>(firstTrimmed - 1)].peak));
        const double last = Megabytes(static_cast<double>(memory.back().peak));
        char target[96];
        std::snprintf(target, sizeof(target), "stops growing, <= 1.01 x %.1f MB", atBound);
        std::printf("   peak working set %.1f MB after job %d, the first that reached the bound; %.1f MB after job %zu   %s\n",
                    atBound, firstTrimmed, last, memory.size(), Target(target, last, atBound * 1.01, " MB").c_str());
    }
    qubrix.Kill();
}

} // namespace bench
