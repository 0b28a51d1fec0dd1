#include "ui/wide_text.h"

#include <string.h>

#include "ui/texts.h"

// The patch data's texts and the program's own are GBK on every system.
enum { GbkCodePage = 936 };

const WCHAR* DecodeGbk(const char* gbk, WCHAR* out, int room) {
    // A GBK byte never makes more than one UTF-16 unit, so a text of fewer
    // bytes than the room always fits.
    int length = (int)strlen(gbk);
    if (length >= room) length = room - 1;
    int n = MultiByteToWideChar(GbkCodePage, 0, gbk, length, out, room - 1);
    out[n] = 0;
    return out;
}

void SetWindowGbk(HWND window, const char* gbk) {
    static WCHAR text[UiTextSize];
    SetWindowTextW(window, DecodeGbk(gbk, text, UiTextSize));
}

void SetItemGbk(HWND dialog, int id, const char* gbk) { SetWindowGbk(GetDlgItem(dialog, id), gbk); }

int ShowBox(HWND owner, const WCHAR* path, const char* gbk, const char* caption, UINT type) {
    // A box is modal: the texts of another one cannot be composed meanwhile,
    // but the buffers of the dialog's controls may be. So it has its own.
    static WCHAR text[UiTextSize + 256], title[256];
    int at = 0;
    if (path)
        while (path[at] && at < UiTextSize) text[at] = path[at], at++;
    DecodeGbk(gbk, text + at, UiTextSize + 256 - at);
    return MessageBoxW(owner, text, DecodeGbk(caption, title, 256), type);
}

// Checked here rather than with WC_ERR_INVALID_CHARS, a flag that Windows
// before Vista refuses.
static bool HasLoneSurrogate(const WCHAR* text) {
    for (; *text; text++) {
        bool high = *text >= 0xD800 && *text < 0xDC00, low = *text >= 0xDC00 && *text < 0xE000;
        if (high && text[1] >= 0xDC00 && text[1] < 0xE000)
            text++;
        else if (high || low)
            return true;
    }
    return false;
}

bool Utf8FromWide(const WCHAR* wide, char* out, int size) {
    return !HasLoneSurrogate(wide) &&
           WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, size, NULL, NULL) != 0;
}
