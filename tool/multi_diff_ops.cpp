// Making one patch from several (before, after) pairs of builds.
//
// 1. The changed bytes of each pair form runs; runs a few bytes apart join,
//    and long ones are cut so that an op's data stays within 255 bytes.
// 2. Each run of the first pair is a site. Its place in each other build is
//    the shift that puts it on a change of that pair and best agrees with
//    it: the same bytes around it, and the same bytes changed.
// 3. A site's op covers the changes of every build at that site. Where the
//    builds' bytes differ, its pattern holds "?"; where a byte must stay
//    each build's own, its data holds "?" (keep). Context is added on both
//    sides until the pattern occurs once from the op's offset in every
//    build, as the file stands when the op runs (the ops before it done).
//    The offset puts every occurrence wholly inside one 1024-byte window of
//    a wildcard search: those windows start at the offset and follow each
//    other without overlap until a replacement is made, and an occurrence
//    across two of them is never seen.
// 4. The real engine then runs the ops on every build in memory, and each
//    result must be the pair's after byte for byte.
#include "tool/multi_diff.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

enum {
    JoinGap = 8,       // changed runs this close become one site
    LongestSite = 128, // a longer run is cut into sites of this length
    AlignContext = 32, // bytes either side that vote on a site's place
};
const int Wild = -1; // a pattern byte that matches any byte
const int Keep = -2; // a data byte that stays the file's own

struct Run {
    int64_t start, end;
    bool piece; // a part of a run cut for length: its neighbours take the rest
};

std::string Number(int64_t n) { return std::to_string(n); }

// The changed runs of a pair, joined when close and cut when long.
std::vector<Run> ChangedRuns(const BuildPair& p) {
    std::vector<Run> runs;
    const std::string &a = p.before, &b = p.after;
    for (int64_t i = 0; i < (int64_t)a.size();) {
        if (a[(size_t)i] == b[(size_t)i]) {
            i++;
            continue;
        }
        int64_t j = i;
        while (j < (int64_t)a.size() && a[(size_t)j] != b[(size_t)j]) j++;
        if (!runs.empty() && i - runs.back().end < JoinGap)
            runs.back().end = j;
        else
            runs.push_back({i, j, false});
        i = j;
    }
    std::vector<Run> cut;
    for (const Run& r : runs)
        for (int64_t s = r.start; s < r.end; s += LongestSite)
            cut.push_back({s, std::min(r.end, s + LongestSite), r.end - r.start > LongestSite});
    return cut;
}

bool Changed(const BuildPair& p, int64_t i) {
    return i >= 0 && i < (int64_t)p.before.size() && p.before[(size_t)i] != p.after[(size_t)i];
}

// How well the site [s, e) of pair 0 agrees with pair q shifted by d: one
// point per context byte that is the same, two per byte whose being changed
// or not is the same.
int64_t Agreement(const BuildPair& a, const BuildPair& q, int64_t s, int64_t e, int64_t d) {
    int64_t score = 0, na = (int64_t)a.before.size(), nq = (int64_t)q.before.size();
    for (int64_t i = s - AlignContext; i < e + AlignContext; i++) {
        if (i < 0 || i >= na || i + d < 0 || i + d >= nq) continue;
        if (a.before[(size_t)i] == q.before[(size_t)(i + d)]) score++;
        if (i >= s && i < e && Changed(a, i) == Changed(q, i + d)) score += 2;
    }
    return score;
}

// The shift that places site [s, e) of pair 0 in pair q: it must put the
// site on a change of q. -1 score when none does.
int64_t BestShift(const BuildPair& a, const BuildPair& q, const std::vector<Run>& runs, int64_t s,
                  int64_t e, int64_t previous, int64_t* bestScore) {
    int64_t best = 0;
    *bestScore = -1;
    for (const Run& r : runs) {
        for (int64_t d = r.start - e + 1; d <= r.end - 1 - s; d++) {
            int64_t score = Agreement(a, q, s, e, d);
            bool better =
                score > *bestScore ||
                (score == *bestScore && std::llabs(d - previous) < std::llabs(best - previous));
            if (better) {
                *bestScore = score;
                best = d;
            }
        }
    }
    return best;
}

