// Making one patch from several (before, after) pairs of builds.
//
// 1. The changes of every pair are gathered into fixes (multi_diff_sites):
//    one fix, one op, at as many places in each build as it stands there.
// 2. A fix's op covers its changes at all its places. Where the places'
//    bytes differ, its pattern holds "?"; where a byte must stay each
//    place's own, its data holds "?" (keep). Context is added on both sides
//    until the pattern occurs, from the op's offset, at the fix's places in
//    every build and nowhere else, as the file stands when the op runs
//    (the ops before it done). An op with one place in every build replaces
//    the first occurrence, one with more replaces them all.
// 3. Where the pattern occurs is never found by a scan per fix: a few
//    4-byte grams near each fix, fixed in every build, are looked for in
//    one pass over each build for all fixes at once (multi_diff_index),
//    and the occurrences of the fix's rarest gram are the only places its
//    growing pattern is compared at. Grams the ops' writes make are added
//    as they are written.
// 4. A wildcard search reads 1024-byte windows that start at the offset
//    and follow each other without overlap until a replacement is made;
//    the next then starts after the data written, and an occurrence across
//    two windows is never seen. The offset is chosen so that every
//    occurrence is seen.
// 5. The real engine then runs the ops on every build in memory, and each
//    result must be the pair's after byte for byte (multi_diff_check).
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "tool/multi_diff.h"
#include "tool/multi_diff_index.h"
#include "tool/multi_diff_sites.h"

