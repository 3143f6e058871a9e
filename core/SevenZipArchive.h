#pragma once
// What stands at an archive's path. 7-Zip begins a 7z archive with a 32-byte start header that is
// zero behind the signature and version, and fills it in only once the archive is complete: a
// pack that ends any other way leaves a file of the right name that no one can open.

#include "CString.h"

#include <vector>

enum class ArchiveState {
    NotSevenZip,  // missing, unreadable, or without the 7z signature
    Unfinished,   // the signature, but a start header that does not check out
    Complete,
};

ArchiveState InspectArchive(const CString& path);

// Removes the file if it is an unfinished 7z archive. A file that anybody has open, as the
// archiver of another copy of the tool at work has, is left alone. True if it was removed.
bool RemoveIfUnfinishedArchive(const CString& path);

// Does that for every *_001.7z file in the directory; the full paths of those it removed.
std::vector<CString> RemoveUnfinishedArchives(const CString& directory);
