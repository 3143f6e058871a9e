// Loaded into qubrix.exe by the bench through a message hook on the dialog's thread: tells how
// long that thread waits for messages, so that the rest of the time is what the dialog's handlers
// and painting take, and how often the log pane paints, through qubrix.exe's imports of the calls
// that wait and paint. The figures go to a shared memory block
// named kDialogMeterName (DialogMeter.h), which the bench reads.
#include "DialogMeter.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

namespace {

DialogMeterFigures* g_figures = nullptr;
decltype(&GetMessageW) g_getMessage = nullptr;
decltype(&PeekMessageW) g_peekMessage = nullptr;
decltype(&RedrawWindow) g_redrawWindow = nullptr;
decltype(&SendMessageW) g_sendMessage = nullptr;
decltype(&MsgWaitForMultipleObjectsEx) g_msgWait = nullptr;
decltype(&GetQueueStatus) g_getQueueStatus = nullptr;
decltype(&SetTimer) g_setTimer = nullptr;
decltype(&KillTimer) g_killTimer = nullptr;
decltype(&DispatchMessageW) g_dispatchMessage = nullptr;
decltype(&IsDialogMessageW) g_isDialogMessage = nullptr;
// The marked insertion that waits for its paint, as an index into markerPainted, or -1.
LONG g_markerUnpainted = -1;

LONGLONG Now()
{
    LARGE_INTEGER now = {};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

bool IsLogPane(HWND hwnd)
{
    wchar_t name[32] = {};
    return GetClassNameW(hwnd, name, 32) && std::wcscmp(name, L"RichEdit20W") == 0;
}

void CountPaint(const MSG& message)
{
    if (message.message == WM_PAINT && IsLogPane(message.hwnd))
        InterlockedIncrement(&g_figures->paints);
}

void Add(volatile LONGLONG& ticks, volatile LONG& calls, LONGLONG start)
{
    InterlockedExchangeAdd64(&ticks, Now() - start);
    InterlockedIncrement(&calls);
}

// A paint of the pane has ended: the marked text inserted before it is on the screen.
void NotePainted()
{
    if (g_markerUnpainted < 0)
        return;
    g_figures->markerPainted[g_markerUnpainted] = Now();
    g_markerUnpainted = -1;
}

void NoteInserted(const wchar_t* text, LONGLONG start)
{
    if (!g_figures->marker[0] || !text || !std::wcsstr(text, g_figures->marker))
        return;
    const LONG index = g_figures->markersInserted;
    if (index >= kMostMarkers)
        return;
    g_markerUnpainted = index;
    g_figures->markerInserted[index] = start;
    InterlockedIncrement(&g_figures->markersInserted);
}

// The dialog's modal loop waits for messages in GetMessageW, and while it holds its posted
// messages in MsgWaitForMultipleObjectsEx.
BOOL WINAPI TimedGetMessage(MSG* message, HWND hwnd, UINT first, UINT last)
{
    const LONGLONG start = Now();
    const BOOL result = g_getMessage(message, hwnd, first, last);
    InterlockedExchangeAdd64(&g_figures->waitTicks, Now() - start);
    if (result > 0) {
        CountPaint(*message);
        if (message->message == WM_APP + 1)
            InterlockedIncrement(&g_figures->linesFromWaits);
    }
    return result;
}

BOOL WINAPI CountingPeekMessage(MSG* message, HWND hwnd, UINT first, UINT last, UINT remove)
{
    const LONGLONG start = Now();
    const BOOL result = g_peekMessage(message, hwnd, first, last, remove);
    InterlockedExchangeAdd64(&g_figures->peekTicks, Now() - start);
    if (result && (remove & PM_REMOVE)) {
        CountPaint(*message);
        if (message->message == WM_APP + 1)
            Add(g_figures->lineTakeTicks, g_figures->linesTaken, start);
    }
    return result;
}

DWORD WINAPI TimedMsgWait(DWORD count, const HANDLE* handles, DWORD timeout, DWORD wakeMask, DWORD flags)
{
    const LONGLONG start = Now();
    const DWORD result = g_msgWait(count, handles, timeout, wakeMask, flags);
    InterlockedExchangeAdd64(&g_figures->waitTicks, Now() - start);
    return result;
}

DWORD WINAPI TimedGetQueueStatus(UINT flags)
{
    const LONGLONG start = Now();
    const DWORD result = g_getQueueStatus(flags);
    Add(g_figures->queueStatusTicks, g_figures->queueStatusCalls, start);
    return result;
}

UINT_PTR WINAPI TimedSetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    const LONGLONG start = Now();
    const UINT_PTR result = g_setTimer(hwnd, id, elapse, proc);
    Add(g_figures->timerTicks, g_figures->timerCalls, start);
    return result;
}

BOOL WINAPI TimedKillTimer(HWND hwnd, UINT_PTR id)
{
    const LONGLONG start = Now();
    const BOOL result = g_killTimer(hwnd, id);
    Add(g_figures->timerTicks, g_figures->timerCalls, start);
    return result;
}

LRESULT WINAPI TimedDispatchMessage(const MSG* message)
{
    const LONGLONG start = Now();
    const LRESULT result = g_dispatchMessage(message);
    Add(g_figures->dispatchTicks, g_figures->dispatches, start);
    if (message->message == WM_PAINT && IsLogPane(message->hwnd))
        NotePainted();
    return result;
}

// Hands out the messages of the dialog's windows itself.
BOOL WINAPI TimedIsDialogMessage(HWND dialog, MSG* message)
{
    const LONGLONG start = Now();
    const BOOL result = g_isDialogMessage(dialog, message);
    Add(g_figures->dispatchTicks, g_figures->dispatches, start);
    if (result && message->message == WM_PAINT && IsLogPane(message->hwnd))
        NotePainted();
    return result;
}

// A redraw that paints at once sends the pane its WM_PAINT.
BOOL WINAPI CountingRedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags)
{
    if ((flags & RDW_UPDATENOW) && IsLogPane(hwnd))
        InterlockedIncrement(&g_figures->paints);
    const LONGLONG start = Now();
    const BOOL result = g_redrawWindow(hwnd, rect, region, flags);
    InterlockedExchangeAdd64(&g_figures->paintTicks, Now() - start);
    if ((flags & RDW_UPDATENOW) && IsLogPane(hwnd))
        NotePainted();
    return result;
}