namespace {

enum {
    AnchorReach = 48, // how far from a fix its grams are taken
    AnchorsPerFix = 2,
    HitCap = 4096, // a gram found more often in a build tells no places apart
};
const int Wild = -1; // a pattern byte that matches any byte
const int Keep = -2; // a data byte that stays the file's own

std::string Number(int64_t n) { return std::to_string(n); }

// The op being made for a fix, as context grows.
struct Draft {
    int64_t left = 0, right = 0;    // context bytes before from and after to
    std::vector<int> pattern, data; // byte values, Wild, Keep
    bool masked = false, wildcard = false;
    bool plainOnly = false;        // an op that may hold no "?" at all
    std::vector<int64_t> deferred; // 3F bytes kept here, for a plain op after it
};

// A gram near a fix, the same at all its places: relative position, bytes.
struct Anchor {
    int64_t at;
    uint32_t gram;
};

struct Maker {
    const std::vector<BuildPair>& pairs;
    std::vector<std::string> now; // each build as the ops so far left it
    std::vector<std::string>* errors;
    GramIndex index;
    std::vector<std::vector<Anchor>> anchors; // per fix
};

std::string Places(const Maker& m, const Fix& fix, int64_t j) {
    std::string text;
    for (size_t k = 0; k < fix.places.size(); k++)
        text += (k ? ", " : "") + m.pairs[fix.places[k].pair].name + " at " +
                Number(fix.places[k].base + j);
    return text;
}

uint8_t NowAt(const Maker& m, const FixPlace& p, int64_t j) {
    return (uint8_t)m.now[p.pair][(size_t)(p.base + j)];
}

// Fills the draft's pattern and data from the builds; false (with the error
// said once) when a byte cannot be written for every place.
bool FillDraft(Maker* m, const Fix& fix, Draft* d, bool* reported) {
    int64_t start = fix.from - d->left, end = fix.to + d->right;
    d->pattern.clear();
    d->data.clear();
    std::vector<bool> unchangedAt;
    const FixPlace& first = fix.places[0];
    for (int64_t j = start; j < end; j++) {
        bool same = true, unchanged = true, sameNew = true;
        uint8_t was = NowAt(*m, first, j);
        uint8_t wanted = (uint8_t)m->pairs[first.pair].after[(size_t)(first.base + j)];
        for (const FixPlace& p : fix.places) {
            uint8_t c = NowAt(*m, p, j);
            uint8_t t = (uint8_t)m->pairs[p.pair].after[(size_t)(p.base + j)];
            same = same && c == was;
            unchanged = unchanged && c == t;
            sameNew = sameNew && t == wanted;
        }
        d->pattern.push_back(same ? (int)was : Wild);
        if (j >= fix.to) continue;
        unchangedAt.push_back(unchanged);
        if (unchanged)
            d->data.push_back(same ? (int)was : Keep);
        else if (sameNew)
            d->data.push_back(wanted);
        else {
            if (!*reported)
                m->errors->push_back(
                    "the new bytes differ between the builds where their old bytes differ too, "
                    "so no one data can write them (" +
                    Places(*m, fix, j) +
                    "); make the fix the same in every build there, or patch the builds apart");
            *reported = true;
            return false;
        }
    }
    d->masked = false;
    for (int v : d->pattern) d->masked = d->masked || v == Wild;
    for (int v : d->data) d->masked = d->masked || v == Keep;
    // A masked op keeps what it need not change: its count of bytes written
    // is then the fix's own.
    for (size_t k = 0; d->masked && k < d->data.size(); k++)
        if (unchangedAt[k]) d->data[k] = Keep;
    // A masked op reads "?" in its pattern as any byte and in its data as a
    // kept byte; with a "?" in the pattern, "*" is a run of any bytes.
    d->wildcard = false;
    for (int& v : d->pattern)
        if (d->masked && (v == Wild || v == '?')) {
            v = Wild;
            d->wildcard = true;
        }
    for (int& v : d->pattern)
        if (d->wildcard && v == '*') v = Wild;
    // Nor can a masked op write a "?" (3F): it keeps the byte, unless every
    // place holds one there, and a plain op after it writes the 3F.
    d->deferred.clear();
    for (size_t k = 0; d->masked && k < d->data.size(); k++) {
        if (d->data[k] != '?') continue;
        bool kept = true;
        for (const FixPlace& p : fix.places) kept = kept && NowAt(*m, p, start + (int64_t)k) == '?';
        if (kept) continue;
        if (d->plainOnly) {
            if (!*reported)
                m->errors->push_back("the byte 3F (\"?\") must be written (" +
                                     Places(*m, fix, start + (int64_t)k) +
                                     "), where the builds differ around it: a plain op cannot "
                                     "find the place and a masked one takes 3F for a kept byte");
            *reported = true;
            return false;
        }
        d->data[k] = Keep;
        d->deferred.push_back(start + (int64_t)k);
    }
    return true;
}

bool MatchesAt(const std::string& text, int64_t at, const std::vector<int>& pattern) {
    if (at < 0 || at + (int64_t)pattern.size() > (int64_t)text.size()) return false;
    for (size_t k = 0; k < pattern.size(); k++)
        if (pattern[k] != Wild && (uint8_t)text[(size_t)at + k] != pattern[k]) return false;
    return true;
}

// Whether relative position j lies in every build at every place (and, for
// a plain op, holds the same byte at each).
bool InAll(const Maker& m, const Fix& fix, int64_t j, bool same) {
    const FixPlace& first = fix.places[0];
    for (const FixPlace& p : fix.places) {
        int64_t at = p.base + j;
        if (at < 0 || at >= (int64_t)m.now[p.pair].size()) return false;
        if (same && NowAt(m, p, j) != NowAt(m, first, j)) return false;
    }
    return true;
}

// The grams near a fix that are the same at all its places and not made of
// one byte repeated (zeros, fill): the rarest in the sketch, then the
// nearest.
std::vector<Anchor> AnchorsOf(const Maker& m, const GramSketch& sketch, const Fix& fix) {
    std::vector<Anchor> found;
    int64_t middle = (fix.from + fix.to) / 2;
    std::vector<int64_t> order;
    for (int64_t j = fix.from - AnchorReach; j < fix.to + AnchorReach; j++) order.push_back(j);
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
        return std::llabs(a - middle) < std::llabs(b - middle);
    });
    for (int64_t j : order) {
        if (!InAll(m, fix, j, true) || !InAll(m, fix, j + GramLength - 1, true)) continue;
        const FixPlace& p = fix.places[0];
        uint32_t gram = GramAt(m.now[p.pair], p.base + j);
        bool repeated = (gram & 0xFF) * 0x01010101u == gram;
        bool same = !repeated;
        for (int64_t k = j + 1; same && k < j + GramLength; k++) same = InAll(m, fix, k, true);
        if (!same) continue;
        found.push_back({j, gram});
        if (found.size() == AnchorsPerFix * 4) break;
    }
    // The least common in the samples first, the nearest among equals.
    // Rare: seen in the samples no more often than the fix's own places
    // could explain, with a few more beside them.
    size_t own = 0;
    for (const FixPlace& p : fix.places) own += p.pair == 0;
    auto rare = [&](const Anchor& a) { return SketchCount(sketch, a.gram) <= 2 + 2 * own; };
    std::stable_sort(found.begin(), found.end(), [&](const Anchor& a, const Anchor& b) {
        return SketchCount(sketch, a.gram) < SketchCount(sketch, b.gram);
    });
    // A common gram is taken only when no rare one is near: each of its
    // many occurrences costs the pass time.
    size_t keep = 0;
    while (keep < found.size() && keep < AnchorsPerFix && (keep == 0 || rare(found[keep]))) keep++;
    // So is the gram within the changed bytes nearest their middle, when it
    // is not common: a pattern from it starts with the change alone.
    for (size_t k = keep; k < found.size(); k++) {
        bool inside = found[k].at >= fix.from && found[k].at + GramLength <= fix.to;
        if (!inside || SketchCount(sketch, found[k].gram) > 16 + 4 * own) continue;
        std::swap(found[keep++], found[k]);
        break;
    }
    found.resize(keep);
    return found;
}

