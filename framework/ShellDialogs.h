#pragma once
// The shell's common dialogs and the shell services that dialogs rely on.

#include "CString.h"
#include "Wnd.h"

// Keeps COM ready on the user-interface thread for the shell's dialogs while it lives.
class CShellManager {
public:
    CShellManager();
    ~CShellManager();
    CShellManager(const CShellManager&) = delete;
    CShellManager& operator=(const CShellManager&) = delete;

private:
    bool m_comInitialized;
};

// The platform's folder picker. The flags are file-dialog flags; none of them selects an
// option of the folder picker.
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
