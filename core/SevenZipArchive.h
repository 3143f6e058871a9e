#pragma once
// What a file at an archive's name holds. 7-Zip begins a 7z archive with a 32-byte start header
// that is zero behind the signature and version, and fills it in only once the archive is
// complete: a pack that ends any other way leaves a file of the right name that no one can open.

#include "CString.h"

#include <windows.h>

enum class ArchiveState {
    Empty,
    // Begun by 7-Zip and never finished: the signature, then zero up to the end of the start header.
    Unfinished,
    // The start header checks out and the archive ends where the file does.
    Complete,
    // Anything else, which only its owner can judge: no 7z archive, a split archive's volume, an
    // archive with data behind it or cut short, a file that cannot be read.
    Other,
};

// Read from the start of the open file (GENERIC_READ).
ArchiveState StateOfArchive(HANDLE file);

// Removes the file if it is an unfinished 7z archive. A file that anybody has open, as the
// archiver of another copy of the tool at work has, is left alone. True if it was removed.
bool RemoveIfUnfinishedArchive(const CString& path);
