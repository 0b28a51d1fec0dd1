// Turning one file into another with writes and truncates, in as few block
// bytes as the operations allow.
//
// Cost of the records in the block: a write is 1 + 4 + 1 + N bytes (kind,
// offset, counted data of N <= 255 bytes), a truncate 1 + 4 + 1 + 1 = 7
// (kind, offset and two empty texts). A truncate beyond the end grows the
// file with zero bytes; a write is never placed beyond the file's end at the
// time it runs, because what fills such a gap is the file system's business.
//
// Every plan has the same shape: some truncates, then writes over the bytes
// in which the file after the truncates still differs from modified. What
// the truncates leave is one of these references:
//   Keep      no truncate (sizes equal, or modified longer and its tail
//             written out in full, since writes may leave no gap);
//   Resize    one truncate at modified's size: the original cut short, or
//             grown with zeros when modified is longer (the truncate comes
//             first, so that every write lands inside the file);
//   Cut(p)    a truncate at p below both sizes and one back up to modified's
//             size: the original up to p, zeros after it (14 bytes, worth it
//             when modified ends in a long run of zeros the original lacks).
// Within one reference the writes are chosen by an exact dynamic programme
// (CoverCost), and the reference with the smallest total wins, so the block
// is the smallest that writes and truncates can make under the no-gap rule.
#include "tool/diff.h"

#include <stdint.h>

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
// start wins: one record rather than two. visit(p, F(p)) sees p = 0..n;
// blockLength, when not null, receives for each p the length of the block
// ending there (0: none).
template <class Need, class Visit>
int64_t CoverCost(size_t n, Need need, Visit visit, uint8_t* blockLength) {
    const size_t ring = MaxWrite + 1;
    Start queue[ring];
    size_t head = 0, count = 0;
    int64_t cost = 0;
    visit((size_t)0, cost);
    if (blockLength) blockLength[0] = 0;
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
        if (blockLength) blockLength[p] = length;
        visit(p, cost);
    }
    return cost;
}

void IgnoreCost(size_t, int64_t) {}

PatchOp MakeOp(uint8_t kind, size_t offset) {
    PatchOp op = {};
    op.kind = kind;
    op.offset = (int32_t)offset;
    return op;
}

// Appends the writes of the cheapest cover, in rising offset order: after a
// growing truncate, or with a tail written out in full, every write then
// starts at or before the file's end. The programme runs on the mirrored
// positions so that the blocks come out from the front, and its tie rule
// then takes the longest first block: a long run splits into full blocks
// and a remainder at its end.
template <class Need>
void AppendWrites(const std::string& modified, Need need, std::vector<PatchOp>* ops) {
    size_t n = modified.size();
    std::vector<uint8_t> blockLength(n + 1); // indexed by n - start
    CoverCost(
        n, [&](size_t j) { return need(n - 1 - j); }, IgnoreCost, blockLength.data());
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

enum PlanKind { PlanKeep, PlanResize, PlanCut };

struct Plan {
    PlanKind kind;
    size_t cut; // PlanCut only
    int64_t cost;
};

// Cut(p) for every useful p. Moving the cut from p to p + 1 changes only
// whether byte p must be written: against zero (B[p] != 0) or against the
// original (A[p] != B[p]). Unless B[p] == 0 and A[p] != 0, p + 1 is at least
// as good; inside a run of such bytes, its first byte is at least as good as
// the others. So only the first byte of each such run is tried, and a chain
// that reaches the smaller size lands on Keep or Resize, which cost less.
// F(p), the writes against the original before p, comes from one forward
// pass; G(p), the writes of non-zero bytes from p on, from one backward pass
// (CoverCost on the mirrored positions: covering is symmetric).
Plan BestCut(const uint8_t* A, size_t a, const uint8_t* B, size_t b) {
    Plan best = {PlanCut, 0, INT64_MAX};
    size_t m = a < b ? a : b;
    auto gain = [&](size_t p) { return B[p] == 0 && A[p] != 0; };
    auto tried = [&](size_t p) { return p < m && gain(p) && (p == 0 || !gain(p - 1)); };
    std::vector<int64_t> tail; // G(p) of the tried p, highest p first
    CoverCost(
        b, [&](size_t j) { return B[b - 1 - j] != 0; },
        [&](size_t q, int64_t cost) {
            if (tried(b - q)) tail.push_back(cost);
        },
        nullptr);
    CoverCost(
        m, [&](size_t i) { return A[i] != B[i]; },
        [&](size_t p, int64_t cost) {
            if (!tried(p)) return;
            int64_t total = 2 * TruncateRecord + cost + tail.back();
            tail.pop_back();
            if (total < best.cost) best = {PlanCut, p, total};
        },
        nullptr);
    return best;
}

Plan ChoosePlan(const uint8_t* A, size_t a, const uint8_t* B, size_t b) {
    Plan best = {PlanKeep, 0, INT64_MAX};
    if (b >= a) {
        int64_t cost = CoverCost(
            b, [&](size_t i) { return i >= a || A[i] != B[i]; }, IgnoreCost, nullptr);
        best = {PlanKeep, 0, cost};
    }
    if (b != a) {
        int64_t cost = TruncateRecord + CoverCost(
            b, [&](size_t i) { return B[i] != (i < a ? A[i] : 0); }, IgnoreCost, nullptr);
        if (cost < best.cost) best = {PlanResize, 0, cost};
    }
    // A cut costs 14 bytes before any write: with a cheaper plan at hand,
    // there is nothing to look for.
    if (best.cost > 2 * TruncateRecord && a > 0 && b > 0) {
        Plan cut = BestCut(A, a, B, b);
        if (cut.cost < best.cost) best = cut;
    }
    return best;
}

} // namespace

// Offsets are 32-bit: both files must be shorter than 2 GiB, which the
// caller checks before it asks for a diff. Costs are counted in 64 bits.
std::vector<PatchOp> MakeDiffOps(const std::string& original, const std::string& modified) {
    const uint8_t* A = (const uint8_t*)original.data();
    const uint8_t* B = (const uint8_t*)modified.data();
    size_t a = original.size(), b = modified.size();
    Plan plan = ChoosePlan(A, a, B, b);
    std::vector<PatchOp> ops;
    switch (plan.kind) {
    case PlanKeep:
        AppendWrites(modified, [&](size_t i) { return i >= a || A[i] != B[i]; }, &ops);
        break;
    case PlanResize:
        if (b > a) ops.push_back(MakeOp(OpTruncate, b));
        AppendWrites(modified, [&](size_t i) { return B[i] != (i < a ? A[i] : 0); }, &ops);
        if (b < a) ops.push_back(MakeOp(OpTruncate, b));
        break;
    case PlanCut: {
        size_t p = plan.cut;
        ops.push_back(MakeOp(OpTruncate, p));
        ops.push_back(MakeOp(OpTruncate, b));
        AppendWrites(modified, [&](size_t i) { return B[i] != (i < p ? A[i] : 0); }, &ops);
        break;
    }
    }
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
