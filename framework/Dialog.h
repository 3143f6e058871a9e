#pragma once
// Modal dialogs built from dialog templates in the executable's resources.

#include "Wnd.h"

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);

    // Runs the dialog until EndDialog; returns its result, or -1 when it cannot be created.
    virtual INT_PTR DoModal();
    void EndDialog(int result);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // Moves the focus to the control as the Tab key would, the default button included.
    void GotoDlgCtrl(HWND control);

protected:
    virtual BOOL OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();
    // While held, the dialog's modal loop leaves posted messages in the queue, and their posts do
    // not wake it; input, paints, sent messages and timers go on. A dialog that holds them runs a
    // timer meanwhile, on which it takes what it needs or lets them go again.
    void HoldPostedMessages(bool hold) { m_postedHeld = hold; }
    DECLARE_MESSAGE_MAP()

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    // Without a parent, a dialog is owned by the application's main window when that is another window.
    HWND OwnerWindow() const;
    void RunModalLoop();

    UINT m_templateId;
    CWnd* m_parent;
    bool m_ended = false;
    bool m_postedHeld = false;
    INT_PTR m_result = -1;
};

class CDialogEx : public CDialog {
public:
    using CDialog::CDialog;
};
