#pragma once
// The dialogs that the modal loop tests run: one with two edits, and a box to open over it.

#define IDD_TWO_EDITS 1
#define IDD_BOX 2
#define IDC_FIRST 10
#define IDC_SECOND 11
