/*
 * Decodes one UTF-8 sequence. The lead byte gives the count of continuation bytes (0 to 3), and
 * each continuation byte adds six bits to the value.
 */
#include "tool/utf8.h"

bool DecodeUtf8(const std::string& s, size_t* at, unsigned long* cp) {
    size_t i = *at;
    unsigned char c = (unsigned char)s[i];
    int extra = c < 0x80             ? 0
                : (c & 0xE0) == 0xC0 ? 1
                : (c & 0xF0) == 0xE0 ? 2
                : (c & 0xF8) == 0xF0 ? 3
                                     : -1;
    // The sequence's last byte must lie inside s, or the sequence is cut.
    if (extra < 0 || i + (size_t)extra >= s.size()) return false;
    // With 2 extra bytes the mask is 0x3F >> 2 = 0x0F, which keeps the lead byte's four payload
    // bits.
    unsigned long value = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; k++) {
        unsigned char t = (unsigned char)s[i + k];
        if ((t & 0xC0) != 0x80) return false;
        value = value << 6 | (t & 0x3F);
    }
    if (value > 0x10FFFF) return false;
    *cp = value;
    *at = i + (size_t)extra + 1;
    return true;
}
