// The About box: welcome text with the patch's about text, and up to two
// buttons that hand their targets to the shell.
#include "ui/patcher.h"

#include <shellapi.h>

#include "resources/resource.h"
#include "ui/texts.h"
#include "ui/wide_text.h"

static void OpenLink(const PatchText* target) {
    WCHAR wide[256];
    ShellExecuteW(NULL, NULL, DecodeGbk(target->bytes, wide, 256), NULL, NULL, SW_SHOWNORMAL);
}

// A link button shows only when it has both a caption and a target; a
// hidden one leaves its row empty.
static void ShowLinkButton(HWND window, int id, const PatchText* caption, const PatchText* target) {
    if (caption->length && target->length)
        SetItemGbk(window, id, caption->bytes);
    else
        ShowWindow(GetDlgItem(window, id), SW_HIDE);
}

static void InitAboutDialog(HWND window) {
    static char text[UiTextSize];
    const PatchHeader* h = &Patch.header;
    ComposeAboutText(h, text, sizeof text);
    SetItemGbk(window, IDC_NOTES, text);
    ShowLinkButton(window, IDC_LINK1, &h->link1Caption, &h->link1Target);
    ShowLinkButton(window, IDC_LINK2, &h->link2Caption, &h->link2Target);
}

// The whole wParam is compared: only a click (notification 0) counts, and
// IDCANCEL is not handled, so Esc leaves the box open.
static INT_PTR CALLBACK AboutDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: InitAboutDialog(window); return 1;
    case WM_COMMAND:
        switch (wParam) {
        case IDOK: EndDialog(window, 0); return 1;
        case IDC_LINK1: OpenLink(&Patch.header.link1Target); return 1;
        case IDC_LINK2: OpenLink(&Patch.header.link2Target); return 1;
        default: return 0;
        }
    default: return 0;
    }
}

void ShowAbout() {
    // The wide form: the 8-bit one would give the template's texts to the
    // controls in the system's code page, which may have no spelling for them.
    DialogBoxParamW(GetModuleHandleA(NULL), MAKEINTRESOURCEW(IDD_ABOUT), MainDialog,
                    AboutDialogProc, 0);
}
