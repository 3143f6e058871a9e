#pragma once

#include "CString.h"

// The game directory that a path dropped on the dialog names: a folder as it is, a file its
// folder, a shortcut (.lnk) its target in the same way. Empty when the path names nothing
// usable: nothing that exists, an Internet shortcut (.url), or a shortcut that does not resolve
// or leads outside the file system.
CString GameDirectoryOfDroppedPath(const CString& path);
