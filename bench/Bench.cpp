// The benchmark: drives the real qubrix.exe as an operator would and prints every figure next to
// the anchor it is measured against, all in one run. Parts: pack, flood, start, pane, close, day,
// holders, pause (all by default), each in a file of its own; here what they share and the choice of parts.
#include "Bench.h"
#include "DialogMeter.h"
#include "resource.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace testing_support;
using namespace driver;

namespace bench {

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

double Megabytes(double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

// "(target <= 1 s: met)", or by how much the value misses the limit.
std::string Target(const char* target, double value, double limit, const char* unit)
{
    char text[160];
    if (value <= limit)
        std::snprintf(text, sizeof(text), "(target %s: met)", target);
    else
        std::snprintf(text, sizeof(text), "(target %s: MISSED by %.3g%s)", target, value - limit, unit);
    return text;
}

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}

std::vector<double> Milliseconds(const std::vector<Answer>& answers)
{
    std::vector<double> ms;
    for (const Answer& answer : answers)
        ms.push_back(answer.ms);
    return ms;
}

std::vector<Answer> AskedBetween(const std::vector<Answer>& answers, Clock::time_point from, Clock::time_point to)
{
    std::vector<Answer> between;
    for (const Answer& answer : answers) {
        if (answer.asked >= from && answer.asked < to)
            between.push_back(answer);
    }
    return between;
}

std::vector<Answer> Spanning(const std::vector<Answer>& answers, const std::vector<Clock::time_point>& moments)
{
    std::vector<Answer> spanning;
    for (const Answer& answer : answers) {
        const Clock::time_point answered = answer.asked + std::chrono::duration_cast<Clock::duration>(
                                                              std::chrono::duration<double, std::milli>(answer.ms));
        for (const Clock::time_point moment : moments) {
            // The moment is seen up to a poll or two late, by when the dialog may have answered.
            if (answer.asked <= moment && moment <= answered + std::chrono::milliseconds(5)) {
                spanning.push_back(answer);
                break;
            }
        }
    }
    return spanning;
}

Pinger::Pinger(HWND window, std::chrono::milliseconds interval)
    : m_window(window), m_interval(interval), m_thread([this] { Run(); })
{
}

namespace {

// Asks the probe's thread to stop and waits for it.
void StopProbe(std::atomic<bool>& stop, std::thread& thread)
{
    stop = true;
    if (thread.joinable())
        thread.join();
}

} // namespace

std::vector<Answer> Pinger::Stop()
{
    StopProbe(m_stop, m_thread);
    return m_answers;
}

void Pinger::Run()
{
    Clock::time_point next = Clock::now();
    while (!m_stop) {
        const Clock::time_point sent = Clock::now();
        DWORD_PTR result = 0;
        SendMessageTimeoutW(m_window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result);
        m_answers.push_back({sent, Seconds(Clock::now() - sent) * 1000.0});
        // A late answer delays the next ping rather than bunching those after it.
        next = std::max(next + m_interval, Clock::now());
        std::this_thread::sleep_until(next);
    }
}

const int kClickTargets[2] = {IDC_PATH, IDC_LOG};

double ClickLatency(const ToolWindow& window, int id, const std::function<bool()>& giveUp)
{
    if (!window.ClickWithMouse(id))
        return -1;
    const Clock::time_point sent = Clock::now();
    const auto arrived = [&] { return window.Focus() == window.Item(id); };
    while (!arrived() && Clock::now() - sent < std::chrono::seconds(30) && !(giveUp && giveUp()))
        Sleep(1);
    return arrived() ? Seconds(Clock::now() - sent) * 1000.0 : -1;
}

InputProbe::InputProbe(const ToolWindow& window, std::chrono::milliseconds gap)
    : m_window(window), m_gap(gap), m_thread([this] { Run(); })
{
}

std::vector<Answer> InputProbe::Stop()
{
    StopProbe(m_stop, m_thread);
    return m_latencies;
}

void InputProbe::Run()
{
    while (!m_stop && m_window.IsEnabled(IDC_PACK))
        Sleep(1);
    for (size_t i = 0; !m_stop && !m_window.IsEnabled(IDC_PACK); ++i) {
        const int id = kClickTargets[i % 2];
        if (m_window.Focus() == m_window.Item(id))
            continue;
        const Clock::time_point sent = Clock::now();
        // A click that the job's end overtakes moves the focus to where the end puts it.
        const double latency = ClickLatency(m_window, id, [&] { return m_window.IsEnabled(IDC_PACK); });
        if (latency < 0)
            ++m_unanswered;
        else
            m_latencies.push_back({sent, latency});
        Sleep(static_cast<DWORD>(m_gap.count()));
    }
}

PaneSwaps::PaneSwaps(const ToolWindow& window)
    : m_window(window), m_thread([this] {
          HWND pane = m_window.Item(IDC_LOG);
          std::vector<HWND> replaced;
          while (!m_stop) {
              const HWND now = m_window.Item(IDC_LOG);
              if (now && now != pane) {
                  m_moments.push_back(Clock::now());
                  ++m_swaps;
                  replaced.push_back(pane);
                  pane = now;
              }
              for (auto old = replaced.begin(); old != replaced.end();) {
                  if (IsWindow(*old)) {
                      ++old;
                  } else {
                      m_moments.push_back(Clock::now());
                      old = replaced.erase(old);
                  }
              }
              Sleep(1);
          }
      })
{
}

std::vector<Clock::time_point> PaneSwaps::Stop()
{
    StopProbe(m_stop, m_thread);
    return m_moments;
}

DialogMeter::DialogMeter(const ToolWindow& window)
{
    m_mapping.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DialogMeterFigures), kDialogMeterName));
    if (!m_mapping)
        throw std::runtime_error("cannot make the dialog meter's memory");
    m_figures = static_cast<DialogMeterFigures*>(MapViewOfFile(m_mapping.Get(), FILE_MAP_WRITE, 0, 0, sizeof(DialogMeterFigures)));
    const DWORD threadId = GetWindowThreadProcessId(window.Handle(), nullptr);
    m_thread.Reset(OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId));
    m_library = LoadLibraryW(StagedFile(L"dialog_meter.dll"));
    if (!m_figures || !m_library)
        throw std::runtime_error("cannot load the dialog meter");
    const auto hook = [&](int kind, const char* name) {
        const auto proc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(m_library, name)));
        return proc ? SetWindowsHookExW(kind, proc, m_library, threadId) : nullptr;
    };
    const HHOOK entry = hook(WH_GETMESSAGE, "DialogMeterGetMessage@12");
    // The meter starts inside the tool with the first message that the dialog's thread takes,
    // and stays there.
    PostMessageW(window.Handle(), WM_NULL, 0, 0);
    WaitUntil([&] { return Running(); }, std::chrono::seconds(5));
    if (entry)
        UnhookWindowsHookEx(entry);
    if (!Running())
        throw std::runtime_error("the dialog meter did not start in the tool");
}

