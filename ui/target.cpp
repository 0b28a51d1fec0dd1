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

// The open-file record in its pre-Windows-2000 form, which ends with
// lpTemplateName: 76 bytes on i686. The x86_64 test build uses the same form
// of the 64-bit record (136 bytes); both leave out pvReserved, dwReserved
// and FlagsEx.
static const DWORD OpenFileNameSize = offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR);
#ifdef _WIN64
static_assert(OpenFileNameSize == 136, "the pre-Windows-2000 64-bit OPENFILENAMEA");
#else
static_assert(OpenFileNameSize == 76, "the 76-byte OPENFILENAMEA");
#endif

enum { FileNameChars = 260, FileNameBuffer = 262, DroppedNameLimit = 255 };

void ShowTargetText(const char* text) {
    bool quoted = IsQuotedName(text, strlen(text));
    SetDlgItemTextA(MainDialog, IDC_TARGET, quoted ? TextPlaceholder : text);
}

// The chosen path in a new block (release with free), or null when the user
// cancelled or the dialog failed.
static char* RunOpenFileDialog(HWND owner, const char* initialName, const char* filter,
                               const char* initialDir, const char* title) {
    char* file = (char*)calloc(FileNameBuffer, 1);
    if (!file) return 0;
    size_t length = strlen(initialName);
    if (length > (size_t)FileNameChars) length = FileNameChars;
    memcpy(file, initialName, length);
    char* filters = BuildFilterList(filter);

    OPENFILENAMEA ofn;
    memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = OpenFileNameSize;
    ofn.hwndOwner = owner;
    ofn.hInstance = GetModuleHandleA(NULL);
    ofn.lpstrFilter = filters;
    ofn.lpstrFile = file;
    ofn.nMaxFile = FileNameChars;
    ofn.lpstrInitialDir = initialDir;
    ofn.lpstrTitle = title;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;

    bool chosen = GetOpenFileNameA(&ofn) != 0 && file[0] != 0;
    free(filters);
    if (chosen) return file;
    free(file);
    return 0;
}

void BrowseForTarget(uint8_t step) {
    const PatchStep* s = &Patch.steps[step];
    const char* initial =
        IsQuotedName(s->targetName.bytes, s->targetName.length) ? "" : s->targetName.bytes;
    char* chosen = RunOpenFileDialog(MainDialog, initial, s->filter.bytes, "", TextBrowseTitle);
    if (!chosen) return;
    SetDlgItemTextA(MainDialog, IDC_TARGET, chosen);
    free(chosen);
}

void OnDropFiles(HWND window, HDROP drop) {
    UINT length = DragQueryFileA(drop, 0, NULL, 0);
    if (length < DroppedNameLimit) {
        char name[DroppedNameLimit];
        DragQueryFileA(drop, 0, name, length + 1);
        SetDlgItemTextA(window, IDC_TARGET, name);
        SetForegroundWindow(window);
    }
    DragFinish(drop);
}

bool ReadTargetText(char* buffer) {
    buffer[0] = 0;
    GetDlgItemTextA(MainDialog, IDC_TARGET, buffer, ReadTargetSize);
    // A second, larger read tells whether the field held more than the cut
    // path: the cut path may name another file that exists.
    static char whole[4 * ReadTargetSize];
    whole[0] = 0;
    GetDlgItemTextA(MainDialog, IDC_TARGET, whole, sizeof whole);
    return strlen(whole) < ReadTargetSize;
}
