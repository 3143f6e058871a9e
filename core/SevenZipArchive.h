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
    // Anything else, which only its owner can judge: an archive that 7-Zip finished, whatever
    // became of it since, no 7z archive, a split archive's volume, a file that cannot be read.
    Other,
};

// Read from the start of the open file (GENERIC_READ).
ArchiveState StateOfArchive(HANDLE file);

// Removes the file if it is an unfinished 7z archive. A file that anybody has open, as the
// archiver of another copy of the tool at work has, is left alone. True if it was removed.
bool RemoveIfUnfinishedArchive(const CString& path);
