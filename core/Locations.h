#pragma once
// Every file the tool reads, runs or writes lies at a fixed place in the tool directory,
// the directory of the running executable.

#include "CString.h"
#include "ExecutablePath.h"

#include <windows.h>

CString GetToolDirectory();
// Full path of the archiver to start: 7z.exe beside the executable, else tools\7z.exe; empty if neither exists.
CString FindArchiver();
CString MakeOutputFileName(const CString& appId);
CString MakeOutputPath(const CString& appId);
// Explorer's full path in the Windows directory.
CString GetExplorerPath();
// False when text holds a character that a Windows file name cannot: \ / : * ? " < > | or U+0000..U+001F.
bool IsFileNameSafe(const CString& text);

// What PathRemoveFileSpecW leaves of a full path, for paths of any length.
CString RemoveFileSpec(const CString& path);
