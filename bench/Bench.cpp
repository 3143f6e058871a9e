// The benchmark: drives the real qubrix.exe as an operator would and prints every figure next to
// the anchor it is measured against, all in one run. Parts: pack, flood, start, pane, close, day,
// holders (all by default), each in a file of its own; here what they share and the choice of parts.
#include "Bench.h"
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
        parts = {L"pack", L"flood", L"start", L"pane", L"close", L"day", L"holders"};
    try {
        for (const std::wstring& part : parts) {
            // pack=SMALL/LARGE (the trees, in millions of bytes), flood=LINES and day=JOBS/LINES
            // change the size, for a quicker trial; pack=files[=FILES] packs only the tree of many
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
            else
                throw std::runtime_error("unknown part " + Utf8(part.c_str()) +
                                         " (pack[=SMALL/LARGE|=files[=FILES]], flood[=LINES], start, pane, close, day[=JOBS/LINES], holders)");
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::printf("bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
