// The pause part: the fake archiver prints a burst of lines, stops for a while, prints the next; the
// bench times from the moment it printed a burst's last line until the log pane has painted it.
#include "Bench.h"
#include "DialogMeter.h"

#include <algorithm>
#include <cstdio>

using namespace testing_support;
using namespace driver;

namespace bench {
namespace {

constexpr wchar_t kMarker[] = L"the last line before a pause";

// Every other burst a flood of 2 000 lines as fast as the archiver can print, the others a trickle
// of 100 lines some 2 ms apart, as 7-Zip prints for small files; each burst ends with the marked
// line, whose time the archiver notes, and a pause of 400 ms.
std::string PausesScript(int pauses, const CString& stamps)
{
    std::string script;
    for (int pause = 0; pause < pauses; ++pause) {
        if (pause % 2 == 0) {
            script += "flood 2000 60\n";
        } else {
            for (int line = 0; line < 100; ++line)
                script += "out + Area00\\\\Zone000\\\\trickle_" + std::to_string(line) + ".txt\\r\\nsleep 2\n";
        }
        script += "out " + Utf8(kMarker) + " " + std::to_string(pause) + "\\r\\n\nstamp " + Utf8(stamps) + "\nsleep 400\n";
    }
    return script + "archive7z\n";
}

} // namespace

void BenchPause(int pauses)
{
    std::printf("\n8. Pauses: the fake archiver prints %d bursts, every other one a flood of 2 000 lines and the others 100 lines"
                " 2 ms apart, each followed by 400 ms without a line; from the printing of a burst's last line until the pane has"
                " painted it\n",
                pauses);
    std::fflush(stdout);
    TempDir game(L"pause game");
    WriteBytes(game / L"Game.exe", "MZ game");
    ToolDir tool(L"pause tool");
    tool.Copy(L"qubrix.exe", L"qubrix.exe");
    const CString stamps = tool / L"stamps.txt";
    InstallFakeArchiver(tool.Path(), PausesScript(pauses, stamps));
    Process qubrix = Process::Start(tool / L"qubrix.exe");
    const ToolWindow window(qubrix);
    DialogMeter meter(window);
    meter.WatchFor(kMarker);
    const DialogMeter::Reading before = meter.Read();
    const JobTimes job = RunJob(window, qubrix.Id(), game.Path());
    double share = 0;
    const std::string busy = BusyFigures(before, meter.Read(), share);
    const std::vector<DialogMeter::Marked> shown = meter.MarkersShown();
    std::vector<LONGLONG> printedAt;
    if (FILE* printed = _wfopen(stamps, L"rb")) {
        for (long long ticks = 0; std::fscanf(printed, "%lld", &ticks) == 1;)
            printedAt.push_back(ticks);
        std::fclose(printed);
    }
    LARGE_INTEGER frequency = {};
    QueryPerformanceFrequency(&frequency);
    const auto ms = [&](LONGLONG ticks) {
        return static_cast<double>(ticks) * 1000.0 / static_cast<double>(frequency.QuadPart);
    };
    // After a flood and after a trickle: until the line was painted, and until its insertion began.
    std::vector<double> painted[2], inserted[2];
    int unpainted = 0;
    for (size_t i = 0; i < printedAt.size(); ++i) {
        if (i >= shown.size() || shown[i].painted == 0) {
            ++unpainted;
            continue;
        }
        painted[i % 2].push_back(ms(shown[i].painted - printedAt[i]));
        inserted[i % 2].push_back(ms(shown[i].inserted - printedAt[i]));
    }
    std::vector<double> all = painted[0];
    all.insert(all.end(), painted[1].begin(), painted[1].end());
    for (int kind = 0; kind < 2; ++kind) {
        std::printf("   after a %s: painted after median %.1f ms, the longest %.1f ms; its insertion began after median %.1f ms,"
                    " the longest %.1f ms\n",
                    kind == 0 ? "flood" : "trickle", Percentile(painted[kind], 0.5), Percentile(painted[kind], 1.0),
                    Percentile(inserted[kind], 0.5), Percentile(inserted[kind], 1.0));
    }
    std::printf("   %zu pauses, %d never painted: the last line of a pause on the screen after at most %.1f ms   %s\n",
                printedAt.size(), unpainted, Percentile(all, 1.0),
                all.empty() || unpainted > 0 || static_cast<int>(printedAt.size()) != pauses
                    ? "(target <= 100 ms: MISSED, not every pause measured)"
                    : Target("<= 100 ms", Percentile(all, 1.0), 100, " ms").c_str());
    std::printf("   Pack to idle %.2f s; the dialog %s\n", Seconds(job.idle - job.pressed), busy.c_str());
    qubrix.Kill();
}

} // namespace bench
