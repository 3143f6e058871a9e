#pragma once

#include "CString.h"

#include <windows.h>

// The executable's full path. The buffer starts at initialCapacity characters and grows until the
// path fits, so a tool directory deeper than MAX_PATH yields the whole path, not a truncated one.
CString GetExecutablePath(DWORD initialCapacity = MAX_PATH);
