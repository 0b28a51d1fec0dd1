// Turning one file into another with writes and at most one truncate, in
// as few block bytes as that shape allows.
//
// The shape is chosen for a run that is cut off part way (power lost, the
// program killed): the writes come first, and a growing file grows through
// them, so an interrupted run leaves the original's bytes beyond the point
// reached, and never a file cut short or padded with zeros. When modified is
// shorter, one truncate at its size comes last. A truncate that grows the
// file, or a cut followed by a regrowth, could sometimes make a smaller
// block; they are left out on purpose.
//
// Cost of the records in the block: a write is 1 + 4 + 1 + N bytes (kind,
// offset, counted data of N <= 255 bytes), a truncate 1 + 4 + 1 + 1 = 7
// (kind, offset and two empty texts). A write is never placed beyond the
// file's end at the time it runs, because what fills such a gap is the file
// system's business; writing in rising offset order keeps that true. The
// writes are chosen by an exact dynamic programme (CoverCost) over the bytes
// of modified that differ from original or lie beyond its end.
#include "tool/diff.h"

#include <stdint.h>

#include <algorithm>

namespace {

const int64_t WriteHeader = 6;    // kind, offset, data length
const int64_t TruncateRecord = 7; // kind, offset, two empty texts
const size_t MaxWrite = MaxTextLength;

struct Start {
    size_t position;
    int64_t value; // F(position) - position
};

// Cheapest way to cover every position i in [0, n) with need(i) by writes of
// at most 255 bytes. F(p), the cost for [0, p), is F(p - 1) when p - 1 needs
// no write; otherwise the block ending at p starts at some needed s in
// [p - 255, p - 1] and F(p) = F(s) + 6 + (p - s). Blocks may start and end
// on needed bytes without loss, and writes never need to cross one another,
// so this is exact. The smallest F(s) - s of the window sits at the front of
// a monotone queue, which makes the pass linear. On equal cost the earlier
// start wins: one record rather than two. blockLength receives for each p
// the length of the block ending there (0: none).
template <class Need> int64_t CoverCost(size_t n, Need need, uint8_t* blockLength) {
    const size_t ring = MaxWrite + 1;
    Start queue[ring];
    size_t head = 0, count = 0;
    int64_t cost = 0;
    blockLength[0] = 0;
    for (size_t p = 1; p <= n; p++) {
        size_t i = p - 1;
        uint8_t length = 0;
        if (need(i)) {
            Start s = {i, cost - (int64_t)i};
            while (count > 0 && queue[(head + count - 1) % ring].value > s.value) count--;
            queue[(head + count) % ring] = s;
            count++;
            while (queue[head].position + MaxWrite < p) {
                head = (head + 1) % ring;
                count--;
            }
            cost = queue[head].value + WriteHeader + (int64_t)p;
            length = (uint8_t)(p - queue[head].position);
        }
        blockLength[p] = length;
    }
    return cost;
}

PatchOp MakeOp(uint8_t kind, size_t offset) {
    PatchOp op = {};
    op.kind = kind;
    op.offset = (int32_t)offset;
    return op;
}

// Appends the writes of the cheapest cover, in rising offset order: with a
// growing file's tail written out in full, every write then starts at or
// before the file's end. The programme runs on the mirrored
// positions so that the blocks come out from the front, and its tie rule
// then takes the longest first block: a long run splits into full blocks
// and a remainder at its end.
template <class Need>
void AppendWrites(const std::string& modified, Need need, std::vector<PatchOp>* ops) {
    size_t n = modified.size();
    std::vector<uint8_t> blockLength(n + 1); // indexed by n - start
    CoverCost(
        n, [&](size_t j) { return need(n - 1 - j); }, blockLength.data());
    for (size_t start = 0; start < n;) {
        size_t length = blockLength[n - start];
        if (length == 0) {
            start++;
            continue;
        }
        PatchOp op = MakeOp(OpWrite, start);
        SetText(&op.data, modified.data() + start, length);
        ops->push_back(op);
        start += length;
    }
}

} // namespace

// Offsets are 32-bit: both files must be shorter than 2 GiB, which the
// caller checks before it asks for a diff. Costs are counted in 64 bits.
std::vector<PatchOp> MakeDiffOps(const std::string& original, const std::string& modified) {
    const uint8_t* A = (const uint8_t*)original.data();
    const uint8_t* B = (const uint8_t*)modified.data();
    size_t a = original.size(), b = modified.size();
    std::vector<PatchOp> ops;
    AppendWrites(
        modified, [&](size_t i) { return i >= a || A[i] != B[i]; }, &ops);
    if (b < a) ops.push_back(MakeOp(OpTruncate, b));
    return ops;
}

size_t OpRecordsSize(const std::vector<PatchOp>& ops) {
    size_t size = 0;
    for (const PatchOp& op : ops) {
        size += 1 + 4 + 1 + op.data.length;
        if (op.kind != OpWrite) size += 1 + op.pattern.length;
    }
    return size;
}

bool MakeDiffPatch(const std::string& original, const std::string& modified, const DiffTexts& texts,
                   ToolPatch* patch, std::vector<std::string>* errors, bool withOps) {
    PatchHeader& h = patch->data.header;
    PatchStep& s = patch->data.steps[0];
    std::string target = texts.target.value_or(texts.originalName);
    std::string title = texts.title.value_or(target);
    struct {
        PatchText* text;
        std::string utf8;
        const char* what;
    } fields[] = {
        {&s.targetName, target,
         texts.target ? "--target" : "the target name (the original's file name)"},
        {&h.windowTitle, title, texts.title ? "--title" : "the title (the target name)"},
        {&h.headline, texts.headline.value_or(title),
         texts.headline ? "--headline" : "the headline (the title)"},
        {&h.notes, texts.notes.value_or(""), "--notes"},
        {&h.aboutText, texts.about.value_or(""), "--about"},
        {&s.dateText, texts.date.value_or(""), "--date"},
        {&s.sizeText, SizeTextFor((int64_t)original.size()), "the size text"},
    };
    std::vector<std::string> failed; // a default made from a failed text fails alike: said once
    for (const auto& f : fields) {
        std::string why;
        if (SetUtf8Text(f.text, f.utf8, &why)) continue;
        if (std::find(failed.begin(), failed.end(), f.utf8) != failed.end()) continue;
        failed.push_back(f.utf8);
        errors->push_back(std::string(f.what) + ": " + why);
    }
    h.stepCount = 1;
    s.expectedSize = (uint32_t)original.size();
    s.expectedCrc = Crc32Of(original);
    s.checkSize = 1;
    s.checkCrc = 1;
    s.showDate = texts.date ? 1 : 0;
    if (withOps) patch->ops[0] = MakeDiffOps(original, modified);
    for (size_t j = 0; j < patch->ops[0].size(); j++)
        CheckOpRules(patch->ops[0][j], "step 1, op " + std::to_string(j + 1), errors);
    LinkOps(patch);
    return errors->empty();
}

DiffSummary SummarizeDiff(const std::string& original, const std::string& modified,
                          const ToolPatch& patch) {
    DiffSummary d = {};
    for (const PatchOp& op : patch.ops[0]) {
        d.ops++;
        if (op.kind == OpTruncate)
            d.truncates++;
        else
            d.writes++;
        d.written += op.data.length;
    }
    for (size_t i = 0; i < modified.size(); i++)
        if (i >= original.size() || original[i] != modified[i]) d.differing++;
    d.blockSize = MarkerLength + PatchBodySize(&patch.data);
    return d;
}
