// The flood part: the fake archiver prints as fast as it can while the driver pings the dialog
// and clicks into it with the mouse; against the job's own pipe reader with nothing behind it.
#include "Bench.h"
#include "FloodLines.h"
#include "resource.h"

#include <algorithm>
#include <cstdio>

using namespace testing_support;
using namespace driver;

namespace bench {

// Runs the same flood twice, first through the bare pipe reader and then through the dialog, so
// that the second time can be read against the first. A pinger and a click probe work beside the
// job in the dialog and are stopped once it is idle. The pane's text is then checked for lost or
// cut lines, and its size goes into the memory limit. Last come clicks into the idle dialog, which
// show what a click costs without a job running.
void BenchFlood(unsigned long lineCount)
{
    constexpr unsigned long kWidth = 60;
    std::printf("\n2. Flood: the fake archiver prints %lu lines of %lu characters as fast as it can\n", lineCount, kWidth);
    // With a lineCount of 1000 this gives "flood 1000 60"; the pane check below takes the same
    // count and width, so they have to stay in step.
    std::string script = "flood " + std::to_string(lineCount) + " " + std::to_string(kWidth) + "\n";
    TempDir game(L"flood game");
    WriteBytes(game / L"Game.exe", "MZ game");

    // The limit: the job's own pipe reader with nothing behind it.
    ToolDir reader(L"null reader");
    reader.Copy(L"null_reader.exe", L"null_reader.exe");
    InstallFakeArchiver(reader.Path(), script);
    const std::string limit = RunForOutput(L"\"" + (reader / L"null_reader.exe") + L"\" \"" + game.Path() + L"\"", reader.Path()).output;

    ToolDir tool(L"flood tool");
    tool.Copy(L"qubrix.exe", L"qubrix.exe");
    InstallFakeArchiver(tool.Path(), script);
    Process qubrix = Process::Start(tool / L"qubrix.exe");
    const ToolWindow window(qubrix);
    // Taken before Pack is pressed, as the part of the peak that the job did not cause.
    const SIZE_T startPeak = MemoryOf(qubrix.Handle()).peak;
    Pinger pinger(window.Handle());
    InputProbe clicks(window);
    const JobTimes job = RunJob(window, qubrix.Id(), game.Path());
    const std::vector<double> pings = Milliseconds(pinger.Stop());
    const std::vector<double> clickLatencies = Milliseconds(clicks.Stop());
    // Read before the log text is fetched: the tool copies the whole text to answer that, which
    // could raise the peak and be charged to the job.
    const SIZE_T peak = MemoryOf(qubrix.Handle()).peak;

    const std::vector<CString> lines = window.LogLines();
    size_t output = 0;
    // Find gives 0 only where the line begins with the mark, so a line that merely contains it
    // further on is passed over.
    while (output < lines.size() && lines[output].Find(L"[输出] ") != 0)
        ++output;
    const FloodInPane flood = FindFloodLines(lines, output + 1, lineCount, kWidth);
    // UTF-16 takes two bytes a character, so a pane of 5,000,000 characters counts as 10,000,000
    // bytes.
    const double logTextBytes = static_cast<double>(window.LogText().GetLength()) * sizeof(wchar_t);
    const double idleSeconds = Seconds(job.idle - job.archiverExited);
    const double p99 = Percentile(pings, 0.99);
    // The allowance grows with the text kept: 64 MB plus 10 MB of log text allows 74 MB.
    const double allowed = 64.0 + Megabytes(logTextBytes);

    const unsigned long lost = lineCount - flood.shown;
    std::printf("   lines printed %lu, shown in the pane in order %lu, lost %lu   %s; %lu of those shown cut in two where a read ended   %s\n",
                lineCount, flood.shown, lost, Target("0 lost", lost, 0, " lines").c_str(), flood.split,
                Target("0 cut", flood.split, 0, " lines").c_str());
    std::printf("   Pack pressed to archiver exit %.2f s; archiver exit to idle %.2f s   %s\n", Seconds(job.archiverExited - job.pressed),
                idleSeconds, Target("<= 1 s", idleSeconds, 1.0, " s").c_str());
    // No line break here: the one after the figure comes from the reader's own output.
    std::printf("   null reader (the job's pipe reader, empty sink), whole job: %s", limit.c_str());
    std::printf("   qubrix.exe, Pack pressed to idle: %.2f s\n", Seconds(job.idle - job.pressed));
    std::printf("   ping answers (%zu, every 50 ms): median %.1f ms, p99 %.1f ms, max %.1f ms   %s\n", pings.size(),
                Percentile(pings, 0.5), p99, Percentile(pings, 1.0), Target("p99 <= 100 ms", p99, 100, " ms").c_str());
    // With fewer than 20 answers the target counts as missed however quick they were, as a p99 of
    // so few says little.
    const double clickP99 = Percentile(clickLatencies, 0.99);
    std::printf("   mouse clicks during the job (%zu answered, %zu not within 30 s), click to focus in the clicked control:"
                " median %.1f ms, p99 %.1f ms, max %.1f ms   %s\n",
                clickLatencies.size(), clicks.Unanswered(), Percentile(clickLatencies, 0.5), clickP99,
                Percentile(clickLatencies, 1.0),
                clickLatencies.size() < 20 ? "(target: at least 20 clicks: MISSED)"
                                           : Target("p99 <= 100 ms", clickP99, 100, " ms").c_str());
    // The anchor: the same clicks into the idle dialog, its pane now holding the whole flood.
    std::vector<double> idleLatencies;
    for (int i = 0; i < 20; ++i) {
        // Alternating between two controls makes each click move the focus, which is what is
        // timed; a negative latency is left out of the figures.
        const double latency = ClickLatency(window, kClickTargets[i % 2]);
        if (latency >= 0)
            idleLatencies.push_back(latency);
        Sleep(250);
    }
    std::printf("   the same clicks into the idle dialog after the job (%zu of 20 answered): median %.1f ms, p99 %.1f ms\n",
                idleLatencies.size(), Percentile(idleLatencies, 0.5), Percentile(idleLatencies, 0.99));
    char allowedText[64];
    std::snprintf(allowedText, sizeof(allowedText), "<= 64 MB + log text = %.1f MB", allowed);
    std::printf("   peak working set: %.1f MB (%.1f MB before the job); log text %.1f MB   %s\n",
                Megabytes(static_cast<double>(peak)), Megabytes(static_cast<double>(startPeak)), Megabytes(logTextBytes),
                Target(allowedText, Megabytes(static_cast<double>(peak)), allowed, " MB").c_str());
    qubrix.Kill();
}

} // namespace bench
