#pragma once
// Files worked on through a handle of the tool's own: the file that was looked at is the one
// renamed or removed, whatever takes its name meanwhile. Every open is of the name itself: a
// symbolic link or other reparse point there is opened, renamed and removed as itself, and what
// it points to is never touched.

#include "CString.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <cstdint>
#include <functional>

// The one way the functions here open a file by name; FILE_FLAG_OPEN_REPARSE_POINT is always
// among the flags. Tests put a stand-in in its place (FileOpenerForTests) for what the file system
// under Wine cannot show: symbolic links, files that are only online.
using FileOpener =
    std::function<HANDLE(const CString& path, DWORD access, DWORD share, DWORD disposition, DWORD flags)>;
class FileOpenerForTests {
public:
    explicit FileOpenerForTests(FileOpener opener);
    ~FileOpenerForTests();
    FileOpenerForTests(const FileOpenerForTests&) = delete;
    FileOpenerForTests& operator=(const FileOpenerForTests&) = delete;
};
// What the functions here call, unless a test has put a stand-in in its place.
HANDLE OpenWithCreateFile(const CString& path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// Empty when the file cannot be opened so (GetLastError says why): missing, a directory, or open
// elsewhere. While the tool holds it, nobody else can open, change or replace the file.
UniqueFileHandle OpenUnshared(const CString& path, DWORD access);
// Opened beside the programs that hold a file for a while and share delete, as virus scanners,
// backup agents and sync clients do, so that they do not stop the tool; one that does not share
// delete still does. While the tool holds it, nobody else can rename or remove the file.
UniqueFileHandle OpenBesideHolders(const CString& path, DWORD access);
// For reading or flushing a file that others may go on using, renaming or removing meanwhile.
UniqueFileHandle OpenSharingAll(const CString& path, DWORD access);
// Any other open of a name; the flags and attributes are CreateFileW's.
UniqueFileHandle OpenName(const CString& path, DWORD access, DWORD share, DWORD disposition, DWORD flagsAndAttributes);

// Each needs the access named: DELETE to rename or remove, FILE_READ_ATTRIBUTES and
// FILE_WRITE_ATTRIBUTES for the attributes. The new name lies on the same volume.
bool RenameOpenFile(HANDLE file, const CString& newPath, bool replaceExisting);
// Also replaces a file that others hold, if they share delete: they keep its bytes, its name is
// gone. Only Windows 10 1607 and later can.
bool RenameOpenFileOverHeld(HANDLE file, const CString& newPath);
// The file goes once its last handle has closed; until then it keeps its name.
bool RemoveOpenFileOnClose(HANDLE file);
// What a file whose name is on its way out is called (see TakeOffName): its path, ".~" and seven
// base-32 digits of the second it left, or of a later second where that name is taken. No longer
// than the kept archive's ".previous", for which every name leaves room.
inline constexpr int kAsideSuffixLength = 9;
CString AsideName(const CString& path, uint64_t second);
// Whether the file name has that form behind whatever comes first; an earlier version of the tool
// gave every such file the one suffix ".deleting", which counts too.
bool IsAsideName(const CString& name);
// Frees the file's name at once, also while a holder that shares delete keeps the file open (the
// file itself then goes once the holder lets go): a POSIX delete where Windows has one (Windows 10
// 1709 and later), otherwise a rename to an aside name of its own and a delete on close. Read-only
// is cleared first. Needs DELETE, FILE_READ_ATTRIBUTES and FILE_WRITE_ATTRIBUTES.
bool TakeOffName(HANDLE file, const CString& path);
// INVALID_FILE_ATTRIBUTES when they cannot be read.
DWORD AttributesOfOpenFile(HANDLE file);
bool SetAttributesOfOpenFile(HANDLE file, DWORD attributes);
// -1 when it cannot be read.
int64_t SizeOfOpenFile(HANDLE file);
