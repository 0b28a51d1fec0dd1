// Text between the tool's world (UTF-8 descriptions and terminals, the OS's
// own encoding for paths) and the patcher's (GBK, code page 936). One module
// for both systems: iconv on Linux, the code-page API on Windows.
#pragma once

#include <string>

// UTF-8 to GBK. On failure returns false and problem names the first
// character that has no GBK form (or the malformed byte).
bool Utf8ToGbk(const std::string& utf8, std::string* gbk, std::string* problem);

// GBK to UTF-8 for showing. Never fails: a byte sequence that is not GBK
// becomes U+FFFD, so a foreign block can still be shown.
std::string GbkToUtf8(const std::string& gbk);

#ifdef _WIN32
// UTF-8 and the UTF-16 of the wide Windows API.
std::wstring Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& wide);
#endif

// "U+4E2D" style name of a code point.
std::string CodePointName(unsigned long codePoint);
