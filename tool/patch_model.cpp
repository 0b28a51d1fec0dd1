#include "tool/patch_model.h"

#include <stdio.h>
#include <string.h>

#include "engine/crc32.h"
#include "patchdata/patcher_file.h"
#include "tool/text_convert.h"

ToolPatch::ToolPatch() {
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
        step->ops = patch->ops[i].empty() ? nullptr : patch->ops[i].data();
    }
}

namespace {
const char* const KindNames[] = {
    "write", "replace-first", "replace-all", "mask-replace-first", "mask-replace-all", "truncate"};
}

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

bool IsSearchKind(uint8_t kind) { return kind != OpWrite && kind != OpTruncate; }

bool SetCountedText(PatchText* text, const std::string& bytes, bool fromText, std::string* why) {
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
    return Utf8ToGbk(utf8, &gbk, why) && SetCountedText(text, gbk, true, why);
}

std::string SizeTextFor(int64_t size) { return std::to_string(size) + " 字节"; }

std::string TextOf(const PatchText& text) { return std::string(text.bytes, text.length); }

std::string HexBytes(const std::string& bytes, const char* separator) {
    std::string out;
    char hex[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        if (i) out += separator;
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

uint32_t Crc32Of(const std::string& bytes) {
    if (bytes.empty()) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    const size_t chunk = 1 << 20;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        size_t n = bytes.size() - at < chunk ? bytes.size() - at : chunk;
        crc = Crc32Update((const uint8_t*)bytes.data() + at, (int32_t)n, crc);
    }
    return ~crc;
}

void CheckOffsetRule(const PatchOp& op, const std::string& where,
                     std::vector<std::string>* errors) {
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
    bool everyOccurrence =
        IsSearchKind(op.kind) && op.kind != OpReplaceFirst && op.kind != OpMaskReplaceFirst;
    if (everyOccurrence && op.data.length == 0)
        errors->push_back(where +
                          ", data: empty in a replace-every-occurrence op, which would find the "
                          "same occurrence again without end; give the bytes to write");
    if (op.kind == OpMaskReplaceAll) {
        bool wildcard = memchr(op.pattern.bytes, '?', op.pattern.length) != nullptr;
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

namespace {

uint32_t Le16At(const std::string& b, size_t at) {
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8;
}

uint32_t Le32At(const std::string& b, size_t at) { return Le16At(b, at) | Le16At(b, at + 2) << 16; }

} // namespace

std::string StubProblem(const std::string& stub) {
    // MZ header, its pointer at 0x3C to "PE\0\0", the 20-byte file header,
    // then the optional header: magic 0x10B for PE32, the subsystem at 68.
    const size_t fileHeader = 4, optionalHeader = fileHeader + 20, subsystem = optionalHeader + 68;
    if (stub.size() < 0x40 || stub.compare(0, 2, "MZ") != 0)
        return "not a Windows program (no MZ header)";
    uint32_t pe = Le32At(stub, 0x3C);
    if (pe > stub.size() || stub.size() - pe < subsystem + 2 ||
        stub.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return "not a Windows program (no PE header)";
    if (Le16At(stub, pe + optionalHeader) != 0x10B)
        return "not a 32-bit Windows program (PE32+ or another kind); the patcher is PE32";
    if (Le16At(stub, pe + subsystem) != 2)
        return "not a GUI program (a console or other subsystem); the patcher is a GUI program";
    int32_t table = 0, tableSize = 0;
    if (FindCertificateTable((const uint8_t*)stub.data(), (int32_t)stub.size(), &table, &tableSize))
        return "is signed (a certificate table at byte " + std::to_string(table) +
               "): a signature covers the whole file, so the block cannot be added after it; "
               "give the unsigned patcher.exe of the build and sign the patcher made from it";
    int32_t marker =
        FindMarker((const uint8_t*)stub.data(), (int32_t)stub.size(), PatchMarkerBytes);
    if (marker >= 0)
        return "holds the marker \"@._P-DATA_.@\" at byte " + std::to_string(marker) +
               ": a patcher already, not a bare stub; give the patcher.exe of the build";
    return std::string();
}

// --- the marker rule ----------------------------------------------------------

namespace {

struct Span {
    size_t start;
    size_t end;
    std::string name;
};

struct SpanWalk {
    std::vector<Span> spans;
    size_t at = 0;
    void Add(size_t size, const std::string& name) {
        spans.push_back({at, at + size, name});
        at += size;
    }
    void Text(const PatchText& text, const std::string& name) { Add(1 + text.length, name); }
};

// Where each field lies in the body, in the writer's order.
std::vector<Span> BodySpans(const PatchData& p) {
    SpanWalk w;
    const PatchHeader& h = p.header;
    w.Add(1, "the reserved header byte");
    w.Add(1, "patch.scramble");
    w.Text(h.windowTitle, "patch.title");
    w.Text(h.headline, "patch.headline");
    w.Text(h.notes, "patch.notes");
    w.Text(h.aboutText, "patch.about");
    w.Text(h.link1Caption, "link 1, caption");
    w.Text(h.link1Target, "link 1, target");
    w.Text(h.link2Caption, "link 2, caption");
    w.Text(h.link2Target, "link 2, target");
    w.Add(1, "the step count");
    for (int i = 0; i < h.stepCount && i < MaxSteps; i++) {
        const PatchStep& s = p.steps[i];
        std::string step = "step " + std::to_string(i + 1) + ", ";
        w.Text(s.targetName, step + "target");
        w.Add(4, step + "size");
        w.Text(s.sizeText, step + "size_text");
        w.Text(s.dateText, step + "date_text");
        w.Text(s.filter, step + "filter");
        w.Add(4, step + "crc");
        w.Add(4, step + "check flags");
        w.Text(s.reservedText, step + "reserved text");
        w.Add(4, step + "op count");
        for (int32_t j = 0; j < s.opCount; j++) {
            const PatchOp& op = s.ops[j];
            std::string name = step + "op " + std::to_string(j + 1) + ", ";
            w.Add(1, name + "kind");
            w.Add(4, name + "offset");
            w.Text(op.data, name + "data");
            if (op.kind != OpWrite) w.Text(op.pattern, name + "pattern");
        }
    }
    return w.spans;
}

// Names of the fields that the marker found at body offsets [from, to) covers.
std::string FieldsCovering(const PatchData& p, size_t from, size_t to) {
    std::string names;
    for (const Span& s : BodySpans(p)) {
        if (s.end <= from || s.start >= to) continue;
        if (!names.empty()) names += " and ";
        names += s.name;
    }
    return names.empty() ? "the block" : names;
}

// The versions section of the steps' known builds after the op records; an
// empty one when there are none but the records end with its magic.
void AppendVersions(const ToolPatch& patch, std::string* block) {
    PatchTrailer t;
    memset(&t, 0, sizeof t);
    t.stepCount = patch.data.header.stepCount;
    memcpy(t.versions, patch.versions, sizeof t.versions);
    bool needEmpty = EndsWithVersionsMagic((const uint8_t*)block->data(), block->size());
    size_t size = VersionsSize(&t, needEmpty), at = block->size();
    block->resize(at + size);
    if (size) WriteVersions(&t, needEmpty, (uint8_t*)&(*block)[at]);
}

// Marker + body for the current scrambling; position of a stray marker
// (counted in the body, may be negative when it starts inside the marker),
// or false when there is none.
bool StrayMarker(const ToolPatch& patch, std::string* block, long* at) {
    const PatchData& p = patch.data;
    size_t size = PatchBodySize(&p);
    block->assign((const char*)PatchMarkerBytes, MarkerLength);
    block->resize(MarkerLength + size);
    WritePatchBody(&p, (uint8_t*)&(*block)[MarkerLength]);
    AppendVersions(patch, block);
    int32_t last =
        FindMarker((const uint8_t*)block->data(), (int32_t)block->size(), PatchMarkerBytes);
    *at = (long)last - MarkerLength;
    return last != 0;
}

} // namespace

bool BuildBlock(ToolPatch* patch, std::string* block, std::vector<std::string>* notes,
                std::vector<std::string>* errors) {
    LinkOps(patch);
    PatchData& p = patch->data;
    uint8_t asked = p.header.scrambled ? 1 : 0;
    long at = 0;
    if (!StrayMarker(*patch, block, &at)) return true;
    size_t from = at < 0 ? 0 : (size_t)at;
    std::string first = FieldsCovering(p, from, (size_t)(at + MarkerLength));
    p.header.scrambled = asked ? 0 : 1;
    long otherAt = 0;
    const char* askedName = asked ? "scramble = true" : "scramble = false";
    const char* otherName = asked ? "scramble = false" : "scramble = true";
    if (!StrayMarker(*patch, block, &otherAt)) {
        notes->push_back(std::string("with ") + askedName + " the block would hold the marker in " +
                         first + "; written with " + otherName + " instead");
        return true;
    }
    size_t otherFrom = otherAt < 0 ? 0 : (size_t)otherAt;
    std::string second = FieldsCovering(p, otherFrom, (size_t)(otherAt + MarkerLength));
    p.header.scrambled = asked;
    errors->push_back(std::string("the block would hold the marker \"@._P-DATA_.@\", and the "
                                  "patcher would read from the wrong place: with ") +
                      askedName + " in " + first + ", with " + otherName + " in " + second +
                      "; change those bytes");
    block->clear();
    return false;
}
