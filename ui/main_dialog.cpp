// The main dialog: its initialisation and the table of its messages.
#include "ui/patcher.h"

#include <commctrl.h>

#include "engine/gbk_texts.h"
#include "ui/dialog_texts.h"
#include "resources/resource.h"
#include "ui/wide_text.h"

PatchData Patch;
uint8_t CurrentStep;
// Null unless set: an initialised pointer would cost the patcher a data
// section of its own, 512 bytes.
WCHAR* TargetPath;
HWND MainDialog;
HWND ProgressBar;

void SetStartCaption(const char* text) { SetItemGbk(MainDialog, IDOK, text); }

static void InitMainDialog(HWND window) {
    MainDialog = window;
    HICON icon = LoadIconA(GetModuleHandleA(NULL), "MAINICON");
    SendMessageA(window, WM_SETICON, ICON_BIG, (LPARAM)icon);
    SetWindowGbk(window, Patch.header.windowTitle.bytes);
    ShowStepInfo(CurrentStep);
    if (Patch.header.stepCount > 1) SetStartCaption(TextNextStep);
    // The command line's argument has no quotes left: it never describes.
    if (TargetPath && TargetPath[0])
        SetDlgItemTextW(window, IDC_TARGET, TargetPath);
    else
        ShowTargetText(Patch.steps[CurrentStep].targetName.bytes);
    SendDlgItemMessageA(window, IDC_BACKUP, BM_SETCHECK, BST_CHECKED, 0);
    ProgressBar = GetDlgItem(window, IDC_PROGRESS);
    SendMessageA(ProgressBar, PBM_SETRANGE32, 0, 100);
    HoldBarPositions();
}

static INT_PTR OnCommand(HWND window, WORD id) {
    switch (id) {
    case IDOK: RunStep(); return 1;
    case IDCANCEL: EndDialog(window, IDCANCEL); return 1;
    case IDC_ABOUT: ShowAbout(); return 1;
    case IDC_BROWSE: BrowseForTarget(CurrentStep); return 1;
    default: return 0;
    }
}

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: InitMainDialog(window); return 1;
    case WM_CLOSE: EndDialog(window, 0); return 1;
    case WM_COMMAND: return OnCommand(window, LOWORD(wParam));
    case WM_DROPFILES: OnDropFiles(window, (HDROP)wParam); return 1;
    default: return 0;
    }
}
