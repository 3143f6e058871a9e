// A stand-in for 7z.exe that does what the file "fake7z.script" beside it says, one command a line:
//   out TEXT        one write of TEXT to standard output; err TEXT the same to standard error.
//                   Escapes: \r \n \t \0 \\ \xHH (a raw byte); other characters are UTF-8,
//                   written in the OEM code page, as 7-Zip writes to a pipe.
//   sleep MS        pause
//   archive         write a small file that is no 7z archive ("7z-fake") at the output path (the
//                   argument before the final "*")
//   archive7z       write a small complete 7z archive there, one that 7-Zip made
//   archive7zcut N  that archive less its last N bytes; archive7zflip N: with the byte N from its end
//                   changed (the next header, which comes last, for a small N)
//   openarchive     begin a 7z archive there as 7-Zip does (its start header still zero behind
//                   the signature, some data behind it) and keep it open, unshared, until the
//                   process ends
//   holdfile SHARE  open the existing file there for reading with the share mode SHARE (0: shared
//                   with nobody, 1: reading only, as a viewer holds it) and keep it open until the
//                   process ends; it stays as it is
//   cmdline         write the command line, then CR LF; cwd: the working directory, then CR LF
//   flood N LEN     N lines of LEN characters each ("line NNNNNNN xxx..."), written as fast as possible
//   flooduntil PATH LEN
//                   such lines, numbered from 1, as fast as the reader takes them, until PATH exists:
//                   a job that floods the dialog for as long as a test needs, on any machine
//   waitfile PATH   wait until PATH exists (5 minutes at most, so that a test that dies cannot leave
//                   it waiting for long), then write "waitfile: released" or "waitfile: timed out"
//                   as a line
//   longline LEN    one write of LEN characters "x" with no line break
//   pid PATH        write this process's id to PATH
//   stamp PATH      add a line to PATH with the QueryPerformanceCounter ticks now: when the output
//                   written before it was printed
//   spawn PATH      start a child copy of this program that inherits the output handles, writes its
//                   process id to PATH (waited for, 10 s at most) and then waits 60 s; the copy is
//                   "7z.exe --child PATH" and reads no script
//   crash           write through a null pointer
//   exit CODE       end with CODE (decimal, or hex with 0x); without it the script ends with 0
// Without a script file it just exits 0.
#include "TestSupport.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring OwnDirectory()
{
    wchar_t path[32768];
    const DWORD length = GetModuleFileNameW(nullptr, path, 32768);
    std::wstring dir(path, length);
    return dir.substr(0, dir.rfind(L'\\'));
}

std::string ToOem(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int length = WideCharToMultiByte(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr, nullptr);
    return result;
}

std::wstring FromUtf8(const std::string& text)
{
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
    return result;
}

std::string Unescape(const std::string& text)
{
    std::string bytes;
    std::string plain;
    auto flushPlain = [&] {
        bytes += ToOem(FromUtf8(plain));
        plain.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        flushPlain();
        const char code = text[++i];
        switch (code) {
        case 'r': bytes += '\r'; break;
        case 'n': bytes += '\n'; break;
        case 't': bytes += '\t'; break;
        case '0': bytes += '\0'; break;
        case 'x':
            bytes += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
            break;
        default: bytes += code; break;
        }
    }
    flushPlain();
    return bytes;
}

void Write(DWORD which, const std::string& bytes)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring OutputPathArgument()
{
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring path = count >= 3 ? args[count - 2] : L"";
    LocalFree(args);
    return path;
}

