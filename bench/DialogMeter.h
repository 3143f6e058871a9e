#pragma once
// What the meter in dialog_meter.dll (DialogMeter.cpp) counts inside qubrix.exe, in a shared
// memory block that the bench makes and reads.
#include <windows.h>

constexpr wchar_t kDialogMeterName[] = L"QubrixBench.DialogMeter";
constexpr int kMostMarkers = 64;

struct DialogMeterFigures {
    volatile LONG meterRunning;   // 1 once the meter times the dialog's waits
    volatile LONG paints;         // WM_PAINT handed to a log pane
    volatile LONGLONG waitTicks;  // QueryPerformanceCounter ticks the dialog's thread spent waiting for messages
    // and in these calls of qubrix.exe: taking messages without waiting, the messages it sends
    // (to the log pane, nearly all), the paints that it asks for at once
    volatile LONGLONG peekTicks;
    volatile LONGLONG sendTicks;
    volatile LONGLONG paintTicks;
    // Of those: the peeks that took a line of the job (WM_PACK_LOG), and the pane's insertions
    volatile LONGLONG lineTakeTicks;
    volatile LONG linesTaken;
    volatile LONG linesFromWaits;  // lines that the wait for messages handed out, its time counted as waiting
    volatile LONGLONG insertTicks;
    volatile LONG inserts;
    // Asking whether input waits (GetQueueStatus), setting and killing timers, and handing out
    // messages to their windows (IsDialogMessageW and DispatchMessageW, the handlers inside them)
    volatile LONGLONG queueStatusTicks;
    volatile LONG queueStatusCalls;
    volatile LONGLONG timerTicks;
    volatile LONG timerCalls;
    volatile LONGLONG dispatchTicks;
    volatile LONG dispatches;
    // Set by the bench: a text that marks lines; the meter notes when each insertion holding it
    // began and when the pane was first painted afterwards (QueryPerformanceCounter).
    wchar_t marker[32];
    volatile LONG markersInserted;
    volatile LONGLONG markerInserted[kMostMarkers];
    volatile LONGLONG markerPainted[kMostMarkers];
};
