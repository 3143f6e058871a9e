/*
 * Shows the shell's folder picker through COM and keeps the chosen path. DoModal needs COM
 * initialized on the calling thread, which a live CShellManager provides.
 */
#include "ShellDialogs.h"

#include "ComPtr.h"

#include <shlobj.h>
#include <shobjidl.h>

// S_FALSE counts as success and is balanced too; on failure m_com stays empty and nothing is
// uninitialized.
CShellManager::CShellManager()
    : m_com(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
{
}

CFolderPickerDialog::CFolderPickerDialog(const wchar_t* folder, DWORD /*flags*/, CWnd* parent, DWORD /*size*/,
                                         BOOL nonFileSystemFolders)
    : m_initialFolder(folder), m_parent(parent), m_nonFileSystemFolders(nonFileSystemFolders)
{
}

INT_PTR CFolderPickerDialog::DoModal()
{
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                dialog.PutVoid())))
        return IDCANCEL;

    FILEOPENDIALOGOPTIONS options = 0;
    // SetOptions replaces the whole set, so the defaults are read first.
    dialog->GetOptions(&options);
    options |= FOS_PICKFOLDERS;
    if (!m_nonFileSystemFolders)
        options |= FOS_FORCEFILESYSTEM;
    dialog->SetOptions(options);
    if (!m_initialFolder.IsEmpty()) {
        ComPtr<IShellItem> start;
        // A folder that cannot be parsed is ignored and the picker still opens.
        if (SUCCEEDED(SHCreateItemFromParsingName(m_initialFolder, nullptr, IID_IShellItem, start.PutVoid())))
            dialog->SetFolder(start.Get());
    }

    ComPtr<IShellItem> chosen;
    // Cancelling makes Show return a failure code, so it ends here as errors do.
    if (FAILED(dialog->Show(m_parent ? m_parent->GetSafeHwnd() : nullptr)) || FAILED(dialog->GetResult(chosen.Put())))
        return IDCANCEL;
    UniqueResource<wchar_t*, &CoTaskMemFree> path;
    if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, path.Put())))
        return IDCANCEL;
    m_folderPath = path.Get();
    return IDOK;
}
