/*
 * Tells an abandoned 7z archive from every other file by its first 32 bytes, and deletes only the
 * abandoned kind. StateOfArchive reads the bytes and the length, and StateOfStartHeader judges
 * them. A failed read counts as Other, so RemoveIfUnfinishedArchive leaves the file in place.
 */
#include "SevenZipArchive.h"

#include "OpenFiles.h"
#include "Trace.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kStartHeaderSize = 32;
constexpr size_t kSignatureAndVersionSize = 8;
constexpr unsigned char kSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

// The start header: signature and version (bytes 0-7), then the CRC of the rest and where the
// next header lies, which 7-Zip writes last.
ArchiveState StateOfStartHeader(const unsigned char* start, size_t count, uint64_t fileLength)
{
    if (fileLength == 0)
        return ArchiveState::Empty;
    // A file of 1 to 31 bytes is Other, even when it begins with the signature.
    if (count < kStartHeaderSize || std::memcmp(start, kSignature, sizeof(kSignature)) != 0)
        return ArchiveState::Other;
    const bool begun = std::all_of(start + kSignatureAndVersionSize, start + kStartHeaderSize,
                                   [](unsigned char b) { return b == 0; });
    return begun ? ArchiveState::Unfinished : ArchiveState::Other;
}

} // namespace

ArchiveState StateOfArchive(HANDLE file)
{
    unsigned char start[kStartHeaderSize] = {};
    DWORD count = 0;
    const int64_t length = SizeOfOpenFile(file);
    LARGE_INTEGER fromStart = {};
    if (length < 0 || !SetFilePointerEx(file, fromStart, nullptr, FILE_BEGIN) ||
        !ReadFile(file, start, sizeof(start), &count, nullptr))
        return ArchiveState::Other;
    return StateOfStartHeader(start, count, static_cast<uint64_t>(length));
}

bool RemoveIfUnfinishedArchive(const CString& path)
{
    // One handle serves both the check and the deletion, so the file judged is the file removed.
    // DELETE access is what the removal needs, and the file goes when the handle closes on return.
    const UniqueFileHandle file = OpenUnshared(path, GENERIC_READ | DELETE);
    if (!file || StateOfArchive(file.Get()) != ArchiveState::Unfinished)
        return false;
    if (!RemoveOpenFileOnClose(file.Get())) {
        TraceLastError(L"SetFileInformationByHandle FileDispositionInfo");
        return false;
    }
    return true;
}
