/*
 * Holds the tool's editable patch and the checks it must pass before a block is written. ToolPatch
 * keeps each step's ops in its own vector, and LinkOps points the core PatchData steps at those
 * vectors; it must run again after any vector changes, because growing a vector can move its
 * storage. The remaining functions map op kinds to their names, fill counted texts only when they
 * fit, format hex, CRC and size texts, and collect rule violations as "where, field: why"
 * messages.
 */
#include "tool/patch_model.h"

#include <stdio.h>
#include <string.h>

#include "engine/crc32.h"
#include "patchdata/patcher_file.h"
#include "tool/text_convert.h"

ToolPatch::ToolPatch() {
    // Zeroing the whole record and the versions table gives every count and pointer a start of
    // zero; the vectors and strings construct themselves.
    memset(&data, 0, sizeof data);
    memset(versions, 0, sizeof versions);
}

std::unique_ptr<ToolPatch> NewToolPatch() {
    std::unique_ptr<ToolPatch> patch(new ToolPatch());
    patch->data.header.reservedByte = 4; // what generators write there
    return patch;
}

void LinkOps(ToolPatch* patch) {
    for (int i = 0; i < MaxSteps; i++) {
        PatchStep* step = &patch->data.steps[i];
        step->opCount = (int32_t)patch->ops[i].size();
        // An empty step gets an explicit null rather than whatever data() returns for an empty
        // vector.
        step->ops = patch->ops[i].empty() ? nullptr : patch->ops[i].data();
    }
}

namespace {
const char* const KindNames[] = {
    "write", "replace-first", "replace-all", "mask-replace-first", "mask-replace-all", "truncate"};
// Ties the table to the kind numbers, so kinds 0 to OpTruncate each index a name.
static_assert(sizeof KindNames / sizeof KindNames[0] == OpTruncate + 1, "one name per op kind");
} // namespace

const char* OpKindName(uint8_t kind) { return kind <= OpTruncate ? KindNames[kind] : nullptr; }

bool OpKindFromName(const std::string& name, uint8_t* kind) {
    for (uint8_t k = 0; k <= OpTruncate; k++) {
        if (name == KindNames[k]) {
            *kind = k;
            return true;
        }
    }
    return false;
}

// Every kind except write and truncate searches, including the unnamed kinds 6 to 255.
bool IsSearchKind(uint8_t kind) { return kind != OpWrite && kind != OpTruncate; }

bool SetCountedText(PatchText* text, const std::string& bytes, bool fromText, std::string* why) {
    // Measured on the bytes as stored: a 256-byte GBK text fails with "256 bytes in GBK; at most
    // 255 fit in the patch".
    if (bytes.size() > MaxTextLength) {
        *why = std::to_string(bytes.size()) + (fromText ? " bytes in GBK" : " bytes") +
               "; at most 255 fit in the patch";
        return false;
    }
    SetText(text, bytes.data(), bytes.size());
    return true;
}

bool SetUtf8Text(PatchText* text, const std::string& utf8, std::string* why) {
    std::string gbk;
    // The length is checked on the GBK form, so 100 Chinese characters (300 UTF-8 bytes, 200 GBK
    // bytes) fit; when conversion fails, why keeps the converter's reason.
    return Utf8ToGbk(utf8, &gbk, why) && SetCountedText(text, gbk, true, why);
}

std::string SizeTextFor(int64_t size) { return std::to_string(size) + " 字节"; }

// Uses the stored length, so zero bytes inside the text are kept.
std::string TextOf(const PatchText& text) { return std::string(text.bytes, text.length); }

std::string HexBytes(const std::string& bytes, const char* separator) {
    std::string out;
    char hex[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        if (i) out += separator;
        // The unsigned cast makes a byte such as 0xFF print as "FF" and not as a sign-extended
        // value.
        snprintf(hex, sizeof hex, "%02X", (unsigned char)bytes[i]);
        out += hex;
    }
    return out;
}