DialogMeter::~DialogMeter()
{
    if (m_figures)
        UnmapViewOfFile(m_figures);
    if (m_library)
        FreeLibrary(m_library);
}

bool DialogMeter::Running() const
{
    return m_figures->meterRunning != 0;
}

DialogMeter::Reading DialogMeter::Read() const
{
    Reading reading;
    reading.at = Clock::now();
    LARGE_INTEGER frequency = {};
    QueryPerformanceFrequency(&frequency);
    const auto seconds = [&](LONGLONG ticks) { return static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart); };
    reading.waitSeconds = seconds(m_figures->waitTicks);
    reading.peekSeconds = seconds(m_figures->peekTicks);
    reading.sendSeconds = seconds(m_figures->sendTicks);
    reading.paintSeconds = seconds(m_figures->paintTicks);
    reading.paints = m_figures->paints;
    reading.lineTakeSeconds = seconds(m_figures->lineTakeTicks);
    reading.linesTaken = m_figures->linesTaken;
    reading.linesFromWaits = m_figures->linesFromWaits;
    reading.insertSeconds = seconds(m_figures->insertTicks);
    reading.inserts = m_figures->inserts;
    reading.queueStatusSeconds = seconds(m_figures->queueStatusTicks);
    reading.queueStatusCalls = m_figures->queueStatusCalls;
    reading.timerSeconds = seconds(m_figures->timerTicks);
    reading.timerCalls = m_figures->timerCalls;
    reading.dispatchSeconds = seconds(m_figures->dispatchTicks);
    reading.dispatches = m_figures->dispatches;
    FILETIME created, exited, kernel, user;
    if (GetThreadTimes(m_thread.Get(), &created, &exited, &kernel, &user)) {
        const auto hundredNs = [](const FILETIME& time) {
            return static_cast<double>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
        };
        reading.cpuSeconds = (hundredNs(kernel) + hundredNs(user)) / 1e7;
    }
    return reading;
}

