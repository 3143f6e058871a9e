#pragma once
// Every file the tool reads, runs or writes lies at a fixed place in the tool directory,
// the directory of the running executable.

#include "CString.h"
#include "ExecutablePath.h"

#include <windows.h>

CString GetToolDirectory();
// Full path of the archiver to start: 7z.exe beside the executable, else tools\7z.exe; empty if neither exists.
CString FindArchiver();
// What every archive's name ends with, behind the AppID.
inline constexpr wchar_t kArchiveNameSuffix[] = L"_001.7z";
CString MakeOutputFileName(const CString& appId);
CString MakeOutputPath(const CString& appId);
// Whether a new file can be made in the directory, however deep it lies. The probe file goes
// again as its handle closes.
bool CanCreateFileIn(const CString& directory);
// Explorer's full path in the Windows directory.
CString GetExplorerPath();
// Whether the file name or path ends with the suffix, letter case ignored as the file system ignores it.
bool EndsWithIgnoringCase(const CString& name, const wchar_t* suffix);
// False when text holds a character that a Windows file name cannot: \ / : * ? " < > | or U+0000..U+001F.
bool IsFileNameSafe(const CString& text);

// What PathRemoveFileSpecW leaves of a full path, for paths of any length, and what it removes
// (without the backslash).
CString RemoveFileSpec(const CString& path);
CString FileNameOf(const CString& path);

// The full path (GetFullPathNameW), of any length; empty if the system cannot make one.
CString GetFullPath(const CString& path);
// The directory as the file system names it (behind \\?\): the same whether it was reached by its
// 8.3 name, through a subst or mapped drive, or through a junction. Empty if it cannot be opened.
CString FinalPath(const CString& directory);
// The form that the file functions take beyond MAX_PATH: the full path behind \\?\ (a share's
// behind \\?\UNC\). A path that already has such a prefix stays as it is.
CString ExtendedLengthPath(const CString& path);
// Whether something exists at the path, and whether that is a directory. Unlike PathFileExistsW
// and PathIsDirectoryW they do not stop at MAX_PATH, which the archiver's own paths may pass.
bool PathExists(const CString& path);
bool IsExistingDirectory(const CString& path);
// Whether path is the directory itself or lies below it, compared by whole components, letter
// case ignored: D:\Games\Foo holds D:\Games\Foo\Tool, not D:\Games\Foo2\Tool. Directories that
// exist are compared by what they are, whatever names they were reached by (8.3 names, subst and
// mapped drives, junctions); others by their full paths.
bool IsSameOrBelow(const CString& path, const CString& directory);
// Whether the directory holds no file or folder at all; one that cannot be listed is not known to be empty.
bool HoldsNothing(const CString& directory);
// Whether the name is short enough for one file or folder: Windows' file systems take at most 255
// characters.
bool FitsAsFileName(const CString& name);
// Whether a program can be started in the directory: Windows takes at most MAX_PATH - 2 characters
// of full path as a current directory, unless the program declares long paths (neither the tool
// nor 7-Zip does).
bool FitsAsCurrentDirectory(const CString& directory);
