/*
 * Asks the Restart Manager which programs hold given files and turns the answers into log lines.
 * HolderLines puts its path ahead of the others and passes them to DescribeHolders, which runs
 * HoldersOf for one file after another on a detached thread and waits for at most patienceMs.
 * Thread and caller share a Lookup, and g_lookupRuns admits one lookup at a time in the process.
 * Failures come back as empty strings, so each result keeps the index of its path.
 */
#include "FileHolders.h"

#include "SystemLibrary.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// What the first RmGetList has room for; a longer list is asked for again at the size that it
// needs, a few times at most, as it may grow meanwhile, and never beyond kMostProcesses.
constexpr UINT kFirstRoom = 8;
constexpr UINT kMostProcesses = 64;
constexpr int kListAttempts = 3;

RestartManager LoadRestartManager()
{
    const HMODULE library = LoadSystemLibrary(L"rstrtmgr.dll");
    if (!library)
        return {};
    const auto start = ProcedureOf<decltype(&RmStartSession)>(library, "RmStartSession");
    const auto registerResources = ProcedureOf<decltype(&RmRegisterResources)>(library, "RmRegisterResources");
    const auto getList = ProcedureOf<decltype(&RmGetList)>(library, "RmGetList");
    const auto end = ProcedureOf<decltype(&RmEndSession)>(library, "RmEndSession");
    // All or nothing: with one call missing the whole manager stays empty, which DescribeHolders
    // takes as unusable.
    if (!start || !registerResources || !getList || !end)
        return {};
    return {
        [start](DWORD* session, WCHAR* key) { return start(session, 0, key); },
        [registerResources](DWORD session, UINT count, LPCWSTR* files) {
            return registerResources(session, count, files, 0, nullptr, 0, nullptr);
        },
        [getList](DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO* processes) {
            DWORD rebootReasons = 0;
            return getList(session, needed, count, processes, &rebootReasons);
        },
        [end](DWORD session) { return end(session); },
    };
}

CString DescribeProcess(const RM_PROCESS_INFO& process)
{
    // The length is bounded by the array, so a name without a terminator is not read past its end.
    const CString name(process.strAppName, static_cast<int>(wcsnlen(process.strAppName, CCH_RM_MAX_APP_NAME)));
    CString text;
    if (name.IsEmpty())
        text.Format(L"进程 %lu", process.Process.dwProcessId);
    else
        text.Format(L"%s (进程 %lu)", name.GetString(), process.Process.dwProcessId);
    return text;
}

// One session per file, since a session names the programs that hold any of its files.
CString HoldersOf(const CString& path, const RestartManager& manager)
{
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (manager.startSession(&session, key) != ERROR_SUCCESS)
        return {};
    std::vector<RM_PROCESS_INFO> processes(kFirstRoom);
    UINT count = 0;
    bool listed = false;
    LPCWSTR file = path;
    if (manager.registerFiles(session, 1, &file) == ERROR_SUCCESS) {
        for (int attempt = 0; attempt < kListAttempts && !listed; ++attempt) {
            UINT needed = 0;
            // Goes in as the room and comes back as the number of entries filled, so it is set
            // anew for each attempt.
            count = static_cast<UINT>(processes.size());
            const DWORD result = manager.getList(session, &needed, &count, processes.data());
            listed = result == ERROR_SUCCESS;
            // Only a list that outgrew its room is worth another try: with room for 8 and 12
            // needed, the next attempt has 12. At 65 needed the loop ends with listed still false,
            // and nobody is named.
            if (result != ERROR_MORE_DATA || needed <= processes.size() || needed > kMostProcesses)
                break;
            processes.resize(needed);
        }
    }
    // Reached whether or not the file was registered or listed, so a started session is always
    // ended.
    manager.endSession(session);
    CString holders;
    if (!listed)
        return holders;
    for (UINT i = 0; i < std::min<size_t>(count, processes.size()); ++i) {
        // The tool's own handles are no other program's.
        if (processes[i].Process.dwProcessId == GetCurrentProcessId())
            continue;
        if (!holders.IsEmpty())
            holders += L"、";
        holders += DescribeProcess(processes[i]);
    }
    return holders;
}

// What the lookup's thread has found so far, shared with the caller, which may have stopped waiting.
struct Lookup {
    // Guards holders and answers, which the thread writes while the caller may be reading.
    std::mutex lock;
    std::condition_variable answered;
    std::vector<CString> holders;
    size_t answers = 0;
};

// A lookup that hangs keeps its thread; no other starts until it ends.
std::atomic<bool> g_lookupRuns{false};

} // namespace

RestartManager& ToolRestartManager()
{
    static RestartManager manager = LoadRestartManager();
    return manager;
}

std::vector<CString> DescribeHolders(const std::vector<CString>& paths, const RestartManager& manager)
{
    const bool usable = manager.startSession && manager.registerFiles && manager.getList && manager.endSession;
    // The exchange comes last, so a call that returns for want of paths or calls does not leave
    // the flag set.
    if (paths.empty() || !usable || g_lookupRuns.exchange(true))
        return std::vector<CString>(paths.size());
    const auto lookup = std::make_shared<Lookup>();
    lookup->holders.resize(paths.size());
    try {
        // Everything is captured by value, because the thread may outlive this call and its
        // arguments.
        std::thread([lookup, paths, manager] {
            for (size_t i = 0; i < paths.size(); ++i) {
                // Asked without the lock: a caller whose patience is spent must take the lock
                // again before it can return.
                CString holders = HoldersOf(paths[i], manager);
                const std::lock_guard<std::mutex> locked(lookup->lock);
                lookup->holders[i] = std::move(holders);
                lookup->answers = i + 1;
            }
            // Cleared before the notification, so a caller that it wakes can start its next
            // lookup.
            g_lookupRuns = false;
            lookup->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread started that would clear the flag, so it is cleared here.
        g_lookupRuns = false;
        return std::vector<CString>(paths.size());
    }
    std::unique_lock<std::mutex> locked(lookup->lock);
    lookup->answered.wait_for(locked, std::chrono::milliseconds(manager.patienceMs),
                              [&] { return lookup->answers == paths.size(); });
    // Copied while the lock is held; after a timeout, files not yet answered are simply empty.
    return lookup->holders;
}

std::vector<CString> HolderLines(const CString& path, const std::vector<CString>& otherPaths,
                                 const RestartManager& manager)
{
    std::vector<CString> paths = {path};
    paths.insert(paths.end(), otherPaths.begin(), otherPaths.end());
    const std::vector<CString> holders = DescribeHolders(paths, manager);
    std::vector<CString> lines;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (holders[i].IsEmpty())
            continue;
        // Index 0 is path, which the caller's own line has already named.
        if (i != 0)
            lines.push_back(kFileLine + paths[i]);
        lines.push_back(kHoldersLine + holders[i]);
    }
    return lines;
}
