#include "tool/description_writer.h"

#include <stdio.h>

#include "tool/text_convert.h"

namespace {

// A TOML basic string holding the UTF-8 form of a GBK text.
std::string Quoted(const std::string& gbk) {
    std::string utf8 = GbkToUtf8(gbk);
    std::string out = "\"";
    for (unsigned char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char esc[8];
                snprintf(esc, sizeof esc, "\\u%04X", c);
                out += esc;
            } else {
                out += (char)c;
            }
        }
    }
    return out + "\"";
}

void Line(std::string* out, const char* key, const std::string& value) {
    *out += key;
    *out += " = ";
    *out += value;
    *out += "\n";
}

std::string MaskHex(const std::string& bytes, bool masked) {
    std::string hex = HexBytes(bytes, " ");
    for (size_t i = 0; masked && i < bytes.size(); i++)
        if (bytes[i] == '?') hex.replace(i * 3, 2, "??");
    return hex;
}

} // namespace

std::string WriteDescription(const PatchData& p, const std::string& comment) {
    const PatchHeader& h = p.header;
    std::string out;
    if (!comment.empty()) out += "# " + comment + "\n\n";
    out += "[patch]\n";
    Line(&out, "title", Quoted(TextOf(h.windowTitle)));
    Line(&out, "headline", Quoted(TextOf(h.headline)));
    Line(&out, "notes", Quoted(TextOf(h.notes)));
    Line(&out, "about", Quoted(TextOf(h.aboutText)));
    Line(&out, "scramble", h.scrambled ? "true" : "false");
    // Each row pairs a caption with its target. A link whose caption and target are both empty
    // writes no table.
    const PatchText* links[2][2] = {{&h.link1Caption, &h.link1Target},
                                    {&h.link2Caption, &h.link2Target}};
    for (auto& link : links) {
        if (link[0]->length == 0 && link[1]->length == 0) continue;
        out += "\n[[patch.links]]\n";
        Line(&out, "caption", Quoted(TextOf(*link[0])));
        Line(&out, "target", Quoted(TextOf(*link[1])));
    }
    // Both bounds apply, so no more than MaxSteps steps are written, whatever stepCount says.
    for (int i = 0; i < h.stepCount && i < MaxSteps; i++) {
        const PatchStep& s = p.steps[i];
        out += "\n[[steps]]\n";
        Line(&out, "target", Quoted(TextOf(s.targetName)));
        Line(&out, "size", std::to_string(s.expectedSize));
        Line(&out, "crc", "\"" + Crc32Hex(s.expectedCrc) + "\"");
        Line(&out, "check_size", s.checkSize ? "true" : "false");
        Line(&out, "check_crc", s.checkCrc ? "true" : "false");
        Line(&out, "size_text", Quoted(TextOf(s.sizeText)));
        Line(&out, "date_text", Quoted(TextOf(s.dateText)));
        Line(&out, "show_date", s.showDate ? "true" : "false");
        Line(&out, "filter", Quoted(TextOf(s.filter)));
        for (int32_t j = 0; j < s.opCount; j++) {
            const PatchOp& op = s.ops[j];
            out += "\n[[steps.ops]]\n";
            const char* name = OpKindName(op.kind);
            // A kind OpKindName has no name for is written as replace-all.
            Line(&out, "kind", std::string("\"") + (name ? name : "replace-all") + "\"");
            Line(&out, "offset", std::to_string(op.offset));
            // A truncate carries only its offset, and a write (below) has data but no pattern.
            if (op.kind == OpTruncate) continue;
            // A masked op reads 3F as the wildcard (or kept byte): written
            // ??, as the reader wants it.
            bool masked = op.kind == OpMaskReplaceFirst || op.kind == OpMaskReplaceAll;
            Line(&out, "data_hex", "\"" + MaskHex(TextOf(op.data), masked) + "\"");
            if (op.kind == OpWrite) continue;
            // In hex a masked pattern with a wildcard may not spell 2A, the
            // run of any bytes: such a pattern is written as text, where "*"
            // keeps that meaning, whenever its bytes are text.
            std::string pattern = TextOf(op.pattern), back, problem;
            bool run = masked && pattern.find('?') != std::string::npos &&
                       pattern.find('*') != std::string::npos;
            // Text is used only if converting to UTF-8 and back gives the same bytes. A failed or
            // lossy conversion falls back to hex.
            if (run && Utf8ToGbk(GbkToUtf8(pattern), &back, &problem) && back == pattern)
                Line(&out, "pattern", Quoted(pattern));
            else
                Line(&out, "pattern_hex", "\"" + MaskHex(pattern, masked) + "\"");
        }
    }
    return out;
}
