#include "KeptArchive.h"

#include "ArchiveNameLock.h"
#include "Locations.h"
#include "OpenFiles.h"
#include "SevenZipArchive.h"
#include "Trace.h"

#include <iterator>

namespace {

static_assert(kAsideSuffixLength <= std::size(kKeptArchiveSuffix) - 1 &&
                  std::size(kArchiveNameLockSuffix) <= std::size(kKeptArchiveSuffix),
              "every name leaves room for .previous only");

// A virus scanner, the indexer or a sync client may hold the job's output for a moment just when
// it is to go.
constexpr DWORD kPatienceMs = 5000;
constexpr DWORD kRetryMs = 100;

// Tries until the attempt succeeds or the patience is spent.
template <class Attempt>
bool Patiently(Attempt attempt)
{
    const ULONGLONG deadline = GetTickCount64() + kPatienceMs;
    for (;;) {
        if (attempt())
            return true;
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(kRetryMs);
    }
}

// What the job itself left under the name gets out of the way, even while a holder that shares
// delete has it open. True also when nothing is there.
bool FreeName(const CString& path)
{
    if (!PathExists(path))
        return true;
    const UniqueFileHandle file = OpenBesideHolders(path, DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
    return file && TakeOffName(file.Get(), path);
}

// So that a power cut right after the job cannot take the new archive, now that the old one is going.
void FlushToDisk(const CString& path)
{
    const UniqueFileHandle file = OpenSharingAll(path, GENERIC_WRITE);
    if (!file || !FlushFileBuffers(file.Get()))
        TraceLastError(L"FlushFileBuffers of the new archive");
}

} // namespace

CString KeptArchivePath(const CString& outputPath)
{
    return outputPath + kKeptArchiveSuffix;
}

std::optional<uint64_t> FreeBytesIn(const CString& directory)
{
    ULARGE_INTEGER available = {};
    if (!GetDiskFreeSpaceExW(ExtendedLengthPath(directory + L"\\"), &available, nullptr, nullptr)) {
        TraceLastError(L"GetDiskFreeSpaceExW");
        return std::nullopt;
    }
    return available.QuadPart;
}

bool HasRoomToKeep(std::optional<uint64_t> freeBytes, uint64_t archiveBytes)
{
    return !freeBytes || archiveBytes <= *freeBytes;
}

KeptArchive::~KeptArchive()
{
    Decide(false);
}

KeptArchive::Began KeptArchive::Begin(const CString& outputPath, const FreeSpaceQuery& freeSpace)
{
    m_outputPath = outputPath;
    m_keptPath = KeptArchivePath(outputPath);
    if (!PathExists(outputPath)) {
        m_begun = true;
        return Began::NothingThere;
    }
    // Deleting frees its room only where nobody else has it open: a held file keeps its space until
    // the holder lets go. A directory cannot be opened so, nor a file that a program holds without
    // sharing delete.
    UniqueFileHandle file = OpenUnshared(outputPath, kKeptArchiveAccess);
    const bool heldElsewhere = !file;
    if (heldElsewhere)
        file = OpenBesideHolders(outputPath, kKeptArchiveAccess);
    if (!file)
        return Began::Refused;
    Began began = Began::Kept;
    const ArchiveState state = StateOfArchive(file.Get());
    const int64_t size = SizeOfOpenFile(file.Get());
    if (state == ArchiveState::Unfinished)
        began = Began::RemovedUnfinished;
    else if (state == ArchiveState::Empty)
        began = Began::RemovedEmpty;
    else if (!heldElsewhere && size >= 0 &&
             !HasRoomToKeep(freeSpace(RemoveFileSpec(outputPath)), static_cast<uint64_t>(size)))
        began = Began::DeletedForRoom;
    // Kept beside the programs that read it meanwhile, as a kept archive that a program holds is.
    if (began == Began::Kept && !heldElsewhere) {
        file.Reset();
        file = OpenBesideHolders(outputPath, kKeptArchiveAccess);
        if (!file)
            return Began::Refused;
    }
    if (began != Began::Kept) {
        if (!TakeOffName(file.Get(), outputPath)) {
            TraceLastError(L"removing the file under the archive's name");
            return Began::Refused;
        }
    } else if (RenameOpenFile(file.Get(), m_keptPath, false)) {
        m_file = std::move(file);
    } else {
        TraceLastError(L"keeping the older archive aside");
        return Began::Refused;
    }
    m_begun = true;
    return began;
}

KeptArchive::Fate KeptArchive::Decide(bool jobSucceeded)
{
    if (m_fate || !m_begun)
        return m_fate.value_or(Fate::NothingLeft);
    if (jobSucceeded)
        m_fate = m_file ? RemoveKept() : Fate::Succeeded;
    else if (m_file)
        m_fate = BringBack() ? Fate::Restored : Fate::LeftAside;
    else
        m_fate = RemoveOutput();
    m_file.Reset();
    return *m_fate;
}

// Marked for removal before anything else: from then on, however the tool ends, Windows removes
// it as it closes the handle. A start that finds a kept file beside an archive therefore knows
// that its job never decided.
KeptArchive::Fate KeptArchive::RemoveKept()
{
    const DWORD attributes = AttributesOfOpenFile(m_file.Get());
    const bool removed = (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY) ||
                          SetAttributesOfOpenFile(m_file.Get(), attributes & ~FILE_ATTRIBUTE_READONLY)) &&
                         RemoveOpenFileOnClose(m_file.Get());
    if (!removed)
        TraceLastError(L"removing the kept archive");
    FlushToDisk(m_outputPath);
    return removed ? Fate::Succeeded : Fate::SucceededOlderStays;
}

// Never a moment without either archive under one of the two names: the job's output makes way
// only for a rename that takes its place at once, or it leaves the name first while the kept file
// waits, whole, under its own.
bool KeptArchive::BringBack()
{
    const bool back = Patiently([&] {
        // Nobody holds the output, or Windows can replace it while they do.
        if (RenameOpenFile(m_file.Get(), m_outputPath, true) || RenameOpenFileOverHeld(m_file.Get(), m_outputPath))
            return true;
        return FreeName(m_outputPath) && RenameOpenFile(m_file.Get(), m_outputPath, false);
    });
    if (!back)
        TraceLastError(L"bringing the older archive back");
    return back;
}

KeptArchive::Fate KeptArchive::RemoveOutput()
{
    if (!PathExists(m_outputPath))
        return Fate::NothingLeft;
    if (Patiently([&] { return FreeName(m_outputPath); }))
        return Fate::OutputRemoved;
    TraceLastError(L"removing the job's output");
    return Fate::OutputStays;
}
