// Where the new file's bytes come from in the original.
//
// A rebuilt program keeps most of its code and data, but moved, and with
// the addresses inside changed: exact matches are short, broken every few
// bytes by a changed address. So the matching works in two passes:
//   1. Seeds. The new file is scanned with a suffix array of the original:
//      at each position the longest exact match anywhere in the original is
//      found by binary search. A match becomes a seed, and its offset
//      (original minus new position) the current alignment, only when it
//      beats what the current alignment already matches over the same bytes
//      by more than a few bytes; otherwise the scan skips the match, which
//      the current alignment covers.
//   2. Extension. Between two seeds, the left one is extended forwards and
//      the right one backwards under their alignments, each as far as gives
//      the best score (a matching byte +1, a different one -1: a span is
//      worth extending while at least half its bytes match, because the add
//      part then holds mostly zeros, which compress to nearly nothing). What
//      neither reaches is written as literal bytes.
#include <divsufsort.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "tool/compact_diff.h"

namespace {

// A match shorter than this is too likely to be chance in code, and costs
// a command more than it saves.
const uint32_t MinSeed = 16;
// A new alignment must match this many bytes more than the current one.
const uint32_t Margin = 8;
// An extension gives up once its score falls this far below its best.
const int64_t GiveUp = 512;

struct Bytes {
    const uint8_t* p;
    size_t n;
};

// Length of the common prefix of a[0, an) and b[0, bn), eight bytes at a time
// (the lowest set bit of the difference is the first differing byte on the
// little-endian machines the Linux tool runs on).
size_t Common(const uint8_t* a, size_t an, const uint8_t* b, size_t bn) {
    size_t n = an < bn ? an : bn, i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y) return i + (size_t)(__builtin_ctzll(x ^ y) / 8);
    }
    while (i < n && a[i] == b[i]) i++;
    return i;
}

struct Match {
    uint32_t from, length;
};

// The longest prefix of q[0, m) found in old, by binary search over its
// suffix array. The common prefix with both ends of the range is kept, so
// each probe compares from the smaller of the two onwards: every suffix
// between them shares at least that much with q.
Match LongestMatch(Bytes old, const int32_t* sa, const uint8_t* q, size_t m) {
    size_t lo = 0, hi = old.n - 1;
    size_t lcpLo = Common(old.p + sa[lo], old.n - (size_t)sa[lo], q, m);
    size_t lcpHi = Common(old.p + sa[hi], old.n - (size_t)sa[hi], q, m);
    while (hi - lo > 1) {
        size_t mid = lo + (hi - lo) / 2, s = (size_t)sa[mid];
        size_t k = lcpLo < lcpHi ? lcpLo : lcpHi;
        size_t l = k + Common(old.p + s + k, old.n - s - k, q + k, m - k);
        if (s + l == old.n || (l < m && old.p[s + l] < q[l])) {
            lo = mid;
            lcpLo = l;
        } else {
            hi = mid;
            lcpHi = l;
        }
    }
    return lcpLo >= lcpHi ? Match{(uint32_t)sa[lo], (uint32_t)lcpLo}
                          : Match{(uint32_t)sa[hi], (uint32_t)lcpHi};
}

// Bytes of fresh[at, at + length) equal to the original's under offset d.
uint32_t Aligned(Bytes old, Bytes fresh, size_t at, uint32_t length, int64_t d) {
    uint32_t same = 0;
    for (size_t i = at; i < at + length; i++) {
        int64_t o = (int64_t)i + d;
        if (o < 0 || o >= (int64_t)old.n) continue;
        same += old.p[o] == fresh.p[i];
    }
    return same;
}

// Which windows of MinSeed bytes the original holds, as bits of a table
// indexed by a rolling hash: a position of the new file whose window is not
// there cannot start a seed, and is passed over without a search. Most
// positions that start no seed are of that kind (a changed address lies in
// the window), and a search costs dozens of cache misses where this costs
// one. Hashes that collide only let a search through.
struct WindowFilter {
    static const uint64_t Base = 0x100000001B3ull;
    uint64_t power = 1; // Base to the MinSeed - 1
    int shift = 58;     // 64 minus the bits of a slot
    std::vector<uint64_t> bits;

    explicit WindowFilter(Bytes old) {
        for (uint32_t i = 1; i < MinSeed; i++) power *= Base;
        size_t slots = 64; // about eight per window, so that few collide
        while (slots < 8 * old.n) {
            slots *= 2;
            shift--;
        }
        bits.assign(slots / 64, 0);
        for (size_t i = 0; i + MinSeed <= old.n; i++) Set(i ? Roll(old.p + i) : First(old.p));
        hash = 0;
    }
    // The hash of the window at p, from scratch or from the one before.
    uint64_t hash = 0;
    uint64_t First(const uint8_t* p) {
        hash = 0;
        for (uint32_t k = 0; k < MinSeed; k++) hash = hash * Base + p[k] + 1;
        return hash;
    }
    uint64_t Roll(const uint8_t* p) {
        hash = (hash - (uint64_t)(p[-1] + 1) * power) * Base + p[MinSeed - 1] + 1;
        return hash;
    }
    size_t Slot(uint64_t h) const { return (size_t)((h * 0x9E3779B97F4A7C15ull) >> shift); }
    void Set(uint64_t h) { bits[Slot(h) / 64] |= (uint64_t)1 << (Slot(h) % 64); }
    bool Has(uint64_t h) const { return bits[Slot(h) / 64] >> (Slot(h) % 64) & 1; }
};

