#include "tool/text_convert.h"

#include <stdio.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <iconv.h>
#endif

namespace {

const unsigned GbkCodePage = 936;

// One UTF-8 sequence at s[*at]; false for a malformed one.
bool DecodeUtf8(const std::string& s, size_t* at, unsigned long* cp, std::string* bytes) {
    size_t i = *at;
    unsigned char c = (unsigned char)s[i];
    int extra = c < 0x80             ? 0
                : (c & 0xE0) == 0xC0 ? 1
                : (c & 0xF0) == 0xE0 ? 2
                : (c & 0xF8) == 0xF0 ? 3
                                     : -1;
    if (extra < 0 || i + (size_t)extra >= s.size()) return false;
    unsigned long value = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; k++) {
        unsigned char t = (unsigned char)s[i + k];
        if ((t & 0xC0) != 0x80) return false;
        value = value << 6 | (t & 0x3F);
    }
    *cp = value;
    *bytes = s.substr(i, (size_t)extra + 1);
    *at = i + (size_t)extra + 1;
    return true;
}

#ifdef _WIN32

std::wstring Widen(const std::string& s, unsigned codePage) {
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

// One code point (given as its UTF-8 bytes) in code page 936, or false.
bool OneToGbk(const std::string& utf8Char, std::string* out) {
    std::wstring w = Widen(utf8Char, CP_UTF8);
    BOOL usedDefault = FALSE;
    char buffer[8];
    int n = WideCharToMultiByte(GbkCodePage, WC_NO_BEST_FIT_CHARS, w.data(), (int)w.size(), buffer,
                                sizeof buffer, 0, &usedDefault);
    if (n <= 0 || usedDefault) return false;
    out->append(buffer, (size_t)n);
    return true;
}

#else

std::string Iconv(const char* to, const char* from, const std::string& in, bool lossy, bool* ok) {
    *ok = true;
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        *ok = false;
        return std::string();
    }
    std::string out;
    char buffer[256];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof buffer;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, (size_t)(dst - buffer));
        if (r == (size_t)-1 && errno != E2BIG) {
            if (!lossy) {
                *ok = false;
                break;
            }
            out += "\xEF\xBF\xBD"; // U+FFFD for the byte that is not GBK
            src++;
            left--;
        }
    }
    iconv_close(cd);
    return out;
}

bool OneToGbk(const std::string& utf8Char, std::string* out) {
    bool ok = false;
    std::string g = Iconv("CP936", "UTF-8", utf8Char, false, &ok);
    if (!ok) return false;
    *out += g;
    return true;
}

#endif

} // namespace

#ifdef _WIN32
std::wstring Utf8ToWide(const std::string& utf8) { return Widen(utf8, CP_UTF8); }
std::string WideToUtf8(const std::wstring& wide) { return Narrow(wide, CP_UTF8); }
#endif

std::string CodePointName(unsigned long codePoint) {
    char name[24];
    snprintf(name, sizeof name, "U+%04lX", codePoint);
    return name;
}

bool Utf8ToGbk(const std::string& utf8, std::string* gbk, std::string* problem) {
    gbk->clear();
    size_t at = 0;
    while (at < utf8.size()) {
        unsigned long cp = 0;
        std::string bytes;
        if (!DecodeUtf8(utf8, &at, &cp, &bytes)) {
            char text[64];
            snprintf(text, sizeof text, "the byte %02X at %zu is not UTF-8",
                     (unsigned char)utf8[at], at);
            *problem = text;
            return false;
        }
        if (cp < 0x80) {
            *gbk += (char)cp;
        } else if (!OneToGbk(bytes, gbk)) {
            *problem = "the character " + CodePointName(cp) + " \"" + bytes + "\" has no GBK form";
            return false;
        }
    }
    return true;
}

std::string GbkToUtf8(const std::string& gbk) {
#ifdef _WIN32
    return Narrow(Widen(gbk, GbkCodePage), CP_UTF8);
#else
    bool ok = false;
    return Iconv("UTF-8", "CP936", gbk, true, &ok);
#endif
}
