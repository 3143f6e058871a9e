#include "DroppedPath.h"

#include "ComPtr.h"
#include "Locations.h"

#include <windows.h>
#include <objidl.h>
#include <shlobj.h>

namespace {

// The longest path the file functions take.
constexpr int kMaxPathLength = 32767;

// The shortcut's target as it stands: resolved without a search for a moved target, without link
// tracking and without any window, and without writing to the shortcut file. Empty when the
// shortcut cannot be read or resolved, or its target has no file-system path.
CString ShortcutTarget(const CString& shortcut)
{
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.PutVoid())))
        return CString();
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.PutVoid())) || FAILED(file->Load(shortcut, STGM_READ)))
        return CString();
    if (FAILED(link->Resolve(nullptr, SLR_NO_UI | SLR_NOSEARCH | SLR_NOTRACK | SLR_NOUPDATE)))
        return CString();
    CString target;
    const HRESULT got = link->GetPath(target.GetBuffer(kMaxPathLength), kMaxPathLength + 1, nullptr, 0);
    target.ReleaseBuffer();
    return got == S_OK ? target : CString();
}

} // namespace

CString GameDirectoryOfDroppedPath(const CString& path)
{
    // An Internet shortcut, which game launchers put on the Desktop for every game, names an
    // address, not a folder; taken as a plain file it would make the Desktop the game directory.
    if (EndsWithIgnoringCase(path, L".url"))
        return CString();
    const CString named = EndsWithIgnoringCase(path, L".lnk") ? ShortcutTarget(path) : path;
    if (!PathExists(named))
        return CString();
    // The instruction line asks for the folder of the game's exe, so a file stands for its folder.
    return IsExistingDirectory(named) ? named : RemoveFileSpec(named);
}
