#pragma once
// A platform call whose failure the operator is not shown leaves one line for a debugger or
// DebugView (OutputDebugStringW), so that a report from the field can still be explained.
// Nothing goes to a file or the window.

#include <windows.h>

// Writes "qubrix: <call> failed, error <code>".
void TraceFailure(const wchar_t* call, DWORD error);
inline void TraceLastError(const wchar_t* call)
{
    TraceFailure(call, GetLastError());
}
