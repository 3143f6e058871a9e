#pragma once
// What a file at an archive's name holds. A 7z archive begins with a 32-byte start header: the
// signature and the format's version, then the CRC of the rest, and where the next header lies,
// how long it is and its CRC; the next header, which lists the archive's contents, comes last in
// the file. 7-Zip writes the start header last: until the archive is complete it is zero behind
// the signature and version, and a pack that ends any other way leaves a file of the right name
// that no one can open.

#include "CString.h"

#include <windows.h>

#include <cstddef>
#include <cstdint>

enum class ArchiveState {
    Empty,
    // Begun by 7-Zip and never finished: the signature, then zero up to the end of the start header.
    Unfinished,
    // Anything else, which only its owner can judge: an archive that 7-Zip finished, whatever
    // became of it since, no 7z archive, a split archive's volume, a file that cannot be read, a
    // symbolic link (whatever it points to).
    Other,
};

// Read from the start of the open file (GENERIC_READ).
ArchiveState StateOfArchive(HANDLE file);
// Of a file with these attributes, this length and these first bytes (up to 32 of them).
ArchiveState StateOfArchive(DWORD attributes, uint64_t fileLength, const unsigned char* start, size_t count);

// CRC-32 as 7z archives use it (the reflected polynomial 0xEDB88320), continued from an earlier
// part's result.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);

// Whether the open file (GENERIC_READ) is a whole 7z archive: the signature, the version, the
// start header's CRC, the next header inside the file and the next header's own CRC all check
// out. The contents are not tested; this reads the start header and the next header only.
bool IsWholeArchive(HANDLE file);
// The same of the file under the name; false also when there is none or it cannot be read.
bool IsWholeArchiveAt(const CString& path);
