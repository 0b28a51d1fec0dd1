// The patcher's texts on the screen and its paths, whatever the system's
// code page. Every text of the block and of the program is GBK and is
// decoded with code page 936 itself, never with the system's, then handed
// to the wide window functions. Target paths are UTF-16 in the windows and
// UTF-8 for the run, which opens them through the wide file calls.
#pragma once

#include <windows.h>

// The GBK text decoded into out (room units, always terminated; a text that
// does not fit is cut). Returns out.
const WCHAR* DecodeGbk(const char* gbk, WCHAR* out, int room);

// A window's or a dialog control's text from GBK.
void SetWindowGbk(HWND window, const char* gbk);
void SetItemGbk(HWND dialog, int id, const char* gbk);

// A message box with a GBK caption; its text is path (UTF-16, may be null)
// followed by the GBK text.
int ShowBox(HWND owner, const WCHAR* path, const char* gbk, const char* caption, UINT type);

// UTF-16 to UTF-8 into out (size bytes). False when it does not fit or the
// text holds a lone surrogate, which no UTF-8 name can spell.
bool Utf8FromWide(const WCHAR* wide, char* out, int size);
