// Resource identifiers of qubrix.exe.
#pragma once

#define IDD_ABOUTBOX        100
#define IDS_ABOUTBOX        101
#define IDD_QUBRIX_DIALOG   102
#define IDR_MAINFRAME       128

// In a system menu an ID needs its low four bits zero, since Windows uses them itself, and a value
// below 0xF000.
#define IDM_ABOUTBOX        0x0010

#define IDC_BROWSE          1000
#define IDC_PATH            1001
#define IDC_PACK            1002
#define IDC_LOG             1003
#define IDC_APPID           1004
#define IDC_APPID_LABEL     1005
#define IDC_PATH_LABEL      1006
#define IDC_LOG_LABEL       1007

#ifndef IDC_STATIC
// Several controls may share -1, so it cannot single one out.
#define IDC_STATIC          (-1)
#endif