void DialogMeter::WatchFor(const wchar_t* marker)
{
    wcsncpy_s(m_figures->marker, marker, _TRUNCATE);
}

std::vector<DialogMeter::Marked> DialogMeter::MarkersShown() const
{
    std::vector<Marked> shown;
    const LONG inserted = m_figures->markersInserted;
    for (LONG i = 0; i < std::min<LONG>(inserted, kMostMarkers); ++i)
        shown.push_back({m_figures->markerInserted[i], m_figures->markerPainted[i]});
    return shown;
}

std::string BusyFigures(const DialogMeter::Reading& from, const DialogMeter::Reading& to, double& share, double* floorShare)
{
    const double wall = Seconds(to.at - from.at);
    const double busy = wall - (to.waitSeconds - from.waitSeconds);
    share = wall > 0 ? busy / wall : 0;
    const long taken = to.linesTaken - from.linesTaken;
    const long lines = taken + to.linesFromWaits - from.linesFromWaits;
    const double takeSeconds = to.lineTakeSeconds - from.lineTakeSeconds;
    const double insertSeconds = to.insertSeconds - from.insertSeconds;
    // Every line of the job at what a peek that took one cost here; those that the wait handed out
    // cost as much, but their time counts as waiting.
    const double perLine = taken > 0 ? takeSeconds / static_cast<double>(taken) : 0;
    const double floor = perLine * static_cast<double>(lines) + insertSeconds;
    if (floorShare)
        *floorShare = wall > 0 ? floor / wall : 0;
    char text[1024];
    std::snprintf(text, sizeof(text),
                  "busy %.1f s of %.1f s (%.1f %%; its CPU time %.1f s), %ld paints of the pane; of the busy time %.1f s taking"
                  " messages (%ld lines of %ld taken so, %.1f s, %.1f us a line), %.1f s in messages sent (the pane's"
                  " %ld insertions %.1f s), %.1f s in paints asked for at once, %.1f s asking whether input waits (%ld calls),"
                  " %.1f s setting and killing timers (%ld calls); %.1f s handing out %ld messages to their windows (the"
                  " handlers, and what they call, inside); the floor, one message a line handed out (%ld lines at %.1f us)"
                  " and the insertions: %.1f s, %.1f %% of the time; busy less the floor %.1f %%",
                  busy, wall, share * 100, to.cpuSeconds - from.cpuSeconds, to.paints - from.paints, to.peekSeconds - from.peekSeconds,
                  taken, lines, takeSeconds, perLine * 1e6, to.sendSeconds - from.sendSeconds, to.inserts - from.inserts, insertSeconds,
                  to.paintSeconds - from.paintSeconds, to.queueStatusSeconds - from.queueStatusSeconds,
                  to.queueStatusCalls - from.queueStatusCalls, to.timerSeconds - from.timerSeconds, to.timerCalls - from.timerCalls,
                  to.dispatchSeconds - from.dispatchSeconds, to.dispatches - from.dispatches, lines, perLine * 1e6, floor,
                  wall > 0 ? floor / wall * 100 : 0, wall > 0 ? (busy - floor) / wall * 100 : 0);
    return text;
}

