// The conversions through the Windows code-page API.
#include <windows.h>

#include "tool/text_convert.h"
#include "tool/text_convert_os.h"

namespace {

// The code page number of GBK in the Windows API.
const unsigned GbkCodePage = 936;

// Two calls: the first, with no buffer, returns the length in UTF-16 units; the second fills a
// string of exactly that length.
std::wstring Widen(const std::string& s, unsigned codePage) {
    // Returns early because a zero-length input makes the conversion call fail rather than return
    // 0 characters.
    if (s.empty()) return std::wstring();
    int n = MultiByteToWideChar(codePage, 0, s.data(), (int)s.size(), 0, 0);
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(codePage, 0, s.data(), (int)s.size(), &w[0], n);
    return w;
}

std::string Narrow(const std::wstring& w, unsigned codePage) {
    if (w.empty()) return std::string();
    int n = WideCharToMultiByte(codePage, 0, w.data(), (int)w.size(), 0, 0, 0, 0);
    std::string s((size_t)n, '\0');
    WideCharToMultiByte(codePage, 0, w.data(), (int)w.size(), &s[0], n, 0, 0);
    return s;
}

} // namespace

// One code point (given as its UTF-8 bytes) in code page 936, or false.
bool OneCharToGbk(const std::string& utf8Char, std::string* out) {
    // A code point above U+FFFF becomes a surrogate pair here, and both halves are passed on
    // together.
    std::wstring w = Widen(utf8Char, CP_UTF8);
    BOOL usedDefault = FALSE;
    char buffer[8];
    // WC_NO_BEST_FIT_CHARS together with usedDefault means a character with no exact GBK form is
    // refused. Without it, a lookalike or the default character would be written silently.
    int n = WideCharToMultiByte(GbkCodePage, WC_NO_BEST_FIT_CHARS, w.data(), (int)w.size(), buffer,
                                sizeof buffer, 0, &usedDefault);
    if (n <= 0 || usedDefault) return false;
    out->append(buffer, (size_t)n);
    return true;
}

std::string GbkToUtf8Lossy(const std::string& gbk) {
    // Goes through UTF-16. The flags are 0, with no MB_ERR_INVALID_CHARS, so bytes that are not
    // GBK are replaced and the call does not fail.
    return Narrow(Widen(gbk, GbkCodePage), CP_UTF8);
}

std::wstring Utf8ToWide(const std::string& utf8) { return Widen(utf8, CP_UTF8); }
std::string WideToUtf8(const std::wstring& wide) { return Narrow(wide, CP_UTF8); }