// Where the op's pattern is compared: per build, the positions of relative
// position ref (a gram's, or the first pattern's start when no gram serves).
struct Candidates {
    int64_t ref = 0;
    bool scanned = false; // no gram served: taken by a scan of each build
    std::vector<std::vector<int64_t>> at;
};

// The candidates from the fix's rarest gram still in place at all its
// places; one within the changed bytes goes first when it is nearly as rare
// (the pattern then starts from those alone, as short as it can be). False
// when none serves.
bool FromAnchors(Maker* m, size_t f, const Fix& fix, Candidates* c) {
    size_t n = m->pairs.size(), best = 0, fewest = SIZE_MAX;
    int32_t bestId = -1;
    bool bestInside = false;
    for (size_t a = 0; a < m->anchors[f].size(); a++) {
        const Anchor& anchor = m->anchors[f][a];
        bool inside = anchor.at >= fix.from && anchor.at + GramLength <= fix.to;
        int32_t id = m->index.Find(anchor.gram);
        bool usable = id >= 0;
        for (const FixPlace& p : fix.places)
            usable = usable && GramAt(m->now[p.pair], p.base + anchor.at) == anchor.gram;
        size_t total = 0;
        for (size_t i = 0; usable && i < n; i++) {
            size_t k = (size_t)id * n + i;
            usable = !m->index.overflowed[k];
            total += m->index.hits[k].size();
        }
        size_t rare = fix.places.size() * 4 + 16; // few enough to go first
        bool better = bestId < 0 || (inside && !bestInside && total <= rare) ||
                      (inside == bestInside && total < fewest) ||
                      (!inside && bestInside && fewest > rare && total < fewest);
        if (usable && better) {
            bestInside = inside;
            fewest = total;
            best = a;
            bestId = id;
        }
    }
    if (bestId < 0) return false;
    const Anchor& anchor = m->anchors[f][best];
    c->ref = anchor.at;
    c->at.assign(n, std::vector<int64_t>());
    for (size_t i = 0; i < n; i++) {
        std::vector<int64_t>& list = c->at[i];
        for (int64_t q : m->index.hits[(size_t)bestId * n + i])
            if (GramAt(m->now[i], q) == anchor.gram) list.push_back(q);
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return true;
}

// Every position where the pattern stands in each build, by a scan: for a
// fix with no gram to go by.
void ByScan(const Maker& m, const std::vector<int>& pattern, int64_t start, Candidates* c) {
    size_t probe = 0;
    while (probe < pattern.size() && pattern[probe] == Wild) probe++;
    c->ref = start;
    c->scanned = true;
    c->at.assign(m.pairs.size(), std::vector<int64_t>());
    for (size_t i = 0; i < m.pairs.size(); i++) {
        const std::string& text = m.now[i];
        int64_t last = (int64_t)text.size() - (int64_t)pattern.size();
        for (int64_t k = 0; k <= last;) {
            const void* hit =
                memchr(text.data() + k + probe, pattern[probe], (size_t)(last - k + 1));
            if (!hit) break;
            k = (const char*)hit - text.data() - (int64_t)probe;
            if (MatchesAt(text, k, pattern)) c->at[i].push_back(k);
            k++;
        }
    }
}

// Whether the engine's windows see every occurrence, from offset o: each
// must lie wholly inside one window, and not overlap the one replaced before
// it in that window (the blank hides it).
bool WindowsSeeAll(const std::vector<int64_t>& occ, int64_t o, int64_t length, int64_t data,
                   int64_t size, bool firstOnly, bool wildcard) {
    for (size_t k = 1; k < occ.size(); k++)
        if (occ[k] < occ[k - 1] + length) return false;
    if (!wildcard) return true;
    int64_t w = o;
    for (size_t k = 0; k < occ.size();) {
        int64_t end = std::min(w + WildcardWindow, size);
        if (occ[k] < w || end <= w) return false;
        if (occ[k] >= end) {
            w += (occ[k] - w) / WildcardWindow * WildcardWindow;
            continue;
        }
        if (occ[k] + length > end) return false;
        int64_t last = occ[k];
        for (k++; k < occ.size() && occ[k] + length <= end; k++) last = occ[k];
        if (firstOnly) return k == 1 && occ.size() == 1;
        w = last + data;
    }
    return true;
}

PatchText TextOfBytes(const std::vector<int>& bytes, int wildByte) {
    std::string s;
    for (int v : bytes) s += (char)(v < 0 ? wildByte : v);
    PatchText t;
    SetText(&t, s.data(), s.size());
    return t;
}

// Grows the fix's context until its pattern occurs, from the offset, at the
// fix's places in every build and nowhere else; false with an error when
// 255 bytes do not make it so.
bool MakeFixOp(Maker* m, size_t f, const Fix& fix, bool plainOnly, MultiOp* out,
               std::vector<int64_t>* deferred) {
    size_t n = m->pairs.size();
    std::vector<std::vector<int64_t>> places(n);
    for (const FixPlace& p : fix.places) places[p.pair].push_back(p.base);
    bool firstOnly = true;
    for (size_t i = 0; i < n; i++) firstOnly = firstOnly && places[i].size() == 1;
    Candidates c;
    bool anchored = !plainOnly && FromAnchors(m, f, fix, &c);
    Draft d;
    d.plainOnly = plainOnly;
    if (anchored) {
        d.left = std::max<int64_t>(0, fix.from - c.ref);
        d.right = std::max<int64_t>(0, c.ref + GramLength - fix.to);
    }
    bool reported = false;
    for (int step = 0;; step++) {
        if (!FillDraft(m, fix, &d, &reported)) return false;
        int64_t start = fix.from - d.left, length = (int64_t)d.pattern.size();
        bool fixed = false;
        for (int v : d.pattern) fixed = fixed || v != Wild;
        if (!anchored && !c.scanned && fixed) ByScan(*m, d.pattern, start, &c);
        if (c.scanned || anchored) {
            // The candidates where the pattern still stands: they only
            // become fewer as it grows.
            bool unique = true;
            int64_t lowest = INT64_MAX;
            for (size_t i = 0; i < n; i++) lowest = std::min(lowest, places[i][0] + start);
            std::vector<std::vector<int64_t>> occ(n);
            for (size_t i = 0; i < n; i++) {
                std::vector<int64_t>& list = c.at[i];
                size_t kept = 0;
                for (int64_t q : list)
                    if (MatchesAt(m->now[i], q - (c.ref - start), d.pattern)) list[kept++] = q;
                list.resize(kept);
                for (int64_t q : list)
                    if (q - (c.ref - start) >= lowest) occ[i].push_back(q - (c.ref - start));
                std::vector<int64_t> wanted;
                for (int64_t base : places[i]) wanted.push_back(base + start);
                unique = unique && occ[i] == wanted;
            }
            int64_t offset = -1;
            for (int64_t o = lowest; unique && o >= 0 && o > lowest - WildcardWindow; o--) {
                bool seen = true;
                int64_t data = (int64_t)d.data.size();
                for (size_t i = 0; seen && i < n; i++) {
                    std::vector<int64_t> from;
                    for (int64_t p : c.at[i])
                        if (p - (c.ref - start) >= o) from.push_back(p - (c.ref - start));
                    seen = from == occ[i] &&
                           WindowsSeeAll(from, o, length, data, (int64_t)m->now[i].size(),
                                         firstOnly, d.wildcard);
                }
                if (seen) {
                    offset = o;
                    break;
                }
                if (!d.wildcard) break;
            }
            if (offset >= 0) {
                PatchOp op = {};
                op.kind = d.masked ? (firstOnly ? OpMaskReplaceFirst : OpMaskReplaceAll)
                                   : (firstOnly ? OpReplaceFirst : OpReplaceAll);
                op.offset = (int32_t)offset;
                op.pattern = TextOfBytes(d.pattern, '?');
                op.data = TextOfBytes(d.data, '?');
                out->op = op;
                out->sites = occ;
                out->at.clear();
                for (size_t i = 0; i < n; i++) out->at.push_back(occ[i][0]);
                *deferred = d.deferred;
                return true;
            }
        }
        bool canRight = length < MaxTextLength && InAll(*m, fix, fix.to + d.right, plainOnly);
        bool canLeft = length < MaxTextLength && InAll(*m, fix, fix.from - d.left - 1, plainOnly);
        if (!canLeft && !canRight) break;
        if (canRight && (step % 2 == 0 || !canLeft))
            d.right++;
        else
            d.left++;
    }
    m->errors->push_back("no pattern of at most 255 bytes around the fix (" +
                         Places(*m, fix, fix.from) +
                         ") occurs at its places alone, from one offset in every build, with "
                         "each occurrence inside one 1024-byte window of the wildcard search; "
                         "give more context, or make a patch of its own for the builds");
    return false;
}

// What the op leaves: its data written at each occurrence, kept bytes
// left; the grams the writes make join the index.
void Apply(Maker* m, const MultiOp& op) {
    bool masked = op.op.kind == OpMaskReplaceFirst || op.op.kind == OpMaskReplaceAll;
    const uint8_t* data = (const uint8_t*)op.op.data.bytes;
    int64_t length = op.op.data.length;
    for (size_t i = 0; i < op.sites.size(); i++) {
        std::string& text = m->now[i];
        for (int64_t at : op.sites[i]) {
            for (int64_t k = 0; k < length; k++)
                if (!masked || data[k] != '?') text[(size_t)(at + k)] = (char)data[k];
            int64_t from = std::max<int64_t>(0, at - GramLength + 1);
            int64_t to = std::min<int64_t>(at + length, (int64_t)text.size() - GramLength + 1);
            for (int64_t p = from; p < to; p++) AddGramHit(&m->index, i, GramAt(text, p), p);
        }
    }
}

// The fix's places told apart by the nearest byte around them where they
// differ such that each group still has places in every build: two fixes
// that change the same bytes in different code. False when no byte within
// reach does.
bool SplitByContext(const Maker& m, const Fix& fix, std::vector<Fix>* parts) {
    size_t n = m.pairs.size();
    for (int64_t d = 0; d < AnchorReach; d++)
        for (int64_t j : {fix.to + d, fix.from - 1 - d}) {
            if (!InAll(m, fix, j, false)) continue;
            std::vector<Fix> groups;
            std::vector<int> value;
            for (const FixPlace& p : fix.places) {
                int b = NowAt(m, p, j);
                size_t g = (size_t)(std::find(value.begin(), value.end(), b) - value.begin());
                if (g == value.size()) {
                    value.push_back(b);
                    Fix part;
                    part.from = fix.from;
                    part.to = fix.to;
                    groups.push_back(part);
                }
                groups[g].places.push_back(p);
            }
            bool everywhere = groups.size() > 1;
            for (const Fix& g : groups) {
                std::vector<bool> has(n, false);
                for (const FixPlace& p : g.places) has[p.pair] = true;
                everywhere = everywhere && std::find(has.begin(), has.end(), false) == has.end();
            }
            if (!everywhere) continue;
            *parts = groups;
            return true;
        }
    return false;
}

// The ops of one fix: its op, and the plain ops after it that write the 3F
// bytes it had to keep. A fix whose places no one pattern tells from the
// rest of the builds is split by the bytes around its places, when that
// leaves each part in every build, and each part gets ops of its own.
void MakeOpsFor(Maker* m, size_t f, const Fix& fix, MultiDiff* out, int depth) {
    size_t said = m->errors->size();
    MultiOp op;
    std::vector<int64_t> deferred;
    if (!MakeFixOp(m, f, fix, false, &op, &deferred)) {
        std::vector<Fix> parts;
        if (depth >= 8 || !SplitByContext(*m, fix, &parts)) return;
        m->errors->resize(said);
        for (const Fix& part : parts) MakeOpsFor(m, f, part, out, depth + 1);
        return;
    }
    Apply(m, op);
    out->ops.push_back(op);
    for (int64_t j : deferred) {
        Fix one = fix;
        one.from = j;
        one.to = j + 1;
        std::vector<int64_t> none;
        if (!MakeFixOp(m, f, one, true, &op, &none)) break;
        Apply(m, op);
        out->ops.push_back(op);
    }
}

} // namespace

