#pragma once
// The programs that hold a file open, as Windows' Restart Manager names them to an ordinary user
// (Windows Vista and later), the names that Explorer's own "file in use" dialog shows. Asked only
// once a file has stood in a job's way, and never for long: where the Restart Manager is missing,
// fails, names nobody or does not answer in time, nothing is said.

#include "CString.h"

#include <windows.h>
#include <restartmanager.h>

#include <functional>
#include <vector>

// How long the tool waits for the answers about the files of one call, all of them together. A job
// asks at most twice: once about the files that stay as it ends, once about the game files that
// 7-Zip could not read.
inline constexpr DWORD kHolderPatienceMs = 200;

// The Restart Manager's calls, less the arguments that the tool leaves empty, and how long to wait
// for their answers. A test puts its own in their place.
struct RestartManager {
    std::function<DWORD(DWORD* session, WCHAR* sessionKey)> startSession;
    std::function<DWORD(DWORD session, UINT fileCount, LPCWSTR* files)> registerFiles;
    std::function<DWORD(DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO* processes)> getList;
    std::function<DWORD(DWORD session)> endSession;
    DWORD patienceMs = kHolderPatienceMs;
};
// The one that the tool asks: the calls of rstrtmgr.dll from the system directory, loaded on first
// use, all empty where Windows has none. A test may put others in their place while no job runs.
RestartManager& ToolRestartManager();

// For each file, the programs other than the tool that hold it: "照片 (进程 4321)", several joined
// by "、"; empty where none are named in time. While the lookup of an earlier call that did not
// answer in time still runs, nothing is asked and nothing named.
std::vector<CString> DescribeHolders(const std::vector<CString>& paths,
                                     const RestartManager& manager = ToolRestartManager());

inline constexpr wchar_t kHoldersLine[] = L"[信息] 正在使用该文件的程序: ";
inline constexpr wchar_t kFileLine[] = L"[信息] 文件: ";
// To follow a line that names the file: "[信息] 正在使用该文件的程序: ..." where programs are named.
// For each of the other files, which that line does not name, where programs are named: a line
// with its path (kFileLine) and then that one. Nothing where nobody is named.
std::vector<CString> HolderLines(const CString& path, const std::vector<CString>& otherPaths = {},
                                 const RestartManager& manager = ToolRestartManager());
