// What the log pane and the window's queue cost under this platform, message by message: the
// append of one line at a time, one insertion for a batch of lines shown as it goes, the same
// with redrawing off until the batch is in, the pane's memory per line, and the append that
// finds the pane past its bound. The pane is the
// main dialog's own, from its template, shown on the screen.
#include "FloodLines.h"
#include "LogPane.h"
#include "PackChannel.h"
#include "resource.h"

#include <windows.h>
#include <psapi.h>
#include <richedit.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned long kWidth = 60;
constexpr size_t kBatch = 1000;
constexpr unsigned long kFilled = 100000;

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

INT_PTR CALLBACK TemplateOnlyProc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

void PumpMessages()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

SIZE_T WorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.WorkingSetSize;
}

// Hands out the flood's lines, numbered on from wherever the pane has got to.
class Lines {
public:
    std::vector<CString> Next(size_t count)
    {
        std::vector<CString> lines;
        for (size_t i = 0; i < count; ++i)
            lines.push_back(FloodLine(++m_number, kWidth));
        return lines;
    }
    // The same lines as the pane's text, each with its CR LF.
    CString NextText(size_t count)
    {
        CString text;
        for (const CString& line : Next(count))
            text += line + L"\r\n";
        return text;
    }
    unsigned long Count() const { return m_number; }

private:
    unsigned long m_number = 0;
};

// Times named steps over several rounds and prints the mean of each, per round and per line.
class Steps {
public:
    explicit Steps(size_t linesPerRound) : m_linesPerRound(linesPerRound) {}
    void Time(const char* name, const std::function<void()>& step)
    {
        const Clock::time_point start = Clock::now();
        step();
        const double elapsed = Milliseconds(Clock::now() - start);
        for (auto& [known, total] : m_totals) {
            if (known == name) {
                total += elapsed;
                return;
            }
        }
        m_totals.emplace_back(name, elapsed);
    }
    void EndRound()
    {
        ++m_rounds;
        PumpMessages();
    }
    void Print(const char* title) const
    {
        double sum = 0;
        std::string parts;
        char part[96];
        for (const auto& [name, total] : m_totals) {
            sum += total;
            std::snprintf(part, sizeof(part), "%s%s %.3f", parts.empty() ? "" : ", ", name.c_str(), total / m_rounds);
            parts += part;
        }
        std::printf("   %-46s %8.3f ms a call, %7.4f ms a line  (%s)\n", title, sum / m_rounds,
                    sum / m_rounds / static_cast<double>(m_linesPerRound), parts.c_str());
    }

private:
    size_t m_linesPerRound;
    int m_rounds = 0;
    std::vector<std::pair<std::string, double>> m_totals;
};

// The append of one line: four messages for every line, the pane repainting inside two of them.
void MeasureLineByLine(CRichEditCtrl& pane, LogPaneLines& paneLines, Lines& lines, int rounds)
{
    Steps steps(1);
    for (int round = 0; round < rounds; ++round) {
        const CString text = lines.NextText(1);
        int length = 0;
        steps.Time("length", [&] { length = pane.GetWindowTextLength(); });
        steps.Time("select", [&] { pane.SetSel(length, length); });
        steps.Time("replace", [&] { pane.ReplaceSel(text, FALSE); });
        paneLines.Add(text);
        steps.Time("scroll", [&] { pane.SendMessage(WM_VSCROLL, SB_BOTTOM, 0); });
        steps.EndRound();
    }
    steps.Print("one line at a time (4 messages)");
}

// One insertion for a batch, with the pane shown throughout or with redrawing off around it.
void MeasureBatch(CRichEditCtrl& pane, LogPaneLines& paneLines, Lines& lines, int rounds, bool redrawOff, size_t batch = kBatch)
{
    Steps steps(batch);
    for (int round = 0; round < rounds; ++round) {
        const CString text = lines.NextText(batch);
        int length = 0;
        if (redrawOff)
            steps.Time("redraw off", [&] { pane.SetRedraw(FALSE); });
        steps.Time("length+select", [&] {
            length = pane.GetWindowTextLength();
            pane.SetSel(length, length);
        });
        steps.Time("replace", [&] { pane.ReplaceSel(text, FALSE); });
        paneLines.Add(text);
        steps.Time("scroll", [&] { pane.SendMessage(WM_VSCROLL, SB_BOTTOM, 0); });
        if (redrawOff) {
            steps.Time("redraw on", [&] { pane.SetRedraw(TRUE); });
            steps.Time("paint", [&] { pane.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW); });
        }
        steps.EndRound();
    }
    char title[64];
    std::snprintf(title, sizeof(title), "%zu %s, one insertion, %s", batch, batch == 1 ? "line" : "lines",
                  redrawOff ? "redraw off" : "shown");
    steps.Print(title);
}

