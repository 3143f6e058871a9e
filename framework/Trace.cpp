/*
 * Takes the error code as an argument, so formatting cannot disturb it first.
 */
#include "Trace.h"

#include "CString.h"

void TraceFailure(const wchar_t* call, DWORD error)
{
    CString line;
    line.Format(L"qubrix: %s failed, error %lu\n", call, static_cast<unsigned long>(error));
    OutputDebugStringW(line);
}
