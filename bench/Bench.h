#pragma once
// What the benchmark's parts share: timing and the report's notes, tool directories of their own,
// one job through the dialog, and programs run hidden for what they print.
#include "Driver.h"
#include "TestSupport.h"

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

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
void BenchColdStart();
void BenchHolders();

} // namespace bench