// AppendLogLines as the dialog calls it.
void MeasureAppendLogLines(CRichEditCtrl& pane, LogPaneLines& paneLines, Lines& lines, int rounds)
{
    Steps steps(kBatch);
    for (int round = 0; round < rounds; ++round) {
        const std::vector<CString> batch = lines.Next(kBatch);
        steps.Time("AppendLogLines", [&] { AppendLogLines(pane, paneLines, batch); });
        steps.EndRound();
    }
    steps.Print("AppendLogLines, 1000 lines");
}

void MeasureAt(CRichEditCtrl& pane, LogPaneLines& paneLines, Lines& lines, int lineRounds)
{
    MeasureLineByLine(pane, paneLines, lines, lineRounds);
    MeasureBatch(pane, paneLines, lines, 5, false);
    MeasureBatch(pane, paneLines, lines, 5, true);
    // What a batch costs whatever its size: the flood's batches hold a few hundred lines.
    MeasureBatch(pane, paneLines, lines, 20, true, 1);
    MeasureBatch(pane, paneLines, lines, 10, true, 300);
    MeasureAppendLogLines(pane, paneLines, lines, 5);
}

// On to the bound: the append that takes the pane past it begins a new pane, which the steps of
// its filling fill behind the shown one; the last but one step puts it in place, the last one
// destroys the old one.
void MeasureTrim(CRichEditCtrl& pane, LogPaneLines& paneLines, Lines& lines)
{
    double slowest = 0;
    for (;;) {
        const std::vector<CString> batch = lines.Next(kBatch);
        const SIZE_T before = WorkingSet();
        const Clock::time_point start = Clock::now();
        AppendLogLines(pane, paneLines, batch);
        const double elapsed = Milliseconds(Clock::now() - start);
        PumpMessages();
        if (!paneLines.Refilling()) {
            slowest = std::max(slowest, elapsed);
            continue;
        }
        const long fullLines = static_cast<long>(pane.SendMessage(EM_GETLINECOUNT)) - 1;
        std::vector<double> steps;
        for (bool more = true; more;) {
            const Clock::time_point stepStart = Clock::now();
            more = ContinueLogPaneRefill(pane, paneLines);
            steps.push_back(Milliseconds(Clock::now() - stepStart));
            PumpMessages();
        }
        const double filling = std::accumulate(steps.begin(), steps.end(), 0.0);
        const double destroy = steps.back();
        const double swap = steps.size() > 1 ? steps[steps.size() - 2] : 0;
        const double slowestFill = steps.size() > 2 ? *std::max_element(steps.begin(), steps.end() - 2) : 0;
        std::printf("   the append of %zu lines that takes the pane past its bound, at %lu lines: %.0f ms (the appends on the"
                    " way there at most %.0f ms); then %zu steps fill the new pane with %ld lines, at most %.0f ms each; the"
                    " step that puts it in place of the old pane of %ld lines %.0f ms, and the one that destroys that %.0f ms;"
                    " %.0f ms in all; the working set %.1f MB before, %.1f MB after\n",
                    kBatch, lines.Count(), elapsed, slowest, steps.size() > 2 ? steps.size() - 2 : 0,
                    static_cast<long>(pane.SendMessage(EM_GETLINECOUNT)) - 1, slowestFill, fullLines, swap, destroy,
                    elapsed + filling, static_cast<double>(before) / (1024 * 1024), static_cast<double>(WorkingSet()) / (1024 * 1024));
        return;
    }
}

