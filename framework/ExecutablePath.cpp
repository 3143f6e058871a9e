/*
 * Retries GetModuleFileNameW with a doubled buffer until the path fits.
 */
#include "ExecutablePath.h"

CString GetExecutablePath(DWORD initialCapacity)
{
    CString path;
    for (DWORD size = initialCapacity;; size *= 2) {
        const DWORD length = GetModuleFileNameW(nullptr, path.GetBuffer(static_cast<int>(size)), size);
        // A length equal to size means truncation, which from 32768 on yields an empty path.
        if (length < size || size >= 32768) {
            path.ReleaseBuffer(static_cast<int>(length < size ? length : 0));
            return path;
        }
    }
}
