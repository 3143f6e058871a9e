// A stand-in for the shell's taskbar object (CLSID_TaskbarList) that writes every call it gets,
// one line each, to "taskbar-calls.txt" beside this DLL, and otherwise does nothing. A test
// registers it as the class, so the tool under test creates it instead of the shell's.
//   #N HrInit
//   #N SetProgressState HWND STATE      STATE: NOPROGRESS, INDETERMINATE, NORMAL, ERROR, PAUSED
//   #N SetProgressValue HWND DONE TOTAL
//   #N OTHER NAME                       any other method, by name
// N numbers the objects in the order they were made, from 1; HWND is the window handle in decimal.
#include <windows.h>
#include <shobjidl.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace {

// Set on process attach. Record needs the DLL's own handle because a null handle would give the
// path of the host program instead.
HMODULE g_module = nullptr;
// Objects alive now: the constructor adds one, the destructor takes one away, and DllCanUnloadNow
// reads it.
std::atomic<long> g_liveObjects{0};
// Only ever goes up, so while the DLL stays loaded a number is not used again after its object has
// gone.
std::atomic<long> g_madeObjects{0};

void Record(const std::string& line)
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(g_module, path, MAX_PATH);
    std::wstring file(path, length);
    // The + 1 keeps the backslash: "C:\t\x.dll" is cut to "C:\t\" before the file name is added.
    // Without any backslash, npos + 1 wraps to 0 and the bare file name is left.
    file = file.substr(0, file.rfind(L'\\') + 1) + L"taskbar-calls.txt";
    // Opened for each call, so a reader sees every line as soon as it is written.
    const HANDLE handle = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // The line is dropped silently; the taskbar method that was called still returns S_OK.
    if (handle == INVALID_HANDLE_VALUE)
        return;
    const std::string withNewline = line + "\n";
    DWORD written = 0;
    // The handle has append access only, so the line lands after those already there. Nothing here
    // empties the file, so whoever wants a fresh record deletes it first.
    WriteFile(handle, withNewline.data(), static_cast<DWORD>(withNewline.size()), &written, nullptr);
    CloseHandle(handle);
}

std::string WindowNumber(HWND hwnd)
{
    // UINT_PTR is as wide as a pointer, so no part of the handle is cut off.
    return std::to_string(reinterpret_cast<UINT_PTR>(hwnd));
}

const char* StateName(TBPFLAG state)
{
    switch (state) {
    case TBPF_NOPROGRESS: return "NOPROGRESS";
    case TBPF_INDETERMINATE: return "INDETERMINATE";
    case TBPF_NORMAL: return "NORMAL";
    case TBPF_ERROR: return "ERROR";
    case TBPF_PAUSED: return "PAUSED";
    }
    // Reached by a value that is not exactly one of the flags above, for example two of them
    // combined.
    return "UNKNOWN";
}

class RecordingTaskbar : public ITaskbarList3 {
public:
    // The number is the count after the increment, so the first object is 1.
    RecordingTaskbar() : m_number(++g_madeObjects) { ++g_liveObjects; }
    virtual ~RecordingTaskbar() { --g_liveObjects; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        // These interfaces form a single inheritance chain, so one ITaskbarList3 pointer serves
        // them all.
        if (iid == IID_IUnknown || iid == IID_ITaskbarList || iid == IID_ITaskbarList2 || iid == IID_ITaskbarList3) {
            *object = static_cast<ITaskbarList3*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_references); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Kept in a local because m_references must not be read once the object has deleted
        // itself.
        const long left = --m_references;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE HrInit() override
    {
        Record(Of("HrInit"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProgressValue(HWND hwnd, ULONGLONG done, ULONGLONG total) override
    {
        // The two amounts are written as passed, not scaled: 37 of 100 on window 65678 from the
        // first object gives "#1 SetProgressValue 65678 37 100".
        Record(Of("SetProgressValue " + WindowNumber(hwnd) + " " + std::to_string(done) + " " + std::to_string(total)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProgressState(HWND hwnd, TBPFLAG state) override
    {
        Record(Of("SetProgressState " + WindowNumber(hwnd) + " " + StateName(state)));
        return S_OK;
    }

    // This method and those below record only their name, without arguments, and report success,
    // so a caller carries on as usual.
    HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return Other("AddTab"); }
    HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return Other("DeleteTab"); }
    HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return Other("ActivateTab"); }
    HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return Other("SetActiveAlt"); }
    HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, WINBOOL) override { return Other("MarkFullscreenWindow"); }
    HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return Other("RegisterTab"); }
    HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return Other("UnregisterTab"); }
    HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return Other("SetTabOrder"); }
    HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return Other("SetTabActive"); }
    HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override { return Other("ThumbBarAddButtons"); }
    HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override { return Other("ThumbBarUpdateButtons"); }
    HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return Other("ThumbBarSetImageList"); }
    HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return Other("SetOverlayIcon"); }
    HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return Other("SetThumbnailTooltip"); }
    HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return Other("SetThumbnailClip"); }

private:
    // Puts the object's number in front: "HrInit" on the second object becomes "#2 HrInit".
    std::string Of(const std::string& call) const
    {
        std::string line(1, '#');
        line += std::to_string(m_number);
        line += ' ';
        return line + call;
    }
    HRESULT Other(const char* name) const
    {
        Record(Of(std::string("OTHER ") + name));
        return S_OK;
    }

    const long m_number;
    // Starts at 1 for the creator's own reference, which CreateInstance gives up.
    std::atomic<long> m_references{1};
};

class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object that lives as long as the DLL.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    // Both counts are constants, so releasing the factory never deletes it.
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        RecordingTaskbar* taskbar = new RecordingTaskbar;
        const HRESULT result = taskbar->QueryInterface(iid, object);
        // If the interface was found, the count went from 1 to 2 and returns to 1, which the
        // caller now owns. If not, it falls to 0 and the object is deleted here, though its number
        // stays used.
        taskbar->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
        g_module = instance;
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    if (clsid != CLSID_TaskbarList) {
        *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    // While an object lives, its methods are code in this DLL, so S_FALSE asks COM to keep it
    // loaded.
    return g_liveObjects == 0 ? S_OK : S_FALSE;
}