// What emptying a hidden pane in steps from its end would cost, so that no paragraph follows the
// text removed, and what destroying it costs afterwards against destroying it full.
void MeasureRemovalFromTheEnd(CRichEditCtrl& shown, LogPaneLines& paneLines, Lines& lines)
{
    const size_t lineCount = kLogPaneBound.lines - kBatch;
    while (paneLines.Refilling() || static_cast<size_t>(shown.SendMessage(EM_GETLINECOUNT)) < lineCount) {
        AppendLogLines(shown, paneLines, lines.Next(kBatch));
        ContinueLogPaneRefill(shown, paneLines);
        PumpMessages();
    }
    const HWND pane = shown.GetSafeHwnd();
    ShowWindow(pane, SW_HIDE);
    const long full = static_cast<long>(SendMessageW(pane, EM_GETLINECOUNT, 0, 0)) - 1;
    std::printf("   removing lines from the end of the hidden pane of %ld lines, one selection replaced by nothing:", full);
    for (const long count : {1L, 10L, 100L, 1000L}) {
        const Clock::time_point start = Clock::now();
        const long rows = static_cast<long>(SendMessageW(pane, EM_GETLINECOUNT, 0, 0));
        const LRESULT from = SendMessageW(pane, EM_LINEINDEX, static_cast<WPARAM>(std::max(0L, rows - 1 - count)), 0);
        SendMessageW(pane, EM_SETSEL, static_cast<WPARAM>(from), -1);
        SendMessageW(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
        const double elapsed = Milliseconds(Clock::now() - start);
        std::printf(" %ld lines %.1f ms (%.2f ms a line);", count, elapsed, elapsed / static_cast<double>(count));
        std::fflush(stdout);
        if (elapsed > 3000)
            break;
    }
    const long left = static_cast<long>(SendMessageW(pane, EM_GETLINECOUNT, 0, 0)) - 1;
    shown.Detach();
    const Clock::time_point start = Clock::now();
    DestroyWindow(pane);
    std::printf(" then destroying it with %ld lines %.1f ms\n", left, Milliseconds(Clock::now() - start));
}

// The queue: every line is one posted message, and each post and each take is a round trip
// to the system.
void MeasureQueue(HWND window)
{
    constexpr int kMessages = 20000;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kMessages; ++i)
        PostMessageW(window, WM_PACK_LOG, 0, 0);
    const Clock::time_point posted = Clock::now();
    MSG message;
    int taken = 0;
    while (PeekMessageW(&message, window, WM_PACK_LOG, WM_PACK_LOG, PM_REMOVE))
        ++taken;
    const Clock::time_point drained = Clock::now();
    std::printf("   queue: PostMessage %.1f us a message, PeekMessage (PM_REMOVE, WM_PACK_LOG only) %.1f us a message"
                " (%d messages)\n",
                Milliseconds(posted - start) * 1000 / kMessages, Milliseconds(drained - posted) * 1000 / taken, taken);
}

} // namespace

int wmain()
{
    LoadLibraryW(L"riched20.dll");
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_QUBRIX_DIALOG), nullptr,
                                     TemplateOnlyProc, 0);
    if (!dialog) {
        std::printf("   cannot create the dialog\n");
        return 1;
    }
    ShowWindow(dialog, SW_SHOW);
    UpdateWindow(dialog);
    PumpMessages();
    CRichEditCtrl pane;
    pane.Attach(GetDlgItem(dialog, IDC_LOG));
    pane.SetBackgroundColor(FALSE, RGB(250, 250, 250));
    pane.LimitText(LONG_MAX);

    MeasureQueue(dialog);
    LogPaneLines paneLines;
    Lines lines;
    std::printf("   empty pane:\n");
    MeasureAt(pane, paneLines, lines, 200);

    const SIZE_T before = WorkingSet();
    const unsigned long from = lines.Count();
    const Clock::time_point filling = Clock::now();
    while (lines.Count() < kFilled) {
        AppendLogLines(pane, paneLines, lines.Next(kBatch));
        PumpMessages();
    }
    const unsigned long added = lines.Count() - from;
    std::printf("   filling to %lu lines with AppendLogLines: %.4f ms a line; the pane's working set grows by %.0f bytes"
                " a line of %lu characters\n",
                lines.Count(), Milliseconds(Clock::now() - filling) / added,
                static_cast<double>(WorkingSet() - before) / added, kWidth);
    std::printf("   pane holding %lu lines:\n", lines.Count());
    MeasureAt(pane, paneLines, lines, 30);
    MeasureTrim(pane, paneLines, lines);
    MeasureRemovalFromTheEnd(pane, paneLines, lines);
    DestroyWindow(dialog);
    return 0;
}