std::vector<CopySpan> FindSeeds(Bytes old, Bytes fresh) {
    std::vector<CopySpan> seeds;
    if (old.n == 0) return seeds;
    std::vector<int32_t> sa(old.n);
    if (divsufsort(old.p, sa.data(), (saidx_t)old.n) != 0) return seeds;
    WindowFilter filter(old);
    int64_t d = 0;            // the in-place alignment until a seed says otherwise
    size_t hashed = SIZE_MAX; // the position whose window filter.hash holds
    for (size_t pos = 0; pos + MinSeed <= fresh.n;) {
        bool next = hashed != SIZE_MAX && hashed + 1 == pos;
        uint64_t h = next ? filter.Roll(fresh.p + pos) : filter.First(fresh.p + pos);
        hashed = pos;
        if (!filter.Has(h)) {
            pos++;
            continue;
        }
        Match m = LongestMatch(old, sa.data(), fresh.p + pos, fresh.n - pos);
        if (m.length < MinSeed) {
            pos++;
            continue;
        }
        int64_t offset = (int64_t)m.from - (int64_t)pos;
        if (offset != d && Aligned(old, fresh, pos, m.length, d) + Margin < m.length) {
            seeds.push_back({(uint32_t)pos, m.from, m.length});
            d = offset;
        }
        pos += m.length;
    }
    return seeds;
}

// Best score of extending a span under offset d over up to limit bytes,
// stepping from fresh position at by step (+1 forwards, -1 backwards: the
// bytes before at). best[t] receives the best score over the first t bytes
// and bestAt[t] where it was reached.
void ExtensionScores(Bytes old, Bytes fresh, int64_t at, int step, int64_t d, size_t limit,
                     std::vector<int64_t>* best, std::vector<uint32_t>* bestAt) {
    best->assign(1, 0);
    bestAt->assign(1, 0);
    int64_t score = 0;
    for (size_t t = 1; t <= limit; t++) {
        int64_t i = step > 0 ? at + (int64_t)t - 1 : at - (int64_t)t;
        int64_t o = i + d;
        if (o < 0 || o >= (int64_t)old.n) break;
        score += old.p[o] == fresh.p[i] ? 1 : -1;
        bool better = score > best->back();
        best->push_back(better ? score : best->back());
        bestAt->push_back(better ? (uint32_t)t : bestAt->back());
        if (score < best->back() - GiveUp) break;
    }
}

int64_t Offset(const CopySpan& s) { return (int64_t)s.from - (int64_t)s.to; }

// Grows left forwards and right backwards into the gap between them (either
// may be missing), as far as together scores best; right, grown, is added.
void FillGap(Bytes old, Bytes fresh, std::vector<CopySpan>* spans, const CopySpan* right) {
    CopySpan* left = spans->empty() ? nullptr : &spans->back();
    size_t start = left ? left->to + left->length : 0;
    size_t end = right ? right->to : fresh.n;
    if (left && right && Offset(*left) == Offset(*right)) {
        left->length = right->to + right->length - left->to;
        return;
    }
    size_t gap = end - start;
    std::vector<int64_t> fBest, bBest;
    std::vector<uint32_t> fAt, bAt;
    // A missing side extends over nothing.
    ExtensionScores(old, fresh, (int64_t)start, 1, left ? Offset(*left) : 0, left ? gap : 0, &fBest,
                    &fAt);
    ExtensionScores(old, fresh, (int64_t)end, -1, right ? Offset(*right) : 0, right ? gap : 0,
                    &bBest, &bAt);
    // The forward extension may take t bytes and the backward u, t + u <= gap.
    int64_t top = -1;
    uint32_t t = 0, u = 0;
    for (size_t k = 0; k < bBest.size(); k++) {
        size_t room = std::min(gap - k, fBest.size() - 1);
        int64_t total = bBest[k] + fBest[room];
        if (total <= top) continue;
        top = total;
        t = fAt[room];
        u = bAt[k];
    }
    if (left) left->length += t;
    if (right) spans->push_back({right->to - u, right->from - u, right->length + u});
}

} // namespace

std::vector<CopySpan> MatchSpans(const std::string& original, const std::string& modified) {
    Bytes old = {(const uint8_t*)original.data(), original.size()};
    Bytes fresh = {(const uint8_t*)modified.data(), modified.size()};
    std::vector<CopySpan> seeds = FindSeeds(old, fresh);
    // The file starts under the in-place alignment: a header that stayed
    // where it was is covered without a seed of its own.
    if (!original.empty() && !modified.empty() && (seeds.empty() || seeds[0].to > 0))
        seeds.insert(seeds.begin(), CopySpan{0, 0, 0});
    std::vector<CopySpan> spans;
    for (const CopySpan& seed : seeds) FillGap(old, fresh, &spans, &seed);
    FillGap(old, fresh, &spans, nullptr);
    std::vector<CopySpan> kept;
    for (const CopySpan& s : spans)
        if (s.length > 0) kept.push_back(s);
    return kept;
}

CompactProgram MakeCompactProgram(const std::string& original, const std::string& modified) {
    return OrderInPlace(original, modified, MatchSpans(original, modified));
}
