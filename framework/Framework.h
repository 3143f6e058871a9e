#pragma once
// Everything the application code uses of the framework.

#include "CString.h"
#include "Dialog.h"
#include "MessageMap.h"
#include "ShellDialogs.h"
#include "VisualManager.h"
#include "WinApp.h"
#include "Wnd.h"
