#include "KeptArchive.h"

#include "Locations.h"
#include "OpenFiles.h"
#include "Trace.h"

namespace {

// The attributes that a file can be given; the others belong to the file system.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// A virus scanner or the indexer may hold the new archive for a moment just when it is to go.
constexpr DWORD kBringBackPatienceMs = 5000;
constexpr DWORD kBringBackRetryMs = 100;

uint64_t FreeBytesIn(const CString& directory)
{
    ULARGE_INTEGER available = {};
    if (!GetDiskFreeSpaceExW(ExtendedLengthPath(directory + L"\\"), &available, nullptr, nullptr)) {
        TraceLastError(L"GetDiskFreeSpaceExW");
        return 0;
    }
    return available.QuadPart;
}

// So that a power cut right after the job cannot take the new archive, now that the old one is gone.
void FlushToDisk(const CString& path)
{
    const UniqueFileHandle file(CreateFileW(ExtendedLengthPath(path), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !FlushFileBuffers(file.Get()))
        TraceLastError(L"FlushFileBuffers of the new archive");
}

} // namespace

CString KeptArchivePath(const CString& outputPath)
{
    return outputPath + kKeptArchiveSuffix;
}

bool HasRoomToKeep(uint64_t freeBytes, uint64_t archiveBytes)
{
    return archiveBytes <= freeBytes / 2;
}

KeptArchive::~KeptArchive()
{
    Decide(false);
}

KeptArchive::Made KeptArchive::MoveAside(const CString& outputPath)
{
    m_outputPath = outputPath;
    m_keptPath = KeptArchivePath(outputPath);
    // A directory cannot be opened so, nor can a file that anybody else has open.
    UniqueFileHandle file = OpenUnshared(outputPath, kKeptArchiveAccess);
    const DWORD found = file ? AttributesOfOpenFile(file.Get()) : INVALID_FILE_ATTRIBUTES;
    const DWORD attributes = found & kSettableAttributes;
    const int64_t size = file ? SizeOfOpenFile(file.Get()) : -1;
    // Moving within the directory changes nothing of the free space.
    if (found != INVALID_FILE_ATTRIBUTES && size >= 0 &&
        HasRoomToKeep(FreeBytesIn(RemoveFileSpec(outputPath)), static_cast<uint64_t>(size))) {
        // Read-only, the kept file could be neither replaced by the new archive nor deleted.
        if (SetAttributesOfOpenFile(file.Get(), (attributes & ~FILE_ATTRIBUTE_READONLY) | FILE_ATTRIBUTE_HIDDEN) &&
            RenameOpenFile(file.Get(), m_keptPath, true)) {
            m_file = std::move(file);
            m_attributes = attributes;
            return Made::Kept;
        }
        TraceLastError(L"keeping the older archive aside");
        SetAttributesOfOpenFile(file.Get(), attributes);
    }
    file.Reset();
    return DeleteFileW(ExtendedLengthPath(outputPath)) ? Made::Deleted : Made::NotDeleted;
}

KeptArchive::Fate KeptArchive::Decide(bool jobSucceeded)
{
    if (!m_file)
        return m_fate;
    if (jobSucceeded) {
        FlushToDisk(m_outputPath);
        if (!RemoveOpenFileOnClose(m_file.Get()))
            TraceLastError(L"removing the kept archive");
        m_fate = Fate::Replaced;
    } else {
        m_fate = BringBack() ? Fate::Restored : Fate::LeftAside;
    }
    m_file.Reset();
    return m_fate;
}

// One rename that replaces whatever stands under the name, so that there is never a moment with
// neither archive there.
bool KeptArchive::BringBack()
{
    const ULONGLONG deadline = GetTickCount64() + kBringBackPatienceMs;
    bool back = false;
    while (!(back = RenameOpenFile(m_file.Get(), m_outputPath, true)) && GetTickCount64() < deadline)
        Sleep(kBringBackRetryMs);
    if (!back)
        TraceLastError(L"bringing the older archive back");
    // Left aside, it is the operator's to find.
    if (!SetAttributesOfOpenFile(m_file.Get(), m_attributes))
        TraceLastError(L"giving the older archive its attributes back");
    return back;
}
