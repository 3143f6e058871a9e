/*
 * About box that the main dialog runs modally from its system menu.
 */
#pragma once

#include "Framework.h"

class CAboutDlg : public CDialogEx {
public:
    CAboutDlg();
    ~CAboutDlg() override = default;

    DECLARE_MESSAGE_MAP()
};
