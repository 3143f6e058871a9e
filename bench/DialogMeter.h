#pragma once
// What the meter in dialog_meter.dll (DialogMeter.cpp) counts inside qubrix.exe, in a shared
// memory block that the bench makes and reads.
#include <windows.h>

constexpr wchar_t kDialogMeterName[] = L"QubrixBench.DialogMeter";

struct DialogMeterFigures {
    volatile LONG meterRunning;   // 1 once the meter times the dialog's waits
    volatile LONG paints;         // WM_PAINT handed to a log pane
    volatile LONGLONG waitTicks;  // QueryPerformanceCounter ticks the dialog's thread spent waiting for messages
    // and in these calls of qubrix.exe: taking messages without waiting, the messages it sends
    // (to the log pane, nearly all), the paints that it asks for at once
    volatile LONGLONG peekTicks;
    volatile LONGLONG sendTicks;
    volatile LONGLONG paintTicks;
};
