#include "SevenZipArchive.h"

#include "OpenFiles.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kStartHeaderSize = 32;
constexpr size_t kSignatureAndVersionSize = 8;
constexpr unsigned char kSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
// Where the start header's fields lie: the major version, the CRC of bytes 12 to 31, and the next
// header's offset (from the end of the start header), size and CRC, little-endian.
constexpr size_t kMajorVersionAt = 6;
constexpr size_t kStartHeaderCrcAt = 8;
constexpr size_t kNextHeaderOffsetAt = 12;
constexpr size_t kNextHeaderSizeAt = 20;
constexpr size_t kNextHeaderCrcAt = 28;
// Read in pieces of this size, however large a next header a tree of many files gives.
constexpr DWORD kNextHeaderPiece = 64 * 1024;

constexpr std::array<uint32_t, 256> MakeCrcTable()
{
    std::array<uint32_t, 256> table = {};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
        table[i] = crc;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

template <class Value>
Value LittleEndian(const unsigned char* bytes)
{
    Value value = 0;
    for (size_t i = sizeof(Value); i-- > 0;)
        value = static_cast<Value>((value << 8) | bytes[i]);
    return value;
}

bool ReadAt(HANDLE file, uint64_t offset, void* buffer, DWORD size)
{
    LARGE_INTEGER position = {};
    position.QuadPart = static_cast<LONGLONG>(offset);
    DWORD count = 0;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && ReadFile(file, buffer, size, &count, nullptr) &&
           count == size;
}

// The CRC of size bytes of the file from offset on.
bool CrcOfPart(HANDLE file, uint64_t offset, uint64_t size, uint32_t& crc)
{
    std::vector<unsigned char> piece(static_cast<size_t>(std::min<uint64_t>(size, kNextHeaderPiece)));
    crc = 0;
    for (uint64_t done = 0; done < size;) {
        const DWORD count = static_cast<DWORD>(std::min<uint64_t>(size - done, kNextHeaderPiece));
        if (!ReadAt(file, offset + done, piece.data(), count))
            return false;
        crc = Crc32(piece.data(), count, crc);
        done += count;
    }
    return true;
}

} // namespace

uint32_t Crc32(const void* data, size_t size, uint32_t crc)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = kCrcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

ArchiveState StateOfArchive(DWORD attributes, uint64_t fileLength, const unsigned char* start, size_t count)
{
    // A link's own data is empty, and what it points to is not the tool's to judge.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return ArchiveState::Other;
    if (fileLength == 0)
        return ArchiveState::Empty;
    if (count < kStartHeaderSize || std::memcmp(start, kSignature, sizeof(kSignature)) != 0)
        return ArchiveState::Other;
    const bool begun = std::all_of(start + kSignatureAndVersionSize, start + kStartHeaderSize,
                                   [](unsigned char b) { return b == 0; });
    return begun ? ArchiveState::Unfinished : ArchiveState::Other;
}

ArchiveState StateOfArchive(HANDLE file)
{
    unsigned char start[kStartHeaderSize] = {};
    DWORD count = 0;
    const int64_t length = SizeOfOpenFile(file);
    LARGE_INTEGER fromStart = {};
    if (length < 0 || !SetFilePointerEx(file, fromStart, nullptr, FILE_BEGIN) ||
        !ReadFile(file, start, sizeof(start), &count, nullptr))
        return ArchiveState::Other;
    return StateOfArchive(AttributesOfOpenFile(file), static_cast<uint64_t>(length), start, count);
}

bool IsWholeArchive(HANDLE file)
{
    unsigned char start[kStartHeaderSize] = {};
    const int64_t length = SizeOfOpenFile(file);
    if (length < static_cast<int64_t>(kStartHeaderSize) || !ReadAt(file, 0, start, sizeof(start)) ||
        std::memcmp(start, kSignature, sizeof(kSignature)) != 0 || start[kMajorVersionAt] != 0 ||
        Crc32(start + kNextHeaderOffsetAt, kStartHeaderSize - kNextHeaderOffsetAt) !=
            LittleEndian<uint32_t>(start + kStartHeaderCrcAt))
        return false;
    const uint64_t offset = LittleEndian<uint64_t>(start + kNextHeaderOffsetAt);
    const uint64_t size = LittleEndian<uint64_t>(start + kNextHeaderSizeAt);
    // Compared so that no sum can overflow.
    const uint64_t behindStart = static_cast<uint64_t>(length) - kStartHeaderSize;
    if (offset > behindStart || size > behindStart - offset)
        return false;
    uint32_t crc = 0;
    return CrcOfPart(file, kStartHeaderSize + offset, size, crc) &&
           crc == LittleEndian<uint32_t>(start + kNextHeaderCrcAt);
}

bool IsWholeArchiveAt(const CString& path)
{
    const UniqueFileHandle file = OpenSharingAll(path, GENERIC_READ);
    return file && IsWholeArchive(file.Get());
}
