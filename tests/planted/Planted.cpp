// Stands in for a file that someone planted beside qubrix.exe: built as riched20.dll and as
// explorer.exe. Should it ever run, it leaves "<its own path>.ran" beside itself.
#include <windows.h>

namespace {

void LeaveTrace(HMODULE self)
{
    wchar_t path[MAX_PATH + 8] = {};
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    lstrcpyW(path + length, L".ran");
    CloseHandle(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

} // namespace

#ifdef PLANTED_DLL
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
        LeaveTrace(self);
    return TRUE;
}
#else
int wmain()
{
    LeaveTrace(nullptr);
    return 0;
}
#endif
