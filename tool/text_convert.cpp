/*
 * Converts UTF-8 text to GBK one code point at a time: DecodeUtf8 splits the input, ASCII is
 * copied as is, and each other character goes alone to the system's OneCharToGbk, so a failure can
 * name the exact character. GBK to UTF-8 is handed straight to the system's lossy conversion.
 */
#include "tool/text_convert.h"

#include <stdio.h>

#include "tool/text_convert_os.h"
#include "tool/utf8.h"

std::string CodePointName(unsigned long codePoint) {
    char name[24];
    // %04lX pads to at least four hex digits, so 0x4E2D gives "U+4E2D" and 0x1F600 gives
    // "U+1F600".
    snprintf(name, sizeof name, "U+%04lX", codePoint);
    return name;
}

bool Utf8ToGbk(const std::string& utf8, std::string* gbk, std::string* problem) {
    gbk->clear();
    size_t at = 0;
    while (at < utf8.size()) {
        unsigned long cp = 0;
        size_t start = at;
        if (!DecodeUtf8(utf8, &at, &cp)) {
            char text[64];
            // DecodeUtf8 leaves at unchanged on failure, so the byte named is the first byte of
            // the bad sequence, even when the fault lies in a later byte.
            snprintf(text, sizeof text, "the byte %02X at %zu is not UTF-8",
                     (unsigned char)utf8[at], at);
            *problem = text;
            return false;
        }
        // The character's whole UTF-8 sequence: three bytes for U+4E2D.
        std::string bytes = utf8.substr(start, at - start);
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
