// Target file selection: what the target field shows, the browse command
// with its open-file dialog, dropped files and the read-back.
#include "ui/patcher.h"

#include <commdlg.h>
#include <shellapi.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "engine/gbk_texts.h"
#include "ui/dialog_texts.h"
#include "resources/resource.h"
#include "ui/texts.h"
#include "ui/wide_text.h"

// The open-file record in its pre-Windows-2000 form, which ends with
// lpTemplateName: 76 bytes on i686. The x86_64 test build uses the same form
// of the 64-bit record (136 bytes); both leave out pvReserved, dwReserved
// and FlagsEx.
static const DWORD OpenFileNameSize = offsetof(OPENFILENAMEW, lpTemplateName) + sizeof(LPCWSTR);
#ifdef _WIN64
static_assert(OpenFileNameSize == 136, "the pre-Windows-2000 64-bit OPENFILENAMEW");
#else
static_assert(OpenFileNameSize == 76, "the 76-byte OPENFILENAMEW");
#endif

// Counted in UTF-16 units, as the wide calls count.
enum { FileNameChars = 260, FileNameBuffer = 262, DroppedNameLimit = 255 };

void ShowTargetText(const char* text) {
    bool quoted = IsQuotedName(text, strlen(text));
    SetItemGbk(MainDialog, IDC_TARGET, quoted ? TextPlaceholder : text);
}

// The filter list decoded whole, its zero bytes and the closing pair
// included, into a buffer of the module; null for an empty filter.
static const WCHAR* WideFilterList(const char* filter) {
    static WCHAR wide[sizeof(PatchText::bytes) + 2];
    char* list = BuildFilterList(filter);
    if (!list) return 0;
    int length = (int)strlen(filter) + 2;
    MultiByteToWideChar(936, 0, list, length, wide, length);
    free(list);
    return wide;
}

// The chosen path, or null when the user cancelled or the dialog failed.
static const WCHAR* RunOpenFileDialog(HWND owner, const char* initialName, const char* filter,
                                      const char* title) {
    static WCHAR file[FileNameBuffer];
    DecodeGbk(initialName, file, FileNameChars + 1);
    WCHAR wideTitle[64];
    static WCHAR noFolder[1];

    OPENFILENAMEW ofn;
    memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = OpenFileNameSize;
    ofn.hwndOwner = owner;
    ofn.hInstance = GetModuleHandleA(NULL);
    ofn.lpstrFilter = WideFilterList(filter);
    ofn.lpstrFile = file;
    ofn.nMaxFile = FileNameChars;
    ofn.lpstrInitialDir = noFolder;
    ofn.lpstrTitle = DecodeGbk(title, wideTitle, 64);
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    return GetOpenFileNameW(&ofn) != 0 && file[0] != 0 ? file : 0;
}

void BrowseForTarget(uint8_t step) {
    const PatchStep* s = &Patch.steps[step];
    const char* initial =
        IsQuotedName(s->targetName.bytes, s->targetName.length) ? "" : s->targetName.bytes;
    const WCHAR* chosen = RunOpenFileDialog(MainDialog, initial, s->filter.bytes, TextBrowseTitle);
    if (chosen) SetDlgItemTextW(MainDialog, IDC_TARGET, chosen);
}

void OnDropFiles(HWND window, HDROP drop) {
    UINT length = DragQueryFileW(drop, 0, NULL, 0);
    if (length < DroppedNameLimit) {
        WCHAR name[DroppedNameLimit];
        DragQueryFileW(drop, 0, name, length + 1);
        SetDlgItemTextW(window, IDC_TARGET, name);
        SetForegroundWindow(window);
    }
    DragFinish(drop);
}

bool ReadTargetText(WCHAR* buffer) {
    buffer[0] = 0;
    GetDlgItemTextW(MainDialog, IDC_TARGET, buffer, ReadTargetSize);
    // The field's whole length tells whether the read cut the path: the cut
    // path may name another file that exists.
    return GetWindowTextLengthW(GetDlgItem(MainDialog, IDC_TARGET)) < ReadTargetSize;
}
