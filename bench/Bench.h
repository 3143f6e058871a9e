#pragma once
// What the benchmark's parts share: timing and the report's notes, tool directories of their own,
// one job through the dialog, and programs run hidden for what they print.
#include "Driver.h"
#include "TestSupport.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct DialogMeterFigures;

namespace bench {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration);
double Megabytes(double bytes);
std::string Target(const char* target, double value, double limit, const char* unit);
double Percentile(std::vector<double> values, double fraction);

// A tool directory of its own, below the bench's staged directory, holding copies of the
// staged programs it needs.
class ToolDir {
public:
    explicit ToolDir(const wchar_t* name) : m_dir(name) {}
    const CString& Path() const { return m_dir.Path(); }
    CString operator/(const wchar_t* name) const { return m_dir / name; }
    void Copy(const wchar_t* staged, const wchar_t* name) const
    {
        if (!CopyFileW(testing_support::StagedFile(staged), m_dir / name, FALSE))
            throw std::runtime_error("cannot copy " + testing_support::Utf8(staged));
    }

private:
    testing_support::TempDir m_dir;
};

// When the steps of one job through the dialog happened, as the driver saw them.
struct JobTimes {
    Clock::time_point pressed;
    Clock::time_point archiverStarted;
    Clock::time_point archiverExited;
    Clock::time_point idle;
};

UniqueHandle WaitForArchiver(DWORD parentId);
JobTimes RunJob(const driver::ToolWindow& window, DWORD processId, const CString& gameDir);

// One question to the dialog: when it was asked and how long the answer took.
struct Answer {
    Clock::time_point asked;
    double ms;
};
std::vector<double> Milliseconds(const std::vector<Answer>& answers);
// The answers to the questions asked in [from, to).
std::vector<Answer> AskedBetween(const std::vector<Answer>& answers, Clock::time_point from, Clock::time_point to);

// Asks the window for an answer (WM_NULL) every interval from a thread of its own, and keeps how
// long each answer took: the longest is the longest time the dialog did not answer.
class Pinger {
public:
    explicit Pinger(HWND window, std::chrono::milliseconds interval = std::chrono::milliseconds(50));
    ~Pinger() { Stop(); }
    std::vector<Answer> Stop();

private:
    void Run();

    HWND m_window;
    std::chrono::milliseconds m_interval;
    std::atomic<bool> m_stop{false};
    std::vector<Answer> m_answers;
    std::thread m_thread;
};

// Clicks with the mouse (real input, through the system's input queue) into the control and
// returns how long the click took to reach the dialog: from the click until the focus is in the
// control (a log pane made anew meanwhile counts as the control); a negative value when it did
// not arrive within 30 s or until giveUp, or the system refused it.
double ClickLatency(const driver::ToolWindow& window, int id, const std::function<bool()>& giveUp = {});
// The two controls that stay enabled throughout a job, clicked in turn.
extern const int kClickTargets[2];

// While the dialog is busy, clicks in turn into the game directory's edit and the log pane and
// keeps each click's latency. The next click follows `gap` after the last one took effect.
class InputProbe {
public:
    explicit InputProbe(const driver::ToolWindow& window, std::chrono::milliseconds gap = std::chrono::milliseconds(250));
    ~InputProbe() { Stop(); }
    std::vector<Answer> Stop();
    size_t Unanswered() const { return m_unanswered; }

private:
    void Run();

    const driver::ToolWindow& m_window;
    std::chrono::milliseconds m_gap;
    std::atomic<bool> m_stop{false};
    std::vector<Answer> m_latencies;
    size_t m_unanswered = 0;
    std::thread m_thread;
};

// When the dialog's log pane became another window, and when the window it replaced was gone, as
// seen by polling every millisecond.
class PaneSwaps {
public:
    explicit PaneSwaps(const driver::ToolWindow& window);
    ~PaneSwaps() { Stop(); }
    // Both kinds of moment, in the order seen.
    std::vector<Clock::time_point> Stop();
    // How often the pane became another window; once stopped.
    size_t Swaps() const { return m_swaps; }

private:
    const driver::ToolWindow& m_window;
    std::atomic<bool> m_stop{false};
    std::vector<Clock::time_point> m_moments;
    size_t m_swaps = 0;
    std::thread m_thread;
};

