#include "tool/text_convert.h"

#include <stdio.h>

#include "tool/text_convert_os.h"

namespace {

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

} // namespace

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
        } else if (!OneCharToGbk(bytes, gbk)) {
            *problem = "the character " + CodePointName(cp) + " \"" + bytes + "\" has no GBK form";
            return false;
        }
    }
    return true;
}

std::string GbkToUtf8(const std::string& gbk) { return GbkToUtf8Lossy(gbk); }
