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

// CRC-32 as 7-Zip and zip use it (reflected, polynomial 0xEDB88320); it covers only 20 bytes here.
uint32_t Crc32(const unsigned char* bytes, size_t count)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint64_t LittleEndian(const unsigned char* bytes, size_t count)
{
    uint64_t value = 0;
    for (size_t i = count; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

// The start header: signature and version (bytes 0-7), the CRC-32 of bytes 12-31 (8-11), the
// offset of the next header behind the start header (12-19) and its size (20-27).
ArchiveState StateOfStartHeader(const unsigned char* start, size_t count, uint64_t fileLength)
{
    if (fileLength == 0)
        return ArchiveState::Empty;
    if (count < kStartHeaderSize || fileLength < kStartHeaderSize ||
        std::memcmp(start, kSignature, sizeof(kSignature)) != 0)
        return ArchiveState::Other;
    if (std::all_of(start + kSignatureAndVersionSize, start + kStartHeaderSize, [](unsigned char b) { return b == 0; }))
        return ArchiveState::Unfinished;
    const uint64_t behindStartHeader = fileLength - kStartHeaderSize;
    const uint64_t offset = LittleEndian(start + 12, 8);
    const uint64_t size = LittleEndian(start + 20, 8);
    const bool complete = Crc32(start + 12, 20) == LittleEndian(start + 8, 4) && offset <= behindStartHeader &&
                          size == behindStartHeader - offset;
    return complete ? ArchiveState::Complete : ArchiveState::Other;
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
    const UniqueFileHandle file = OpenUnshared(path, GENERIC_READ | DELETE);
    if (!file || StateOfArchive(file.Get()) != ArchiveState::Unfinished)
        return false;
    if (!RemoveOpenFileOnClose(file.Get())) {
        TraceLastError(L"SetFileInformationByHandle FileDispositionInfo");
        return false;
    }
    return true;
}
