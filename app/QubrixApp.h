/*
 * The application object: InitInstance runs the modal dialog to its end and returns FALSE, so no
 * message loop follows.
 */
#pragma once

#include "Framework.h"

class CqubrixApp : public CWinApp {
public:
    CqubrixApp();
    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};
