#include "ArchiveNameLock.h"

#include "Locations.h"
#include "OpenFiles.h"
#include "Trace.h"

#include <windows.h>

#include <cstdint>

namespace {

// Ordinal upper case, as the file system folds names; unchanged where the system cannot.
CString UpperCase(const CString& text)
{
    CString upper;
    const int length = text.GetLength();
    if (length == 0 || LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text, length, upper.GetBuffer(length),
                                     length, nullptr, nullptr, 0) != length)
        return text;
    upper.ReleaseBuffer(length);
    return upper;
}

// FNV-1a over the UTF-16 code units: object names hold at most MAX_PATH characters, paths more.
uint64_t HashOf(const CString& text)
{
    uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < text.GetLength(); ++i) {
        hash ^= static_cast<uint16_t>(text[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The lock's file, held unshared and removed as the job lets go. One that a power cut left is
// empty and taken over; a file of that name that is not the tool's (it holds something) is held
// as it is and never removed. Empty where another job holds it, or where none can be made.
UniqueFileHandle TakeLockFile(const CString& path, bool& heldElsewhere)
{
    constexpr DWORD kAccess = GENERIC_READ | DELETE;
    constexpr DWORD kRemoved = FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE;
    UniqueFileHandle file = OpenName(path, kAccess, 0, CREATE_NEW, kRemoved);
    if (!file && GetLastError() == ERROR_FILE_EXISTS) {
        file = OpenName(path, kAccess, 0, OPEN_EXISTING, 0);
        // Marked for removal only as a handle opened so closes: a file marked at once would answer
        // another job's open with "access denied", which does not say that the name is held.
        if (file && SizeOfOpenFile(file.Get()) == 0) {
            file.Reset();
            file = OpenName(path, kAccess, 0, OPEN_EXISTING, kRemoved);
        }
    }
    heldElsewhere = !file && GetLastError() == ERROR_SHARING_VIOLATION;
    if (!file && !heldElsewhere)
        TraceLastError(L"the archive name's lock file");
    return file;
}

} // namespace

CString ArchiveNameLockObjectName(const CString& archivePath)
{
    const CString directory = RemoveFileSpec(archivePath);
    CString folder = FinalPath(directory);
    if (folder.IsEmpty())
        folder = GetFullPath(directory);
    CString name;
    name.Format(L"Global\\Qubrix-%016llx",
                static_cast<unsigned long long>(HashOf(UpperCase(folder + L"\\" + FileNameOf(archivePath)))));
    return name;
}

ArchiveNameLock::ArchiveNameLock(const CString& archivePath)
{
    // Another job's object, or one of another session's that this one may not even open. Where
    // the system makes none at all for some other reason, the file alone holds the name.
    m_object.Reset(CreateMutexW(nullptr, FALSE, ArchiveNameLockObjectName(archivePath)));
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || (!m_object && error == ERROR_ACCESS_DENIED)) {
        m_object.Reset();
        return;
    }
    if (!m_object)
        TraceFailure(L"CreateMutexW for the archive's name", error);
    bool heldElsewhere = false;
    m_file = TakeLockFile(archivePath + kArchiveNameLockSuffix, heldElsewhere);
    m_taken = !heldElsewhere;
    if (!m_taken)
        m_object.Reset();
}