void WriteFileAt(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

void WriteProcessId(const std::wstring& path, DWORD id)
{
    WriteFileAt(path, std::to_string(id));
}


bool HasContent(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    return GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow > 0;
}

void SpawnChild(const std::wstring& pidPath)
{
    wchar_t self[32768];
    GetModuleFileNameW(nullptr, self, 32768);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --child \"" + pidPath + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info))
        return;
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    const ULONGLONG deadline = GetTickCount64() + 10000;
    while (!HasContent(pidPath) && GetTickCount64() < deadline)
        Sleep(10);
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Writes the flood's lines 1 to `lines`, in writes of about 60 000 bytes, each only while more() holds.
template <class More>
void Flood(unsigned long lines, unsigned long width, More more)
{
    std::string block;
    char number[32];
    for (unsigned long i = 1; i <= lines; ++i) {
        const int length = std::snprintf(number, sizeof(number), "line %07lu ", i);
        std::string line(number, static_cast<size_t>(length));
        line.resize(width > line.size() ? width : line.size(), 'x');
        block += line;
        block += "\r\n";
        if (block.size() >= 60000) {
            if (!more())
                return;
            Write(STD_OUTPUT_HANDLE, block);
            block.clear();
        }
    }
    if (more())
        Write(STD_OUTPUT_HANDLE, block);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc == 3 && std::wstring(argv[1]) == L"--child") {
        WriteProcessId(argv[2], GetCurrentProcessId());
        Sleep(60000);
        return 0;
    }
    const std::wstring scriptPath = OwnDirectory() + L"\\fake7z.script";
    FILE* script = _wfopen(scriptPath.c_str(), L"rb");
    if (!script)
        return 0;
    char raw[1 << 16];
    while (std::fgets(raw, sizeof(raw), script)) {
        std::string line(raw);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);

        if (command == "out") {
            Write(STD_OUTPUT_HANDLE, Unescape(argument));
        } else if (command == "err") {
            Write(STD_ERROR_HANDLE, Unescape(argument));
        } else if (command == "sleep") {
            Sleep(std::strtoul(argument.c_str(), nullptr, 10));
        } else if (command == "archive") {
            WriteFileAt(OutputPathArgument(), "7z-fake");
        } else if (command == "archive7z" || command == "archive7zcut" || command == "archive7zflip") {
            std::string bytes = testing_support::ResourceBytes(L"COMPLETE_ARCHIVE");
            const size_t fromTheEnd = std::min<size_t>(std::strtoul(argument.c_str(), nullptr, 10), bytes.size());
            if (command == "archive7zcut")
                bytes.resize(bytes.size() - fromTheEnd);
            else if (command == "archive7zflip" && fromTheEnd > 0)
                bytes[bytes.size() - fromTheEnd] ^= 0x55;
            WriteFileAt(OutputPathArgument(), bytes);
        } else if (command == "openarchive") {
            HANDLE file = CreateFileW(OutputPathArgument().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            const std::string begun = testing_support::BegunSevenZipArchive();
            DWORD written = 0;
            WriteFile(file, begun.data(), static_cast<DWORD>(begun.size()), &written, nullptr);
        } else if (command == "holdfile") {
            CreateFileW(OutputPathArgument().c_str(), GENERIC_READ, std::strtoul(argument.c_str(), nullptr, 0), nullptr,
                        OPEN_EXISTING, 0, nullptr);
        } else if (command == "longline") {
            Write(STD_OUTPUT_HANDLE, std::string(std::strtoul(argument.c_str(), nullptr, 10), 'x'));
        } else if (command == "pid") {
            WriteProcessId(FromUtf8(argument), GetCurrentProcessId());
        } else if (command == "stamp") {
            LARGE_INTEGER now = {};
            QueryPerformanceCounter(&now);
            FILE* stamps = _wfopen(FromUtf8(argument).c_str(), L"ab");
            if (stamps) {
                std::fprintf(stamps, "%lld\n", now.QuadPart);
                std::fclose(stamps);
            }
        } else if (command == "spawn") {
            SpawnChild(FromUtf8(argument));
        } else if (command == "crash") {
            // Through a volatile pointer, so that the compiler cannot make it a trap of its own.
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
        } else if (command == "cmdline") {
            Write(STD_OUTPUT_HANDLE, ToOem(GetCommandLineW()) + "\r\n");
        } else if (command == "cwd") {
            wchar_t dir[32768];
            GetCurrentDirectoryW(32768, dir);
            Write(STD_OUTPUT_HANDLE, ToOem(dir) + "\r\n");
        } else if (command == "flood") {
            char* rest = nullptr;
            const unsigned long lines = std::strtoul(argument.c_str(), &rest, 10);
            Flood(lines, std::strtoul(rest, nullptr, 10), [] { return true; });
        } else if (command == "flooduntil") {
            const size_t space = argument.rfind(' ');
            const std::wstring path = FromUtf8(argument.substr(0, space));
            const unsigned long width = std::strtoul(argument.c_str() + space + 1, nullptr, 10);
            // The bound only keeps the numbers at seven digits.
            Flood(9999999, width, [&] { return !Exists(path); });
        } else if (command == "waitfile") {
            const std::wstring path = FromUtf8(argument);
            const ULONGLONG deadline = GetTickCount64() + 300000;
            bool released = false;
            while (!(released = Exists(path)) && GetTickCount64() < deadline)
                Sleep(20);
            Write(STD_OUTPUT_HANDLE, released ? "waitfile: released\n" : "waitfile: timed out\n");
        } else if (command == "exit") {
            std::fclose(script);
            ExitProcess(static_cast<UINT>(std::strtoul(argument.c_str(), nullptr, 0)));
        }
    }
    std::fclose(script);
    return 0;
}