void PrintStalls(const std::vector<Answer>& pings, const std::vector<Answer>& clicks, const std::vector<Clock::time_point>& paneSwaps,
                 size_t swaps, Clock::time_point from, Clock::time_point to)
{
    const std::vector<double> all = Milliseconds(AskedBetween(pings, from, to));
    const double longest = Percentile(all, 1.0);
    std::printf("   the pane was made anew %zu times; pings every 20 ms (%zu): median %.1f ms, p99 %.1f ms, the longest %.1f ms"
                "   %s\n",
                swaps, all.size(), Percentile(all, 0.5), Percentile(all, 0.99), longest,
                Target("<= 250 ms", longest, 250, " ms").c_str());
    const std::vector<double> acrossSwaps = Milliseconds(Spanning(pings, paneSwaps));
    std::printf("   pings waited for across a moment the pane was made anew, the new one shown or the old one destroyed (%zu):"
                " the longest %.1f ms, median %.1f ms\n",
                acrossSwaps.size(), Percentile(acrossSwaps, 1.0), Percentile(acrossSwaps, 0.5));
    if (clicks.empty())
        return;
    const std::vector<double> allClicks = Milliseconds(clicks);
    const std::vector<double> trimClicks = Milliseconds(Spanning(clicks, paneSwaps));
    std::printf("   mouse clicks during the jobs (%zu): median %.1f ms, p99 %.1f ms, the slowest %.1f ms; those waited for"
                " across such a moment (%zu): the slowest %.1f ms   %s\n",
                allClicks.size(), Percentile(allClicks, 0.5), Percentile(allClicks, 0.99), Percentile(allClicks, 1.0),
                trimClicks.size(), Percentile(trimClicks, 1.0),
                trimClicks.empty() ? "(target <= 250 ms: NOT MEASURED)"
                                   : Target("<= 250 ms", Percentile(trimClicks, 1.0), 250, " ms").c_str());
}

// The archiver that the process started, once it runs.
UniqueHandle WaitForArchiver(DWORD parentId)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        UniqueFileHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        PROCESSENTRY32W entry = {};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more; more = Process32NextW(snapshot.Get(), &entry)) {
            if (entry.th32ParentProcessID == parentId && _wcsicmp(entry.szExeFile, L"7z.exe") == 0)
                return UniqueHandle(OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID));
        }
        Sleep(1);
    }
    throw std::runtime_error("the archiver did not start");
}

// Sets the inputs, presses Pack, and follows the job until the dialog is idle again. The waits
// poll closely, so that each time is within a millisecond or two of the change.
JobTimes RunJob(const ToolWindow& window, DWORD processId, const CString& gameDir)
{
    JobTimes times;
    window.SetText(IDC_APPID, L"480");
    window.SetText(IDC_PATH, gameDir);
    times.pressed = Clock::now();
    window.Click(IDC_PACK);
    const UniqueHandle archiver = WaitForArchiver(processId);
    times.archiverStarted = Clock::now();
    WaitForSingleObject(archiver.Get(), INFINITE);
    times.archiverExited = Clock::now();
    while (!window.IsEnabled(IDC_PACK)) {
        if (Clock::now() - times.archiverExited > std::chrono::hours(1))
            throw std::runtime_error("the dialog did not return to idle");
        Sleep(1);
    }
    times.idle = Clock::now();
    return times;
}

Memory MemoryOf(HANDLE process)
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(process, &counters, sizeof(counters));
    return {counters.WorkingSetSize, counters.PeakWorkingSetSize};
}

unsigned long long RemovedLogLines(const CString& firstLine)
{
    const CString removal = L"[信息] 日志过长，已删除较早的 ";
    return firstLine.Find(removal) == 0 ? std::wcstoull(firstLine.GetString() + removal.GetLength(), nullptr, 10) : 0;
}

HiddenProcess StartHidden(const CString& commandLine, const CString& dir)
{
    HiddenProcess started;
    UniqueHandle writeEnd;
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    if (!CreatePipe(started.output.Put(), writeEnd.Put(), &inheritable, 0))
        throw std::runtime_error("cannot create a pipe");
    SetHandleInformation(started.output.Get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd.Get();
    startup.hStdError = writeEnd.Get();
    PROCESS_INFORMATION info = {};
    std::wstring writable(commandLine.GetString());
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, dir, &startup, &info))
        throw std::runtime_error("cannot start " + Utf8(commandLine));
    started.process.Reset(info.hProcess);
    CloseHandle(info.hThread);
    return started;
}

