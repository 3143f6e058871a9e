// The holders part: how long a job that a file stood in the way of waits for the Restart Manager's
// answer, with the system's own and with one that is slow or hangs, and what following 7-Zip's
// output for its list of unreadable files costs a line.
#include "Bench.h"

#include "FileHolders.h"
#include "SevenZipSummary.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace testing_support;

namespace bench {
namespace {

// Milliseconds of each of the calls; the pause after each is not counted.
template <class Call>
std::vector<double> TimeEach(int rounds, Call call, DWORD pauseMs = 0)
{
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        call();
        times.push_back(Seconds(Clock::now() - start) * 1000);
        Sleep(pauseMs);
    }
    return times;
}

void PrintTimes(const char* what, const std::vector<double>& times, double limit)
{
    const double worst = Percentile(times, 1.0);
    std::printf("   %-58s median %7.1f ms, max %7.1f ms %s\n", what, Percentile(times, 0.5), worst,
                Target("max <= patience + 50 ms", worst, limit, " ms").c_str());
}

// Answers after delayMs for each file, naming one program; or, with release, only once that is set.
RestartManager SlowRestartManager(DWORD delayMs, HANDLE release = nullptr)
{
    return {
        [](DWORD* session, WCHAR*) {
            *session = 1;
            return static_cast<DWORD>(ERROR_SUCCESS);
        },
        [](DWORD, UINT, LPCWSTR*) { return static_cast<DWORD>(ERROR_SUCCESS); },
        [delayMs, release](DWORD, UINT* needed, UINT* count, RM_PROCESS_INFO* processes) {
            if (release)
                WaitForSingleObject(release, 30000);
            else
                Sleep(delayMs);
            *needed = 1;
            if (*count < 1)
                return static_cast<DWORD>(ERROR_MORE_DATA);
            processes[0] = {};
            processes[0].Process.dwProcessId = 4321;
            wcscpy(processes[0].strAppName, L"照片");
            *count = 1;
            return static_cast<DWORD>(ERROR_SUCCESS);
        },
        [](DWORD) { return static_cast<DWORD>(ERROR_SUCCESS); },
    };
}

size_t Answered(const std::vector<CString>& holders)
{
    size_t answered = 0;
    for (const CString& holder : holders)
        answered += holder.IsEmpty() ? 0 : 1;
    return answered;
}

} // namespace

void BenchHolders()
{
    constexpr int kRounds = 20;
    const double limit = kHolderPatienceMs + 50;
    std::printf("\n7. A file in the job's way: the wait for the Restart Manager (patience %lu ms a call, at most two\n"
                "   calls a job), and 7-Zip's list of unreadable files followed line by line\n",
                kHolderPatienceMs);

    // Twenty game files, each held by the bench itself, shared with nobody, as a running game holds
    // its logs; the Restart Manager does not name the asker, but asks Windows all the same.
    const TempDir game(L"held game");
    std::vector<CString> paths;
    std::vector<UniqueFileHandle> held;
    for (int i = 1; i <= 20; ++i) {
        paths.push_back(game / (L"存档 " + std::to_wstring(i) + L".sav").c_str());
        WriteBytes(paths.back(), "saved");
        held.emplace_back(CreateFileW(paths.back(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    const std::vector<CString> one(paths.begin(), paths.begin() + 1);
    PrintTimes("the system's, one held file:", TimeEach(kRounds, [&] { DescribeHolders(one); }), limit);
    PrintTimes("the system's, twenty held files:", TimeEach(kRounds, [&] { DescribeHolders(paths); }), limit);

    const RestartManager slow = SlowRestartManager(30);
    size_t answered = 0;
    // Each call waits until the lookup before has ended: meanwhile it would ask nothing.
    PrintTimes("one that takes 30 ms a file, twenty files:",
               TimeEach(kRounds, [&] { answered = Answered(DescribeHolders(paths, slow)); }, 20 * 30 + 100), limit);
    std::printf("   %-58s %zu of 20 files named in time\n", "", answered);

    const UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const RestartManager hanging = SlowRestartManager(0, release.Get());
    PrintTimes("one that hangs, the first call:", TimeEach(1, [&] { DescribeHolders(one, hanging); }), limit);
    PrintTimes("one that hangs, each call after it:", TimeEach(kRounds, [&] { DescribeHolders(one, hanging); }), limit);
    SetEvent(release.Get());

    // The parser's share of a job of many lines: the lines of a pack, then a list of as many files.
    constexpr int kLines = 600000;
    std::vector<CString> packLines;
    std::vector<CString> listLines;
    for (int i = 0; i < kLines; ++i) {
        const CString path = L"数据\\关卡\\地图 " + CString(std::to_wstring(i).c_str()) + L".bin";
        packLines.push_back(L"+ " + path);
        listLines.push_back(path + L" : 共享冲突。");
    }
    SevenZipSummary summary;
    Clock::time_point start = Clock::now();
    for (const CString& line : packLines)
        summary.Take(line);
    const double packNs = Seconds(Clock::now() - start) * 1e9 / kLines;
    summary.Take(L"WARNINGS for files:");
    summary.Take(L"");
    start = Clock::now();
    for (const CString& line : listLines)
        summary.Take(line);
    summary.Take(L"----------------");
    const double listNs = Seconds(Clock::now() - start) * 1e9 / kLines;
    std::printf("   the list's parser: %.0f ns a line of the pack, %.0f ns a listed file; "
                "%zu files counted, %zu kept\n",
                packNs, listNs, summary.FileCount(), summary.NamedFiles().size());
}

} // namespace bench
