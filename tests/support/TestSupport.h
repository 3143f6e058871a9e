#pragma once
// Files, directories and processes for tests that run in a staged tool directory.

#include "CString.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// Text as UTF-8, for readable assertion messages.
std::string Utf8(const CString& text);
// Text in the ANSI code page, as the profile functions read a file without a byte-order mark.
std::string Ansi(const CString& text);
// UTF-8 text, as the tests write their expected lines, back in the program's own strings.
CString FromUtf8(const std::string& text);
// Bytes in the ANSI code page, as the profile functions write them, back in the program's own strings.
CString FromAnsi(const std::string& bytes);

// Lines as UTF-8, so that a failed comparison prints them readably.
using Lines = std::vector<std::string>;
Lines Utf8Lines(const std::vector<CString>& lines);
Lines Concat(Lines a, const Lines& b);

// A directory below the tool directory that is removed with everything in it at the end of the scope.
class TempDir {
public:
    explicit TempDir(const wchar_t* name = L"work");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const CString& Path() const { return m_path; }
    CString operator/(const wchar_t* relative) const { return m_path + L"\\" + relative; }

private:
    CString m_path;
};

void MakeDirectories(const CString& path);
void RemoveTree(const CString& path);
void WriteBytes(const CString& path, const std::string& bytes);
std::string ReadBytes(const CString& path);
bool Exists(const CString& path);
// The names of the files that the pattern (a path whose file name may hold * and ?) matches.
Lines FilesMatching(const CString& pattern);
// The files that the tool leaves beside an archive while their removal waits for a program that
// holds them (<archive>.~XXXXXXX; an earlier version's <archive>.deleting).
Lines AsideFilesOf(const CString& archivePath);
// Bytes that do not compress, the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed);
// The bytes of an RCDATA resource of the running program; empty if it has none of that name.
std::string ResourceBytes(const wchar_t* name);
// What 7-Zip has written of an archive that it has not finished: the signature and version, the
// rest of the 32-byte start header zero, and packed data behind it.
std::string BegunSevenZipArchive();

// Relative path (directories end with a backslash) -> file bytes, for comparing whole trees.
using TreeSnapshot = std::map<std::wstring, std::string>;
TreeSnapshot SnapshotTree(const CString& root);

// Runs a command line to its end, returns its exit code; its output goes nowhere.
uint32_t RunAndWait(const CString& commandLine, const CString& workingDirectory = CString());

// The path that Wine gives the file on the Linux side; empty when it gives none.
std::string UnixPath(const CString& path);
// Runs the command (a Linux shell's, which holds no double quote) as the user who runs Wine, and
// waits until it has ended; true if it succeeded, within 10 s.
bool RunUnixShell(const std::string& command);

// Where run-staged put the test program: the tool directory that the code under test must find.
CString StagedToolDirectory();

// A staged helper file copied into place: fake7z.exe, real7z\7z.exe ...
CString StagedFile(const wchar_t* name);

// Puts the fake archiver at dir\7z.exe with the given script (UTF-8, one command a line).
void InstallFakeArchiver(const CString& dir, const std::string& script);
// Puts the pinned 7-Zip, 7z.exe with its 7z.dll, in dir.
void InstallRealArchiver(const CString& dir);

} // namespace testing_support
