// Resource ids shared by patcher.rc and the patcher's code.
#pragma once

// Dialog templates.
#define IDD_MAIN 100
#define IDD_ABOUT 101

// Icon group shown by the step icon; the window icon is the named group
// "MAINICON".
#define IDI_STEP 101

// String table entry holding the marker "@._P-DATA_.@". Kept in UTF-16 so
// that the program file has no 8-bit copy for the block scan to find.
#define IDS_MARKER 999

// Main dialog controls (IDOK, IDCANCEL come from windows.h).
#define IDC_ABOUT 3
#define IDC_PROGRESS 1000
#define IDC_STEPICON 1010
#define IDC_CAPTION 1110
#define IDC_NOTES 1111
#define IDC_STEPINFO 1112
#define IDC_STATUS 1113
#define IDC_TARGET 2222
#define IDC_BROWSE 3333
#define IDC_BACKUP 4444

// About dialog controls (its text box reuses IDC_NOTES).
#define IDC_LINK1 2000
#define IDC_LINK2 2001

// Label and icon statics that the code never addresses: -1 as a 16-bit id,
// written out so that the template stores 65535 rather than 0xFFFFFFFF.
#define IDC_UNNAMED 65535
