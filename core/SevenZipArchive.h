#pragma once
// Archives that 7-Zip began and did not finish. 7-Zip begins a 7z archive with a 32-byte start
// header that is zero behind the signature and version, and fills it in only once the archive is
// complete: a pack that ends any other way leaves a file of the right name that no one can open.

#include "CString.h"

#include <vector>

// Removes the file if it is an unfinished 7z archive: one with the 7z signature whose start header
// does not check out. A file that anybody has open, as the archiver of another copy of the tool at
// work has, is left alone. True if it was removed.
bool RemoveIfUnfinishedArchive(const CString& path);

// Does that for every *_001.7z file in the directory; the full paths of those it removed.
std::vector<CString> RemoveUnfinishedArchives(const CString& directory);
