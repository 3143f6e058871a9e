#pragma once
// Files worked on through a handle opened shared with nobody: while the tool holds it, nobody else
// can open, change or replace the file, and the file that was looked at is the one renamed or
// removed, whatever takes its name meanwhile.

#include "CString.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <cstdint>

// Empty when the file cannot be opened so (GetLastError says why): missing, a directory, or open elsewhere.
UniqueFileHandle OpenUnshared(const CString& path, DWORD access);

// Each needs the access named: DELETE to rename or remove, FILE_READ_ATTRIBUTES and
// FILE_WRITE_ATTRIBUTES for the attributes. The new name lies on the same volume.
bool RenameOpenFile(HANDLE file, const CString& newPath, bool replaceExisting);
// The file goes once its last handle has closed.
bool RemoveOpenFileOnClose(HANDLE file);
// INVALID_FILE_ATTRIBUTES when they cannot be read.
DWORD AttributesOfOpenFile(HANDLE file);
bool SetAttributesOfOpenFile(HANDLE file, DWORD attributes);
// -1 when it cannot be read.
int64_t SizeOfOpenFile(HANDLE file);
