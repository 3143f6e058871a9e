#include "TestSupport.h"
#include "gtest/internal/custom/gtest-printers.h"

#include <windows.h>

#include <random>
#include <stdexcept>

// The quotes make an empty string and blanks at either end visible in an assertion message.
void PrintTo(const CString& text, std::ostream* out)
{
    *out << '"' << testing_support::Utf8(text) << '"';
}

namespace testing_support {

namespace {

std::string Encode(const CString& text, UINT codePage)
{
    // The first call only measures. With an explicit length no terminating null is counted, and
    // nulls inside the text survive: a single U+00E9 measures 2 bytes in UTF-8. Empty text
    // measures 0 and gives an empty string.
    const int length = WideCharToMultiByte(codePage, 0, text, text.GetLength(), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, text, text.GetLength(), result.data(), length, nullptr, nullptr);
    return result;
}

CString Decode(const std::string& bytes, UINT codePage)
{
    const int length = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    CString result;
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), result.GetBuffer(length), length);
    // The explicit length keeps text behind an embedded null, which a search for the terminator
    // would cut off.
    result.ReleaseBuffer(length);
    return result;
}

} // namespace

// Characters that the code page lacks are replaced, so FromAnsi need not give back the same text.
std::string Ansi(const CString& text)
{
    return Encode(text, CP_ACP);
}

std::string Utf8(const CString& text)
{
    return Encode(text, CP_UTF8);
}

CString FromUtf8(const std::string& text)
{
    return Decode(text, CP_UTF8);
}

CString FromAnsi(const std::string& bytes)
{
    return Decode(bytes, CP_ACP);
}

Lines Utf8Lines(const std::vector<CString>& lines)
{
    Lines result;
    for (const CString& line : lines)
        result.push_back(Utf8(line));
    return result;
}

Lines Concat(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TempDir::TempDir(const wchar_t* name)
{
    static int counter = 0;
    CString unique;
    unique.Format(L"%s\\%s-%lu-%d", StagedToolDirectory().GetString(), name, GetCurrentProcessId(), ++counter);
    m_path = unique;
    // Process ids are reused, so a run that was cut short may have left a directory of this very
    // name.
    RemoveTree(m_path);
    MakeDirectories(m_path);
}

TempDir::~TempDir()
{
    RemoveTree(m_path);
}

void MakeDirectories(const CString& path)
{
    // The search starts at index 3 to step over the root of a drive path. For C:\a\b it finds
    // index 4 and creates C:\a, then finds no more and creates the whole path. Directories that
    // already exist are accepted.
    for (int at = path.Find(L'\\', 3); ; at = path.Find(L'\\', at + 1)) {
        const CString prefix = at < 0 ? path : path.Left(at);
        if (!CreateDirectoryW(prefix, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error("cannot create directory " + Utf8(prefix));
        if (at < 0)
            return;
    }
}

void RemoveTree(const CString& path)
{
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // DeleteFileW refuses a read-only file, so the attributes are reset first.
        SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path);
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(path + L"\\*", &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const CString name = found.cFileName;
            // Following these two entries would recurse into the same directory without end, or
            // climb out of the tree.
            if (name != L"." && name != L"..")
                RemoveTree(path + L"\\" + name);
        } while (FindNextFileW(search, &found));
        // An open search handle can keep the directory in use, so it is closed before the
        // directory is removed.
        FindClose(search);
    }
    SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
    RemoveDirectoryW(path);
}

void WriteBytes(const CString& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot write " + Utf8(path));
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != bytes.size())
        throw std::runtime_error("short write to " + Utf8(path));
}