// Runs a program hidden in dir to its end, reading what it prints as it goes.
Finished RunForOutput(const CString& commandLine, const CString& dir)
{
    const HiddenProcess started = StartHidden(commandLine, dir);
    Finished finished;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(started.output.Get(), buffer, sizeof(buffer), &got, nullptr) && got > 0)
        finished.output.append(buffer, got);
    WaitForSingleObject(started.process.Get(), INFINITE);
    GetExitCodeProcess(started.process.Get(), &finished.exitCode);
    return finished;
}

} // namespace bench

using namespace bench;

namespace {

// ---- The log pane's own costs -------------------------------------------------------------

void BenchPane()
{
    std::printf("\n4. The log pane's costs, message by message (a shown pane like the dialog's)\n");
    std::fflush(stdout);
    std::printf("%s", RunForOutput(L"\"" + StagedFile(L"pane_costs.exe") + L"\"", StagedToolDirectory()).output.c_str());
}

// ---- Closing the tool while the archiver runs ----------------------------------------------

void BenchCloseMidJob()
{
    std::printf("\n5. Closing the dialog while the archiver and a child of it run, until the process has ended;\n"
                "   then the archiver exiting with that child left running, until the dialog is idle\n");
    std::fflush(stdout);
    std::printf("%s", RunForOutput(L"\"" + StagedFile(L"close_mid_job_bench.exe") + L"\"", StagedToolDirectory()).output.c_str());
}

// The real game's directory that bench/run gives, empty without one.
CString RealGameDirectory()
{
    wchar_t dir[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"QUBRIX_BENCH_REAL_GAME", dir, MAX_PATH);
    return length > 0 && length < MAX_PATH ? CString(dir) : CString();
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::wstring> parts(argv + 1, argv + argc);
    if (parts.empty())
        parts = {L"pack", L"flood", L"start", L"pane", L"close", L"day", L"holders", L"pause"};
    try {
        for (const std::wstring& part : parts) {
            // pack=SMALL/LARGE (the trees, in millions of bytes), flood=LINES and day=JOBS/LINES
            // and pause=PAUSES change the size, for a quicker trial; pack=files[=FILES] packs only the tree of many
            // small files.
            if (part.rfind(L"pack=files", 0) == 0)
                BenchPackManyFiles(part.size() > 11 ? static_cast<unsigned>(std::wcstoul(part.c_str() + 11, nullptr, 10)) : kSmallFiles);
            else if (part.rfind(L"pack", 0) == 0) {
                wchar_t* large = nullptr;
                const uint64_t small = part.size() > 5 ? std::wcstoull(part.c_str() + 5, &large, 10) : 100;
                BenchPack(small * 1000 * 1000, (large && *large == L'/' ? std::wcstoull(large + 1, nullptr, 10) : 1700) * 1000 * 1000,
                          RealGameDirectory());
            }
            else if (part.rfind(L"flood", 0) == 0)
                BenchFlood(part.size() > 6 ? std::wcstoul(part.c_str() + 6, nullptr, 10) : 100000);
            else if (part.rfind(L"day", 0) == 0) {
                wchar_t* lines = nullptr;
                const unsigned long jobs = part.size() > 4 ? std::wcstoul(part.c_str() + 4, &lines, 10) : 12;
                BenchDay(static_cast<int>(jobs), lines && *lines == L'/' ? std::wcstoul(lines + 1, nullptr, 10) : 50000);
            }
            else if (part == L"start")
                BenchColdStart();
            else if (part == L"pane")
                BenchPane();
            else if (part == L"close")
                BenchCloseMidJob();
            else if (part == L"holders")
                BenchHolders();
            else if (part.rfind(L"pause", 0) == 0)
                BenchPause(part.size() > 6 ? static_cast<int>(std::wcstoul(part.c_str() + 6, nullptr, 10)) : 20);
            else
                throw std::runtime_error("unknown part " + Utf8(part.c_str()) +
                                         " (pack[=SMALL/LARGE|=files[=FILES]], flood[=LINES], start, pane, close, day[=JOBS/LINES], holders, pause[=PAUSES])");
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::printf("bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