std::string Crc32Hex(uint32_t crc) {
    char hex[12];
    snprintf(hex, sizeof hex, "%08X", (unsigned)crc);
    return hex;
}

std::string SizeAndCrcText(uint32_t size, uint32_t crc) {
    return std::to_string(size) + " bytes, CRC-32 " + Crc32Hex(crc);
}

uint32_t Crc32Of(const std::string& bytes) {
    // An empty input would give 0 from the loop as well: the start value and the final inversion
    // cancel.
    if (bytes.empty()) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    // The input is fed in 1 MiB pieces so each length fits the int32_t that Crc32Update takes, and
    // the running value is carried from one piece to the next.
    const size_t chunk = 1 << 20;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        size_t n = bytes.size() - at < chunk ? bytes.size() - at : chunk;
        crc = Crc32Update((const uint8_t*)bytes.data() + at, (int32_t)n, crc);
    }
    return ~crc;
}

void CheckOffsetRule(const PatchOp& op, const std::string& where,
                     std::vector<std::string>* errors) {
    // Worked bound: offset LastWritableOffset with 1 byte passes (sum equals the limit plus one),
    // with 2 bytes it fails; truncate carries no data and skips this part.
    if (op.offset < 0)
        errors->push_back(where + ", offset: " + std::to_string(op.offset) +
                          " is negative; offsets count from the start of the file");
    // A search op writes at or after its offset, so the same bound holds
    // for every match it can find.
    else if (op.kind != OpTruncate && (int64_t)op.offset + op.data.length > LastWritableOffset + 1)
        errors->push_back(
            where + ", offset: " + std::to_string(op.offset) + " with " +
            std::to_string(op.data.length) + " bytes of data would write past byte " +
            std::to_string(LastWritableOffset) +
            ", and so make a file of 2 GiB or more, outside what the patcher handles");
}

void CheckOpRules(const PatchOp& op, const std::string& where, std::vector<std::string>* errors) {
    CheckOffsetRule(op, where, errors);
    // True for replace-all, mask-replace-all and kinds 6 to 255.
    bool everyOccurrence =
        IsSearchKind(op.kind) && op.kind != OpReplaceFirst && op.kind != OpMaskReplaceFirst;
    if (everyOccurrence && op.data.length == 0)
        errors->push_back(where +
                          ", data: empty in a replace-every-occurrence op, which would find the "
                          "same occurrence again without end; give the bytes to write");
    if (op.kind == OpMaskReplaceAll) {
        bool wildcard = memchr(op.pattern.bytes, '?', op.pattern.length) != nullptr;
        // Flagged only when at least one "?" appears and every byte is "?" or "*": "?*?" is
        // rejected, while "**" and "?A" pass.
        bool onlyWildcards = true;
        for (int i = 0; i < op.pattern.length; i++)
            if (op.pattern.bytes[i] != '?' && op.pattern.bytes[i] != '*') onlyWildcards = false;
        if (wildcard && onlyWildcards)
            errors->push_back(where +
                              ", pattern: nothing but \"?\" and \"*\" matches everywhere and "
                              "would be found again without end in mask-replace-all; add a "
                              "byte that must match");
    }
}

std::string FilterSplitProblem(const std::string& gbk) {
    for (size_t i = 0; i < gbk.size(); i++) {
        unsigned char lead = (unsigned char)gbk[i];
        // Bytes below 0x81, 0xFF and a lead byte in the last position stand alone; any other lead
        // byte takes the next byte as its trail, as 億 does with 83 7C.
        if (lead < 0x81 || lead == 0xFF || i + 1 >= gbk.size()) continue;
        if (gbk[i + 1] == '|')
            return "the character \"" + GbkToUtf8(gbk.substr(i, 2)) + "\" is " +
                   HexBytes(gbk.substr(i, 2), " ") +
                   " in GBK; its second byte is the \"|\" at which the patcher splits the "
                   "filter, so the list would break inside it";
        i++; // the trail byte of a double-byte character
    }
    return std::string();
}