std::string ReadBytes(const CString& path)
{
    // Beside whoever holds the file, the tool holding an archive that it keeps aside among them.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot read " + Utf8(path));
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    // A successful read of zero bytes marks the end of the file.
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

// True for directories as well as files.
bool Exists(const CString& path)
{
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

Lines FilesMatching(const CString& pattern)
{
    Lines names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            names.push_back(Utf8(found.cFileName));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

Lines AsideFilesOf(const CString& archivePath)
{
    return Concat(FilesMatching(archivePath + L".~*"), FilesMatching(archivePath + L".deleting"));
}

namespace {

// The relative path is empty or ends with a backslash, so that appending a name or the wildcard
// gives a valid path. A root that does not exist leaves the map empty.
void SnapshotInto(const CString& root, const std::wstring& relative, TreeSnapshot& tree)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(root + L"\\" + relative.c_str() + L"*", &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // A directory gets an entry of its own, so that empty ones count in a comparison too.
            tree[relative + name + L"\\"] = {};
            SnapshotInto(root, relative + name + L"\\", tree);
        } else {
            tree[relative + name] = ReadBytes(root + L"\\" + (relative + name).c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

} // namespace

std::string RandomBytes(size_t size, unsigned seed)
{
    // The C++ standard fixes the output of this engine, so a seed gives the same bytes with any
    // library. Each byte takes the low 8 bits of one draw.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(random());
    return bytes;
}

std::string ResourceBytes(const wchar_t* name)
{
    const HRSRC resource = FindResourceW(nullptr, name, MAKEINTRESOURCEW(10) /* RT_RCDATA */);
    const HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    if (!loaded)
        return {};
    // The resource memory belongs to the module and is not freed here; the caller gets a copy.
    return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, resource));
}

std::string BegunSevenZipArchive()
{
    // The length is given because the literal holds a zero byte, at which it would otherwise end.
    // The result has 32 + 11 = 43 bytes.
    std::string bytes("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    bytes.resize(32, '\0');
    return bytes + "packed data";
}

TreeSnapshot SnapshotTree(const CString& root)
{
    TreeSnapshot tree;
    SnapshotInto(root, L"", tree);
    return tree;
}

uint32_t RunAndWait(const CString& commandLine, const CString& workingDirectory)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    // CreateProcessW may write into its command line, so it gets a copy of its own.
    std::wstring writable(commandLine.GetString());
    if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        workingDirectory.IsEmpty() ? nullptr : workingDirectory.GetString(), &startup, &info))
        throw std::runtime_error("cannot start " + Utf8(commandLine));
    // Before the process has ended, the exit code would read as STILL_ACTIVE.
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

std::string UnixPath(const CString& path)
{
    using UnixFileNameFunction = char*(CDECL*)(const wchar_t*);
    // Wine's kernel32 exports this function and that of Windows does not, so on Windows the lookup
    // gives null and the result is empty.
    const auto unixFileName = reinterpret_cast<UnixFileNameFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unixPath = unixFileName ? unixFileName(path) : nullptr;
    // Copied before the buffer, which Wine took from the process heap, is freed.
    const std::string result = unixPath ? unixPath : "";
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

bool RunUnixShell(const std::string& command)
{
    // Wine starts a Linux program by its path on drive Z:, but does not wait for it, so the shell
    // leaves a marker once it is done.
    static int runs = 0;
    CString marker;
    marker.Format(L"%s\\shell-%lu-%d.done", StagedToolDirectory().GetString(), GetCurrentProcessId(), ++runs);
    // The parentheses make the marker depend on the command as a whole, even one such as "a; b". A
    // failed command leaves no marker, so the loop below then runs its full 500 x 20 ms = 10 s.
    const std::string script = "(" + command + ") && touch '" + UnixPath(marker) + "'";
    RunAndWait(L"Z:\\bin\\sh -c \"" + FromUtf8(script) + L"\"");
    for (int i = 0; i < 500 && !Exists(marker); ++i)
        Sleep(20);
    // Deleting the marker both cleans up and tells whether it was there.
    return DeleteFileW(marker) != FALSE;
}

CString StagedToolDirectory()
{
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    CString dir(path, static_cast<int>(length));
    // Cuts from the last backslash on: C:\t\tests.exe has 14 characters, the tail 10, which leaves
    // C:\t. Callers add the separator themselves.
    return dir.Left(dir.GetLength() - static_cast<int>(wcslen(wcsrchr(path, L'\\'))));
}

CString StagedFile(const wchar_t* name)
{
    return StagedToolDirectory() + L"\\" + name;
}

void InstallFakeArchiver(const CString& dir, const std::string& script)
{
    MakeDirectories(dir);
    // FALSE lets the copy replace an archiver already there, so a test can install again with
    // another script.
    if (!CopyFileW(StagedFile(L"fake7z.exe"), dir + L"\\7z.exe", FALSE))
        throw std::runtime_error("cannot install the fake archiver in " + Utf8(dir) + ", error " +
                                 std::to_string(GetLastError()));
    WriteBytes(dir + L"\\fake7z.script", script);
}

void InstallRealArchiver(const CString& dir)
{
    MakeDirectories(dir);
    // 7z.exe loads its formats and codecs from 7z.dll, so both go into the same directory.
    for (const wchar_t* name : {L"7z.exe", L"7z.dll"}) {
        if (!CopyFileW(StagedFile(L"real7z\\") + name, dir + L"\\" + name, FALSE))
            throw std::runtime_error("cannot install 7-Zip in " + Utf8(dir) + ", error " +
                                     std::to_string(GetLastError()));
    }
}

} // namespace testing_support