// The answers that were waited for across one of the moments.
std::vector<Answer> Spanning(const std::vector<Answer>& answers, const std::vector<Clock::time_point>& moments);

// How busy the dialog's thread is, measured inside qubrix.exe by dialog_meter.dll (loaded there
// through a message hook): the time the thread does not wait for messages, its CPU time
// (GetThreadTimes) and the log pane's paints.
class DialogMeter {
public:
    struct Reading {
        Clock::time_point at;
        double waitSeconds = 0;
        double peekSeconds = 0;
        double sendSeconds = 0;
        double paintSeconds = 0;
        double cpuSeconds = 0;
        long paints = 0;
        double lineTakeSeconds = 0;
        long linesTaken = 0;
        long linesFromWaits = 0;
        double insertSeconds = 0;
        long inserts = 0;
        double queueStatusSeconds = 0;
        long queueStatusCalls = 0;
        double timerSeconds = 0;
        long timerCalls = 0;
        double dispatchSeconds = 0;
        long dispatches = 0;
    };
    explicit DialogMeter(const driver::ToolWindow& window);
    ~DialogMeter();
    DialogMeter(const DialogMeter&) = delete;
    DialogMeter& operator=(const DialogMeter&) = delete;
    // Whether the meter runs inside the tool.
    bool Running() const;
    Reading Read() const;
    // From now on the meter notes when each insertion into the pane that holds the marker began and
    // when the pane was painted after it; the times, QueryPerformanceCounter ticks, in the order of
    // the insertions.
    struct Marked {
        LONGLONG inserted;
        LONGLONG painted;
    };
    void WatchFor(const wchar_t* marker);
    std::vector<Marked> MarkersShown() const;

private:
    UniqueHandle m_mapping;
    DialogMeterFigures* m_figures = nullptr;
    UniqueHandle m_thread;
    HMODULE m_library = nullptr;
};

// "busy 12.3 s of 46.0 s (26.7 %, CPU 10.1 s), 550 paints" and where the busy time went; the share
// of the time busy, and the floor: what Wine needs to hand out one message a line and to insert the
// lines into its rich edit, as a share of the time too.
std::string BusyFigures(const DialogMeter::Reading& from, const DialogMeter::Reading& to, double& share, double* floorShare = nullptr);

// The longest time the dialog did not answer between from and to, what waited across the moments
// the pane was made anew (PaneSwaps), and the clicks' latencies beside them.
void PrintStalls(const std::vector<Answer>& pings, const std::vector<Answer>& clicks, const std::vector<Clock::time_point>& paneSwaps,
                 size_t swaps, Clock::time_point from, Clock::time_point to);

// A program started hidden, its output (stdout and stderr) on the read end of a pipe.
struct HiddenProcess {
    UniqueHandle process;
    UniqueHandle output;
};

HiddenProcess StartHidden(const CString& commandLine, const CString& dir);

// A process's working set now and at its peak, in bytes.
struct Memory {
    SIZE_T workingSet = 0;
    SIZE_T peak = 0;
};
Memory MemoryOf(HANDLE process);

struct Finished {
    std::string output;
    DWORD exitCode = 0;
};

Finished RunForOutput(const CString& commandLine, const CString& dir);

// How many lines the log pane's first line says were removed before it; 0 when it says none.
unsigned long long RemovedLogLines(const CString& firstLine);

// The pack part's tree of many small files, some 600 000 log lines in one job.
constexpr unsigned kSmallFiles = 200000;
void BenchPack(uint64_t smallBytes, uint64_t largeBytes, const CString& realGameDir);
void BenchPackManyFiles(unsigned fileCount);
void BenchFlood(unsigned long lineCount);
void BenchDay(int jobs, unsigned long linesPerJob);
void BenchPause(int pauses);
void BenchColdStart();
void BenchHolders();

} // namespace bench