// A site: where it lies in each build (the position of its relative 0) and
// the span of changes it covers, relative to that position.
struct Site {
    std::vector<int64_t> base;
    int64_t from, to;
    bool piece; // its span stays as cut
};

// The op being made for a site, as context grows.
struct Draft {
    int64_t left = 0, right = 0;    // context bytes before from and after to
    std::vector<int> pattern, data; // byte values, Wild, Keep
    bool masked = false, wildcard = false;
    bool plainOnly = false;        // an op that may hold no "?" at all
    std::vector<int64_t> deferred; // 3F bytes kept here, for a plain op after it
};

struct Maker {
    const std::vector<BuildPair>& pairs;
    std::vector<std::string> now; // each build as the ops so far left it
    std::vector<std::string>* errors;
};

std::string Offsets(const Maker& m, const Site& site, int64_t j) {
    std::string text;
    for (size_t i = 0; i < m.pairs.size(); i++)
        text += (i ? ", " : "") + m.pairs[i].name + " at " + Number(site.base[i] + j);
    return text;
}

// Fills the draft's pattern and data from the builds; false (with the error
// said once) when a byte cannot be written for every build.
bool FillDraft(Maker* m, const Site& site, Draft* d, bool* reported) {
    size_t n = m->pairs.size();
    int64_t start = site.from - d->left, end = site.to + d->right;
    d->pattern.clear();
    d->data.clear();
    std::vector<bool> unchangedAt;
    for (int64_t j = start; j < end; j++) {
        bool same = true, unchanged = true, sameNew = true;
        uint8_t first = (uint8_t)m->now[0][(size_t)(site.base[0] + j)];
        uint8_t firstNew = (uint8_t)m->pairs[0].after[(size_t)(site.base[0] + j)];
        for (size_t i = 0; i < n; i++) {
            uint8_t c = (uint8_t)m->now[i][(size_t)(site.base[i] + j)];
            uint8_t t = (uint8_t)m->pairs[i].after[(size_t)(site.base[i] + j)];
            same = same && c == first;
            unchanged = unchanged && c == t;
            sameNew = sameNew && t == firstNew;
        }
        d->pattern.push_back(same ? (int)first : Wild);
        if (j >= site.to) continue;
        unchangedAt.push_back(unchanged);
        if (unchanged)
            d->data.push_back(same ? (int)first : Keep);
        else if (sameNew)
            d->data.push_back(firstNew);
        else {
            if (!*reported)
                m->errors->push_back(
                    "the new bytes differ between the builds where their old bytes differ too, "
                    "so no one data can write them (" +
                    Offsets(*m, site, j) +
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
    // build holds one there, and a plain op after it writes the 3F.
    d->deferred.clear();
    for (size_t k = 0; d->masked && k < d->data.size(); k++) {
        if (d->data[k] != '?') continue;
        bool kept = true;
        for (size_t i = 0; i < n; i++)
            kept = kept && m->now[i][(size_t)(site.base[i] + start + (int64_t)k)] == '?';
        if (kept) continue;
        if (d->plainOnly) {
            if (!*reported)
                m->errors->push_back("the byte 3F (\"?\") must be written (" +
                                     Offsets(*m, site, start + (int64_t)k) +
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

// Occurrences of pattern in text at or after from, up to two.
int CountFrom(const std::string& text, int64_t from, const std::vector<int>& pattern) {
    size_t probe = 0;
    while (probe < pattern.size() && pattern[probe] == Wild) probe++;
    int count = 0;
    int64_t last = (int64_t)text.size() - (int64_t)pattern.size();
    if (probe == pattern.size()) return last - from >= 1 ? 2 : last >= from ? 1 : 0;
    const char* base = text.data();
    for (int64_t k = std::max<int64_t>(from, 0); k <= last && count < 2;) {
        const void* hit = memchr(base + k + probe, pattern[probe], (size_t)(last - k + 1));
        if (!hit) break;
        k = (const char*)hit - base - (int64_t)probe;
        if (MatchesAt(text, k, pattern)) count++;
        k++;
    }
    return count;
}

// The op's offset: at or before each build's occurrence, and for a
// wildcard search such that each lies inside one window. -1 when none does.
int64_t ChooseOffset(const std::vector<int64_t>& at, int64_t length, bool wildcard) {
    int64_t lowest = *std::min_element(at.begin(), at.end());
    if (!wildcard) return lowest;
    for (int64_t o = lowest; o >= 0 && o > lowest - WildcardWindow; o--) {
        bool fits = true;
        for (int64_t p : at) fits = fits && (p - o) % WildcardWindow + length <= WildcardWindow;
        if (fits) return o;
    }
    return -1;
}

// Whether relative position j lies in every build (and, for a plain op,
// holds the same byte in each).
bool InAll(const Maker& m, const Site& site, int64_t j, bool same) {
    for (size_t i = 0; i < m.pairs.size(); i++) {
        int64_t p = site.base[i] + j;
        if (p < 0 || p >= (int64_t)m.now[i].size()) return false;
        if (same && m.now[i][(size_t)p] != m.now[0][(size_t)(site.base[0] + j)]) return false;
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

// Grows the site's context until its pattern is unique from the offset in
// every build; false with an error when 255 bytes do not make it so.
bool MakeSiteOp(Maker* m, const Site& site, bool plainOnly, MultiOp* out,
                std::vector<int64_t>* deferred) {
    Draft d;
    d.plainOnly = plainOnly;
    bool reported = false;
    std::vector<int64_t> at(m->pairs.size());
    for (int step = 0;; step++) {
        if (!FillDraft(m, site, &d, &reported)) return false;
        int64_t length = (int64_t)d.pattern.size();
        for (size_t i = 0; i < at.size(); i++) at[i] = site.base[i] + site.from - d.left;
        int64_t offset = ChooseOffset(at, length, d.wildcard);
        bool unique = offset >= 0;
        for (size_t i = 0; unique && i < at.size(); i++)
            unique = CountFrom(m->now[i], offset, d.pattern) == 1;
        if (unique) {
            PatchOp op = {};
            op.kind = d.masked ? OpMaskReplaceFirst : OpReplaceFirst;
            op.offset = (int32_t)offset;
            op.pattern = TextOfBytes(d.pattern, '?');
            op.data = TextOfBytes(d.data, '?');
            out->op = op;
            out->at = at;
            *deferred = d.deferred;
            return true;
        }
        bool canRight = length < MaxTextLength && InAll(*m, site, site.to + d.right, plainOnly);
        bool canLeft = length < MaxTextLength && InAll(*m, site, site.from - d.left - 1, plainOnly);
        if (!canLeft && !canRight) break;
        if (canRight && (step % 2 == 0 || !canLeft))
            d.right++;
        else
            d.left++;
    }
    m->errors->push_back("no pattern of at most 255 bytes around the change (" +
                         Offsets(*m, site, site.from) +
                         ") occurs once from one offset in every build, with each occurrence "
                         "inside one 1024-byte window of the wildcard search");
    return false;
}

// The sites of the first pair, placed in every build; false with errors
// when a change of one pair matches none of another.
bool FindSites(const std::vector<BuildPair>& pairs, std::vector<Site>* sites,
               std::vector<std::string>* errors) {
    std::vector<std::vector<Run>> runs;
    for (const BuildPair& p : pairs) runs.push_back(ChangedRuns(p));
    if (runs[0].empty()) {
        errors->push_back(pairs[0].name + " changes nothing; every pair must show the fix");
        return false;
    }
    std::vector<int64_t> previous(pairs.size(), 0);
    for (const Run& r : runs[0]) {
        Site site;
        site.base.push_back(r.start);
        site.from = 0;
        site.to = r.end - r.start;
        site.piece = r.piece;
        for (size_t i = 1; i < pairs.size(); i++) {
            int64_t score = -1;
            int64_t d = BestShift(pairs[0], pairs[i], runs[i], r.start, r.end, previous[i], &score);
            if (score < 0) {
                errors->push_back("the change of " + pairs[0].name + " at " + Number(r.start) +
                                  " has no counterpart among the changes of " + pairs[i].name);
                return false;
            }
            previous[i] = d;
            site.base.push_back(r.start + d);
        }
        sites->push_back(site);
    }
    // Each site takes in the changes of every build that it touches.
    for (Site& site : *sites)
        for (bool grew = !site.piece; grew;) {
            grew = false;
            for (size_t i = 0; i < pairs.size(); i++)
                for (const Run& r : runs[i]) {
                    int64_t a = r.start - site.base[i], b = r.end - site.base[i];
                    if (b <= site.from - JoinGap || a >= site.to + JoinGap) continue;
                    if (a < site.from || b > site.to) grew = true;
                    site.from = std::min(site.from, a);
                    site.to = std::max(site.to, b);
                }
        }
    // Every changed byte of every pair must lie in exactly one site.
    bool ok = true;
    for (size_t i = 0; i < pairs.size(); i++) {
        std::vector<int> cover(pairs[i].before.size(), 0);
        for (const Site& s : *sites)
            for (int64_t j = s.from; j < s.to; j++) {
                int64_t p = s.base[i] + j;
                if (p < 0 || p >= (int64_t)cover.size()) {
                    errors->push_back("the change of " + pairs[0].name + " at " +
                                      Number(s.base[0] + s.from) + " falls outside " +
                                      pairs[i].name + " where it should lie");
                    return false;
                }
                cover[(size_t)p]++;
            }
        for (int64_t p = 0; p < (int64_t)cover.size(); p++) {
            if (Changed(pairs[i], p) && cover[(size_t)p] == 0) {
                errors->push_back("the change of " + pairs[i].name + " at " + Number(p) +
                                  " matches no change of " + pairs[0].name);
                ok = false;
                break;
            }
            if (cover[(size_t)p] > 1) {
                errors->push_back("two changes of " + pairs[0].name +
                                  " land on the same bytes of " + pairs[i].name + " at " +
                                  Number(p));
                ok = false;
                break;
            }
        }
    }
    return ok;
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
                              "pair must keep its size");
    if (!errors->empty()) return false;
    std::vector<Site> sites;
    if (!FindSites(pairs, &sites, errors)) return false;
    Maker m = {pairs, {}, errors};
    for (const BuildPair& p : pairs) m.now.push_back(p.before);
    for (const Site& site : sites) {
        MultiOp op;
        std::vector<int64_t> deferred;
        if (!MakeSiteOp(&m, site, false, &op, &deferred)) continue;
        // What the op leaves: the site's new bytes in every build, but for
        // the 3F bytes it had to keep, which plain ops write next.
        for (size_t i = 0; i < pairs.size(); i++)
            for (int64_t j = site.from; j < site.to; j++) {
                size_t p = (size_t)(site.base[i] + j);
                if (std::find(deferred.begin(), deferred.end(), j) == deferred.end())
                    m.now[i][p] = pairs[i].after[p];
            }
        out->ops.push_back(op);
        for (int64_t j : deferred) {
            Site one = {site.base, j, j + 1, true};
            std::vector<int64_t> none;
            if (!MakeSiteOp(&m, one, true, &op, &none)) break;
            // A plain op writes its whole data: the new bytes of each build.
            for (size_t i = 0; i < pairs.size(); i++)
                m.now[i].replace((size_t)op.at[i], op.op.data.length, pairs[i].after,
                                 (size_t)op.at[i], op.op.data.length);
            out->ops.push_back(op);
        }
    }
    return errors->empty();
}
