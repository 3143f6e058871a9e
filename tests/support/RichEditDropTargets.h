#pragma once
// Windows' rich edit control registers itself as an OLE drop target when it is made on a thread
// that runs OLE, and a read-only one refuses every drop; Wine's registers nothing. While an object
// of this class lives, every rich edit made on the thread that made the object gets such a target
// as its WM_CREATE returns, as on Windows.

#include <windows.h>

class RichEditDropTargets {
public:
    RichEditDropTargets();
    ~RichEditDropTargets();
    RichEditDropTargets(const RichEditDropTargets&) = delete;
    RichEditDropTargets& operator=(const RichEditDropTargets&) = delete;

    // What RegisterDragDrop gave for the rich edit made last on a hooked thread.
    static HRESULT LastRegistration();

private:
    HHOOK m_hook;
};