bool MakeMultiDiffOps(const std::vector<BuildPair>& pairs, MultiDiff* out) {
    std::vector<std::string>* errors = &out->errors;
    if (pairs.empty()) {
        errors->push_back("no pairs given");
        return false;
    }
    for (const BuildPair& p : pairs)
        if (p.before.size() != p.after.size())
            errors->push_back(p.name + ": the old file has " + Number((int64_t)p.before.size()) +
                              " bytes and the new one " + Number((int64_t)p.after.size()) +
                              "; a patch for several builds changes bytes in place, so each "
                              "pair must keep its size. A program rebuilt rather than patched "
                              "gets a patch of its own: selfpatch diff OLD NEW");
    if (!errors->empty()) return false;
    std::vector<Fix> fixes;
    if (!FindFixes(pairs, &fixes, errors)) return false;
    Maker m = {pairs, {}, errors, GramIndex(), {}};
    for (const BuildPair& p : pairs) m.now.push_back(p.before);
    std::vector<uint32_t> grams;
    GramSketch sketch;
    SketchGrams(pairs[0].before, &sketch);
    for (const Fix& fix : fixes) {
        m.anchors.push_back(AnchorsOf(m, sketch, fix));
        for (const Anchor& a : m.anchors.back()) grams.push_back(a.gram);
    }
    std::vector<const std::string*> texts;
    for (const std::string& t : m.now) texts.push_back(&t);
    BuildGramIndex(grams, texts, HitCap, &m.index);
    for (size_t f = 0; f < fixes.size(); f++) MakeOpsFor(&m, f, fixes[f], out, 0);
    return errors->empty();
}
