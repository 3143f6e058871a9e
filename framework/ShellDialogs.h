#pragma once
// The shell's common dialogs and the shell services that dialogs rely on.

#include "CString.h"
#include "UniqueHandle.h"
#include "Wnd.h"

#include <objbase.h>

inline void UninitializeCom(bool) noexcept
{
    CoUninitialize();
}
// COM on the calling thread, held when CoInitializeEx succeeded: each success needs its own
// CoUninitialize.
using UniqueComInitialization = UniqueResource<bool, &UninitializeCom>;

// Keeps COM ready on the user-interface thread for the shell's dialogs while it lives.
class CShellManager {
public:
    CShellManager();

private:
    UniqueComInitialization m_com;
};

// The platform's folder picker. It shows folders only and, unless nonFileSystemFolders, returns
// only file-system folders; the file-dialog flags and the structure size are accepted and unused.
class CFolderPickerDialog {
public:
    explicit CFolderPickerDialog(const wchar_t* folder = nullptr, DWORD flags = 0, CWnd* parent = nullptr,
                                 DWORD size = 0, BOOL nonFileSystemFolders = FALSE);
    // IDOK once a folder has been chosen, IDCANCEL otherwise.
    INT_PTR DoModal();
    CString GetFolderPath() const { return m_folderPath; }

private:
    CString m_initialFolder;
    CWnd* m_parent;
    BOOL m_nonFileSystemFolders;
    CString m_folderPath;
};
