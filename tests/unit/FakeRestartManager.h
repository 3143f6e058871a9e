#pragma once
// A Restart Manager in place of Windows' own: it names, for each file, the programs that a test
// gives it, fails where the test says so, and counts its sessions. Its calls may run on the
// lookup's thread after the test has stopped waiting, so they share the state with the test.
#include "FileHolders.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct FakeProgram {
    DWORD id;
    std::wstring name;
};

struct FakeRestartManagerState {
    std::map<std::wstring, std::vector<FakeProgram>> holders;
    DWORD startResult = ERROR_SUCCESS;
    DWORD registerResult = ERROR_SUCCESS;
    DWORD listResult = ERROR_SUCCESS;  // returned in place of the list, if not ERROR_SUCCESS
    bool listGrows = false;            // each list holds one program more than the last call had room for
    // Long enough for any answer that comes at all on a busy machine.
    DWORD patienceMs = 30000;
    // Called in every RmGetList before it answers, with the file of the session.
    std::function<void(const std::wstring& file)> whileListing;

    std::mutex lock;
    std::map<DWORD, std::wstring> files;
    DWORD nextSession = 100;
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
};

class FakeRestartManager {
public:
    FakeRestartManagerState& State() const { return *m_state; }

    RestartManager Calls() const
    {
        const std::shared_ptr<FakeRestartManagerState> state = m_state;
        return {
            [state](DWORD* session, WCHAR* key) {
                if (state->startResult != ERROR_SUCCESS)
                    return state->startResult;
                const std::lock_guard<std::mutex> locked(state->lock);
                *session = state->nextSession++;
                wcscpy(key, L"fake session key");
                ++state->started;
                return static_cast<DWORD>(ERROR_SUCCESS);
            },
            [state](DWORD session, UINT count, LPCWSTR* files) {
                if (state->registerResult != ERROR_SUCCESS)
                    return state->registerResult;
                const std::lock_guard<std::mutex> locked(state->lock);
                for (UINT i = 0; i < count; ++i)
                    state->files[session] += files[i];
                return static_cast<DWORD>(ERROR_SUCCESS);
            },
            [state](DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO* processes) {
                std::wstring file;
                {
                    const std::lock_guard<std::mutex> locked(state->lock);
                    file = state->files[session];
                }
                if (state->whileListing)
                    state->whileListing(file);
                if (state->listResult != ERROR_SUCCESS)
                    return state->listResult;
                const auto found = state->holders.find(file);
                const std::vector<FakeProgram> none;
                const std::vector<FakeProgram>& programs = found == state->holders.end() ? none : found->second;
                *needed = state->listGrows ? *count + 1 : static_cast<UINT>(programs.size());
                if (*needed > *count)
                    return static_cast<DWORD>(ERROR_MORE_DATA);
                for (size_t i = 0; i < programs.size(); ++i) {
                    processes[i] = {};
                    processes[i].Process.dwProcessId = programs[i].id;
                    wcsncpy(processes[i].strAppName, programs[i].name.c_str(), CCH_RM_MAX_APP_NAME);
                    processes[i].ApplicationType = RmUnknownApp;
                }
                *count = static_cast<UINT>(programs.size());
                return static_cast<DWORD>(ERROR_SUCCESS);
            },
            [state](DWORD session) {
                const std::lock_guard<std::mutex> locked(state->lock);
                state->files.erase(session);
                ++state->ended;
                return static_cast<DWORD>(ERROR_SUCCESS);
            },
            state->patienceMs,
        };
    }

private:
    std::shared_ptr<FakeRestartManagerState> m_state = std::make_shared<FakeRestartManagerState>();
};

// Puts the fake in the place of the Restart Manager that the tool asks, while this object lives.
class FakeRestartManagerInPlace {
public:
    explicit FakeRestartManagerInPlace(const FakeRestartManager& fake) : m_saved(ToolRestartManager())
    {
        ToolRestartManager() = fake.Calls();
    }
    ~FakeRestartManagerInPlace() { ToolRestartManager() = m_saved; }
    FakeRestartManagerInPlace(const FakeRestartManagerInPlace&) = delete;
    FakeRestartManagerInPlace& operator=(const FakeRestartManagerInPlace&) = delete;

private:
    RestartManager m_saved;
};
