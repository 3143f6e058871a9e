#pragma once
// Files worked on through a handle of the tool's own: the file that was looked at is the one
// renamed or removed, whatever takes its name meanwhile.

#include "CString.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <cstdint>

// Empty when the file cannot be opened so (GetLastError says why): missing, a directory, or open
// elsewhere. While the tool holds it, nobody else can open, change or replace the file.
UniqueFileHandle OpenUnshared(const CString& path, DWORD access);
// Opened beside the programs that hold a file for a while and share delete, as virus scanners,
// backup agents and sync clients do, so that they do not stop the tool; one that does not share
// delete still does. While the tool holds it, nobody else can rename or remove the file.
UniqueFileHandle OpenBesideHolders(const CString& path, DWORD access);

// Each needs the access named: DELETE to rename or remove, FILE_READ_ATTRIBUTES and
// FILE_WRITE_ATTRIBUTES for the attributes. The new name lies on the same volume.
bool RenameOpenFile(HANDLE file, const CString& newPath, bool replaceExisting);
// Also replaces a file that others hold, if they share delete: they keep its bytes, its name is
// gone. Only Windows 10 1607 and later can.
bool RenameOpenFileOverHeld(HANDLE file, const CString& newPath);
// The file goes once its last handle has closed; until then it keeps its name.
bool RemoveOpenFileOnClose(HANDLE file);
// What a name that is on its way out is given (see TakeOffName): no longer than the kept
// archive's ".previous", for which every name leaves room.
inline constexpr wchar_t kLeavingSuffix[] = L".deleting";
// Frees the file's name at once, also while a holder that shares delete keeps the file open (the
// file itself then goes once the holder lets go): a POSIX delete where Windows has one (Windows 10
// 1709 and later), otherwise a rename to path + kLeavingSuffix and a delete on close. Read-only
// is cleared first. Needs DELETE, FILE_READ_ATTRIBUTES and FILE_WRITE_ATTRIBUTES.
bool TakeOffName(HANDLE file, const CString& path);
// INVALID_FILE_ATTRIBUTES when they cannot be read.
DWORD AttributesOfOpenFile(HANDLE file);
bool SetAttributesOfOpenFile(HANDLE file, DWORD attributes);
// -1 when it cannot be read.
int64_t SizeOfOpenFile(HANDLE file);
