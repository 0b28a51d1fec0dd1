#include "tool/block_writer.h"

#include <string.h>

// The marker rule: no marker inside the block, nor one made by the marker
// and the start of the body together.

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

// A step that patches builds outside its list must make each of its
// searches replace there as often as on the known build where it replaced
// least, and at least once: a fix that lands at fewer sites than the known
// builds have is refused rather than left partial.
void AddMinimums(const ToolPatch& patch, PatchTrailer* t) {
    for (int i = 0; i < t->stepCount && i < MaxSteps; i++) {
        if (!patch.versions[i].anyVersion || !patch.versions[i].count) continue;
        const PatchStep& s = patch.data.steps[i];
        const std::vector<uint32_t>& fewest = patch.minimums[i];
        for (int32_t j = 0; j < s.opCount && t->minimumCount < MaxOpMinimums; j++) {
            if (!IsSearchKind(KindRunAs(s.ops[j].kind))) continue;
            uint32_t count = (size_t)j < fewest.size() && fewest[(size_t)j] ? fewest[(size_t)j] : 1;
            t->minimums[t->minimumCount++] = {(uint8_t)i, (uint16_t)j, count};
        }
    }
}

// The versions section of the steps' known builds after the op records; an
// empty one when there are none but the records end with its magic.
void AppendVersions(const ToolPatch& patch, std::string* block) {
    PatchTrailer t;
    memset(&t, 0, sizeof t);
    t.stepCount = patch.data.header.stepCount;
    memcpy(t.versions, patch.versions, sizeof t.versions);
    AddMinimums(patch, &t);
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
    *block += patch.compactSection;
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
