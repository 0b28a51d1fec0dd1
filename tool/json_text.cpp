/*
 * Turns byte strings, above all file names, into valid UTF-8 for the tool's JSON. ValidUtf8 walks
 * the text with ValidSequence, copying each well-formed sequence whole and putting U+FFFD for a
 * byte that starts none, then moving on by that one byte. SetPath stores the mended name, and its
 * exact bytes in hex beside it only when mending changed it. JsonText prints with replacement as a
 * last guard.
 */
#include "tool/json_text.h"

#include "tool/patch_model.h"

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0: no overlong
// forms, no surrogates, nothing above U+10FFFF.
size_t ValidSequence(const std::string& text, size_t at) {
    unsigned char c = (unsigned char)text[at];
    if (c < 0x80) return 1;
    size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (length == 0 || at + length > text.size()) return 0;
    unsigned char second = (unsigned char)text[at + 1];
    // The second byte's range narrows for E0, ED, F0 and F4, shutting out overlong forms,
    // surrogates (ED A0 80) and values above U+10FFFF.
    unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high) return 0;
    for (size_t k = 2; k < length; k++)
        if (((unsigned char)text[at + k] & 0xC0) != 0x80) return 0;
    return length;
}

} // namespace

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t length = ValidSequence(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            at++;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}

void SetPath(nlohmann::json& j, const std::string& key, const std::string& path) {
    std::string shown = ValidUtf8(path);
    j[key] = shown;
    if (shown != path) j[key + "_hex"] = HexBytes(path, "");
}

std::string JsonText(const nlohmann::json& j) {
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
