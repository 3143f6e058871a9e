#include "RichEditDropTargets.h"

#include <ole2.h>

#include <atomic>
#include <cwchar>

namespace {

class RefusingDropTarget : public IDropTarget {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        *object = iid == IID_IUnknown || iid == IID_IDropTarget ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    // A static object that outlives every registration.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override { return Refuse(effect); }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override { return Refuse(effect); }
    HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override { return Refuse(effect); }

private:
    static HRESULT Refuse(DWORD* effect)
    {
        *effect = DROPEFFECT_NONE;
        return S_OK;
    }
};

RefusingDropTarget g_refusingTarget;
std::atomic<HRESULT> g_registration{E_FAIL};

LRESULT CALLBACK RegisterAsWindowsWould(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    wchar_t className[32] = {};
    if (code == HC_ACTION && call->message == WM_CREATE && GetClassNameW(call->hwnd, className, 32) &&
        std::wcscmp(className, L"RichEdit20W") == 0)
        g_registration = RegisterDragDrop(call->hwnd, &g_refusingTarget);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

RichEditDropTargets::RichEditDropTargets()
    : m_hook(SetWindowsHookExW(WH_CALLWNDPROCRET, &RegisterAsWindowsWould, nullptr, GetCurrentThreadId()))
{
}

RichEditDropTargets::~RichEditDropTargets()
{
    if (m_hook)
        UnhookWindowsHookEx(m_hook);
}

HRESULT RichEditDropTargets::LastRegistration()
{
    return g_registration;
}