LRESULT WINAPI TimedSendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    const LONGLONG start = Now();
    const LRESULT result = g_sendMessage(hwnd, message, wParam, lParam);
    InterlockedExchangeAdd64(&g_figures->sendTicks, Now() - start);
    if (message == EM_REPLACESEL && IsLogPane(hwnd)) {
        Add(g_figures->insertTicks, g_figures->inserts, start);
        NoteInserted(reinterpret_cast<const wchar_t*>(lParam), start);
    }
    return result;
}

// Points qubrix.exe's import of that function at the replacement; returns the original.
template <typename Function>
Function ReplaceImport(const char* name, Function replacement)
{
    auto* image = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const auto* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(image + imports.VirtualAddress); entry->Name; ++entry) {
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(image + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(image + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal) ||
                std::strcmp(reinterpret_cast<const char*>(
                                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + names->u1.AddressOfData)->Name),
                            name) != 0)
                continue;
            auto** slot = reinterpret_cast<void**>(&slots->u1.Function);
            DWORD protection = 0;
            VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &protection);
            const auto original = reinterpret_cast<Function>(*slot);
            *slot = reinterpret_cast<void*>(replacement);
            VirtualProtect(slot, sizeof(void*), protection, &protection);
            return original;
        }
    }
    return nullptr;
}

// Once, on the dialog's thread: the meter stays in the process after the bench has taken its
// hook away (a hook on every message would slow the dialog down).
void Start()
{
    if (g_figures)
        return;
    const HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, kDialogMeterName);
    if (!mapping)
        return;
    g_figures = static_cast<DialogMeterFigures*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(DialogMeterFigures)));
    if (!g_figures)
        return;
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&Start), &self);
    g_getMessage = ReplaceImport("GetMessageW", &TimedGetMessage);
    g_peekMessage = ReplaceImport("PeekMessageW", &CountingPeekMessage);
    g_redrawWindow = ReplaceImport("RedrawWindow", &CountingRedrawWindow);
    g_sendMessage = ReplaceImport("SendMessageW", &TimedSendMessage);
    g_dispatchMessage = ReplaceImport("DispatchMessageW", &TimedDispatchMessage);
    g_isDialogMessage = ReplaceImport("IsDialogMessageW", &TimedIsDialogMessage);
    g_getQueueStatus = ReplaceImport("GetQueueStatus", &TimedGetQueueStatus);
    g_setTimer = ReplaceImport("SetTimer", &TimedSetTimer);
    g_killTimer = ReplaceImport("KillTimer", &TimedKillTimer);
    // Only a build whose loop waits there imports it.
    g_msgWait = ReplaceImport("MsgWaitForMultipleObjectsEx", &TimedMsgWait);
    InterlockedExchange(&g_figures->meterRunning, g_getMessage && g_peekMessage && g_redrawWindow && g_sendMessage &&
                                                          g_dispatchMessage && g_isDialogMessage && g_getQueueStatus && g_setTimer && g_killTimer
                                                      ? 1
                                                      : 0);
}

} // namespace

// The hook through which the meter comes into the dialog's thread.
extern "C" __declspec(dllexport) LRESULT CALLBACK DialogMeterGetMessage(int code, WPARAM wParam, LPARAM lParam)
{
    Start();
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
