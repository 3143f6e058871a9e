#include "SevenZipArchive.h"

#include "OpenFiles.h"
#include "TestSupport.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>

using namespace testing_support;

namespace {

// A file of an archive's name, written anew for each case and opened for reading.
class ArchiveFile {
public:
    UniqueFileHandle Holding(const std::string& bytes) const
    {
        WriteBytes(m_path, bytes);
        return UniqueFileHandle(CreateFileW(m_path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    }
    const CString& Path() const { return m_path; }

private:
    TempDir m_dir{L"archives"};
    CString m_path = m_dir / L"480_001.7z";
};

} // namespace

// A symbolic link is opened as itself, never as what it points to, and Windows gives it no data
// of its own: judged by its data, it would be an empty file, which the tool removes. Wine shows
// no file as a link, so the attributes are handed over here.
TEST(UnfinishedArchiveTest, ALinkIsNeverJudgedByItsData)
{
    const std::string begun = BegunSevenZipArchive();
    const auto* bytes = reinterpret_cast<const unsigned char*>(begun.data());
    struct Case {
        const char* name;
        DWORD attributes;
        size_t length;
        ArchiveState state;
    };
    const Case cases[] = {
        {"a link, as Windows shows it", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, 0, ArchiveState::Other},
        {"a link with data", FILE_ATTRIBUTE_REPARSE_POINT, begun.size(), ArchiveState::Other},
        {"an empty file", FILE_ATTRIBUTE_ARCHIVE, 0, ArchiveState::Empty},
        {"an unfinished archive", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, begun.size(),
         ArchiveState::Unfinished},
        {"attributes that cannot be read", INVALID_FILE_ATTRIBUTES, begun.size(), ArchiveState::Unfinished},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StateOfArchive(c.attributes, c.length, bytes, std::min<size_t>(c.length, 32)), c.state) << c.name;
}

TEST(WholeArchiveTest, CrcIsTheStandardOneAndContinuesAcrossParts)
{
    const std::string check = "123456789";
    EXPECT_EQ(Crc32(check.data(), check.size()), 0xCBF43926u);
    EXPECT_EQ(Crc32(check.data() + 4, 5, Crc32(check.data(), 4)), 0xCBF43926u);
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
}

namespace {

// The start header's fields, little-endian, and its CRC over bytes 12 to 31 made right again, so
// that only the field changed is wrong.
void SetField(std::string& archive, size_t at, uint64_t value, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        archive[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    const uint32_t crc = Crc32(archive.data() + 12, 20);
    for (size_t i = 0; i < 4; ++i)
        archive[8 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
}

std::string WithField(std::string archive, size_t at, uint64_t value, size_t size = 8)
{
    SetField(archive, at, value, size);
    return archive;
}

std::string WithByteChanged(std::string bytes, size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

} // namespace

// What a file under an archive's name holds. Only 7-Zip's own unfinished state counts as
// unfinished: the signature, then zero to the end of the start header; a start header that 7-Zip
// filled in means an archive that it finished, whatever happened to the file since. And exit code
// 0 counts only with a whole archive under the name: the start header's signature, version and
// CRC, and the next header, which lies inside the file behind it and has a CRC of its own. Each
// field is checked on the archives that 7-Zip made and on copies damaged in that field.
TEST(SevenZipArchiveTest, OnlyWhatSevenZipBeganIsUnfinishedAndOnlyAnArchiveWhoseHeadersCheckOutIsWhole)
{
    const std::string complete = ResourceBytes(L"COMPLETE_ARCHIVE");
    const std::string older = ResourceBytes(L"OLDER_ARCHIVE");
    const std::string splitVolume = ResourceBytes(L"SPLIT_ARCHIVE_VOLUME");
    const std::string begun = BegunSevenZipArchive();
    ASSERT_GT(complete.size(), 32u);
    ASSERT_GT(splitVolume.size(), 32u);
    const uint64_t behindStart = complete.size() - 32;
    uint64_t nextHeaderOffset = 0;
    for (size_t i = 0; i < 8; ++i)
        nextHeaderOffset |= static_cast<uint64_t>(static_cast<unsigned char>(complete[12 + i])) << (8 * i);
    ASSERT_LT(nextHeaderOffset, behindStart);
    const uint64_t nextHeaderSize = behindStart - nextHeaderOffset;
    std::string wrappedRound = WithField(WithField(complete, 12, UINT64_MAX - 31), 20, 8);
    SetField(wrappedRound, 28, Crc32(wrappedRound.data(), 8), 4);
    constexpr ArchiveState kOther = ArchiveState::Other;
    struct Case {
        const char* name;
        std::string bytes;
        ArchiveState state;
        bool whole;
    };
    const Case cases[] = {
        {"complete, as 7-Zip made it", complete, kOther, true},
        {"another that 7-Zip made", older, kOther, true},
        {"complete, other data behind it", complete + std::string(1024, 'x'), kOther, true},
        {"the start header re-sealed unchanged", WithField(complete, 12, nextHeaderOffset), kOther, true},
        {"begun, its start header still zero", begun, ArchiveState::Unfinished, false},
        {"begun, nothing behind the start header yet", begun.substr(0, 32), ArchiveState::Unfinished, false},
        {"begun, shorter than a start header", begun.substr(0, 31), kOther, false},
        {"cut short by 10 bytes", complete.substr(0, complete.size() - 10), kOther, false},
        {"cut short by 1 byte", complete.substr(0, complete.size() - 1), kOther, false},
        {"the start header alone", complete.substr(0, 32), kOther, false},
        {"10 bytes", complete.substr(0, 10), kOther, false},
        {"the first volume of a split archive", splitVolume, kOther, false},
        {"the signature changed", WithByteChanged(complete, 0), kOther, false},
        {"the signature's last byte changed", WithByteChanged(complete, 5), kOther, false},
        {"major version 1", WithField(complete, 6, 1, 1), kOther, false},
        {"the start header's CRC changed", WithByteChanged(complete, 8), kOther, false},
        {"the next header's offset changed, its CRC not", WithByteChanged(complete, 12), kOther, false},
        {"the next header's offset past the end", WithField(complete, 12, behindStart), kOther, false},
        {"the next header's offset so large that a sum would wrap", WithField(complete, 12, UINT64_MAX), kOther, false},
        // Behind the start header by 2^64 - 32 is the file's first byte, and there a "next header"
        // of 8 bytes whose CRC the start header gives.
        {"the next header's offset wrapping round to the file's start", wrappedRound, kOther, false},
        {"the next header's size past the end", WithField(complete, 20, nextHeaderSize + 1), kOther, false},
        {"the next header's size so large that a sum would wrap", WithField(complete, 20, UINT64_MAX - 31), kOther,
         false},
        {"the next header's size short of the end", WithField(complete, 20, nextHeaderSize - 1), kOther, false},
        {"the next header's CRC field changed", WithField(complete, 28, 0x12345678, 4), kOther, false},
        {"one byte of the next header changed", WithByteChanged(complete, complete.size() - 1), kOther, false},
        {"the first byte of the next header changed", WithByteChanged(complete, 32 + nextHeaderOffset), kOther, false},
        {"without the signature", "7z-partial, no archive of 7-Zip's" + std::string(32, '\0'), kOther, false},
        {"no 7z archive", "7z-fake", kOther, false},
        {"empty", "", ArchiveState::Empty, false},
    };
    const ArchiveFile archive;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UniqueFileHandle file = archive.Holding(c.bytes);
        ASSERT_TRUE(file);
        EXPECT_EQ(StateOfArchive(file.Get()), c.state);
        EXPECT_EQ(IsWholeArchive(file.Get()), c.whole);
        EXPECT_EQ(IsWholeArchiveAt(archive.Path()), c.whole);
    }
    DeleteFileW(archive.Path());
    EXPECT_FALSE(IsWholeArchiveAt(archive.Path())) << "nothing there";
}
