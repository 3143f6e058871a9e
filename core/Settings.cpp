#include "Settings.h"

#include "Locations.h"
#include "Trace.h"
#include "UniqueHandle.h"

#include <windows.h>

namespace {

const wchar_t kSection[] = L"main";
constexpr DWORD kValueBufferLength = 1040;

// The profile functions store a file that begins with a UTF-16 LE byte-order mark as UTF-16 and
// anything else in the ANSI code page, which loses e.g. a Japanese folder name on a Chinese system.
// CREATE_NEW leaves a file that already exists alone, even one another copy of the tool just made.
void CreateUnicodeSettingsFileIfMissing(const CString& settingsPath)
{
    const UniqueFileHandle file(
        CreateFileW(settingsPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        if (GetLastError() != ERROR_FILE_EXISTS)
            TraceLastError(L"CreateFileW qubrix.ini");
        return;
    }
    static const unsigned char byteOrderMark[] = {0xFF, 0xFE};
    DWORD written = 0;
    if (!WriteFile(file.Get(), byteOrderMark, sizeof(byteOrderMark), &written, nullptr))
        TraceLastError(L"WriteFile qubrix.ini");
}

void WriteSetting(const wchar_t* key, const CString& value)
{
    if (!WritePrivateProfileStringW(kSection, key, value, GetSettingsPath()))
        TraceLastError(L"WritePrivateProfileStringW qubrix.ini");
}

} // namespace

CString GetSettingsPath()
{
    return GetToolDirectory() + L"\\qubrix.ini";
}

CString ReadSetting(const wchar_t* key)
{
    wchar_t value[kValueBufferLength] = {};
    GetPrivateProfileStringW(kSection, key, L"", value, kValueBufferLength, GetSettingsPath());
    return CString(value);
}

void SaveSettings(const CString& appId, const CString& path)
{
    CreateUnicodeSettingsFileIfMissing(GetSettingsPath());
    WriteSetting(L"appid", appId);
    WriteSetting(L"path", path);
}
