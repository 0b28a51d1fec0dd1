// Gathering the changes of every pair into fixes.
//
// 1. The changed bytes of each pair form runs; runs a few bytes apart join,
//    and long ones are cut so that an op's data stays within 255 bytes.
// 2. Runs that change the same bytes into the same bytes are one fix,
//    wherever they lie and in whichever pair: a constant the compiler put
//    at three places in one build and two in another is one fix with five
//    places. No pair leads, so the order of the pairs changes nothing.
// 3. A fix whose bytes hold something of each build's own (an address)
//    differs from build to build and is found in some pairs only. Such
//    fixes are joined with those of the other pairs that agree with them
//    best, bytes around included, among the ones at a like rank in their
//    pair (the n-th such fix of one pair is looked for near the n-th of
//    another), so that the work stays near linear.
// 4. A fix still missing from a pair has no counterpart there: the pairs
//    do not show one fix, and the author hears which and where.
#include "tool/multi_diff_sites.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <unordered_map>

namespace {

enum {
    JoinGap = 8,       // changed runs this close become one
    LongestRun = 128,  // a longer run is cut into runs of this length
    AlignContext = 32, // bytes either side that vote on how two fixes align
    RankReach = 8,     // how far from the like rank a counterpart is looked for
    MostReported = 8,  // conflicts named one by one
};

struct Run {
    int64_t start, end;
};

std::vector<Run> ChangedRuns(const BuildPair& p) {
    std::vector<Run> runs;
    const std::string &a = p.before, &b = p.after;
    for (int64_t i = 0; i < (int64_t)a.size();) {
        // Equal stretches are passed a block at a time.
        if (i + 64 <= (int64_t)a.size() && memcmp(a.data() + i, b.data() + i, 64) == 0) {
            i += 64;
            continue;
        }
        if (a[(size_t)i] == b[(size_t)i]) {
            i++;
            continue;
        }
        int64_t j = i;
        while (j < (int64_t)a.size() && a[(size_t)j] != b[(size_t)j]) j++;
        if (!runs.empty() && i - runs.back().end < JoinGap)
            runs.back().end = j;
        else
            runs.push_back({i, j});
        i = j;
    }
    std::vector<Run> cut;
    for (const Run& r : runs)
        for (int64_t s = r.start; s < r.end; s += LongestRun)
            cut.push_back({s, std::min(r.end, s + LongestRun)});
    return cut;
}

bool Changed(const BuildPair& p, int64_t i) {
    return i >= 0 && i < (int64_t)p.before.size() && p.before[(size_t)i] != p.after[(size_t)i];
}

struct Group {
    Fix fix;
    std::vector<uint8_t> has; // per pair
    size_t pairsHeld = 0;
    bool dead = false;
};

void Hold(Group* g, size_t pair) {
    if (!g->has[pair]) g->pairsHeld++;
    g->has[pair] = 1;
}

// How well fix b, shifted so that its relative j is a's relative j + d,
// agrees with a around their first places: bytes around them the same, and
// the same bytes changed. False when the bytes around them mostly differ.
bool Agree(const std::vector<BuildPair>& pairs, const Group& a, const Group& b, int64_t* shift,
           int64_t* score) {
    const FixPlace &pa = a.fix.places[0], &pb = b.fix.places[0];
    const BuildPair &x = pairs[pa.pair], &y = pairs[pb.pair];
    int64_t nx = (int64_t)x.before.size(), ny = (int64_t)y.before.size();
    *score = -1;
    for (int64_t d = a.fix.from - b.fix.to + 1; d <= a.fix.to - 1 - b.fix.from; d++) {
        int64_t lo = std::min(a.fix.from, b.fix.from + d) - AlignContext;
        int64_t hi = std::max(a.fix.to, b.fix.to + d) + AlignContext;
        int64_t same = 0, compared = 0, points = 0;
        for (int64_t j = lo; j < hi; j++) {
            int64_t i = pa.base + j, k = pb.base + j - d;
            if (i < 0 || i >= nx || k < 0 || k >= ny) continue;
            compared++;
            if (x.before[(size_t)i] == y.before[(size_t)k]) same++;
            if (Changed(x, i) == Changed(y, k)) points += 2;
        }
        points += same;
        if (same * 2 < compared || points <= *score) continue;
        *score = points;
        *shift = d;
    }
    return *score >= 0;
}

void Join(Group* a, Group* b, int64_t d) {
    for (const FixPlace& p : b->fix.places) {
        a->fix.places.push_back({p.pair, p.base - d});
        Hold(a, p.pair);
    }
    a->fix.from = std::min(a->fix.from, b->fix.from + d);
    a->fix.to = std::max(a->fix.to, b->fix.to + d);
    b->dead = true;
}

std::string Hex(const std::string& bytes) {
    std::string out;
    char two[4];
    for (size_t i = 0; i < bytes.size(); i++) {
        snprintf(two, sizeof two, "%02X", (unsigned char)bytes[i]);
        out += (i ? " " : "") + std::string(two);
    }
    return out;
}

// Joins the fixes found in some pairs only with their counterparts.
void JoinPartialFixes(const std::vector<BuildPair>& pairs, std::vector<Group>* groups) {
    size_t n = pairs.size();
    // Per pair, the partial fixes holding it, by their place in it.
    std::vector<std::vector<size_t>> ranked(n);
    std::vector<int64_t> rank(groups->size() * n, -1);
    for (size_t g = 0; g < groups->size(); g++) {
        if ((*groups)[g].pairsHeld == n) continue;
        for (const FixPlace& p : (*groups)[g].fix.places)
            if (rank[g * n + p.pair] < 0) {
                rank[g * n + p.pair] = (int64_t)ranked[p.pair].size();
                ranked[p.pair].push_back(g);
            }
    }
    for (size_t g = 0; g < groups->size(); g++) {
        Group& a = (*groups)[g];
        if (a.dead || a.pairsHeld == n) continue;
        size_t own = a.fix.places[0].pair;
        for (size_t q = 0; q < n; q++) {
            if (a.has[q] || ranked[q].empty()) continue;
            int64_t like = rank[g * n + own] * (int64_t)ranked[q].size() /
                           (int64_t)std::max<size_t>(ranked[own].size(), 1);
            int64_t bestScore = -1, bestShift = 0;
            size_t best = 0;
            for (int64_t r = like - RankReach; r <= like + RankReach; r++) {
                if (r < 0 || r >= (int64_t)ranked[q].size()) continue;
                size_t h = ranked[q][(size_t)r];
                Group& b = (*groups)[h];
                bool apart = h != g && !b.dead;
                for (size_t i = 0; apart && i < n; i++) apart = !(a.has[i] && b.has[i]);
                int64_t shift = 0, score = -1;
                if (!apart || !Agree(pairs, a, b, &shift, &score) || score <= bestScore) continue;
                bestScore = score;
                bestShift = shift;
                best = h;
            }
            if (bestScore >= 0) Join(&a, &(*groups)[best], bestShift);
        }
    }
}

std::string Names(const std::vector<BuildPair>& pairs, const std::vector<size_t>& which) {
    std::string text;
    for (size_t k = 0; k < which.size(); k++)
        text += (k == 0 ? "" : k + 1 == which.size() ? " and " : ", ") + pairs[which[k]].name;
    return text;
}

// Every fix must stand in every pair; each one that does not is named.
bool EveryFixInEveryPair(const std::vector<BuildPair>& pairs, const std::vector<Group>& groups,
                         std::vector<std::string>* errors) {
    size_t reported = 0, more = 0;
    for (const Group& g : groups) {
        if (g.dead || g.pairsHeld == pairs.size()) continue;
        if (reported == MostReported) {
            more++;
            continue;
        }
        reported++;
        std::vector<size_t> missing;
        for (size_t q = 0; q < pairs.size(); q++)
            if (!g.has[q]) missing.push_back(q);
        const FixPlace& p = g.fix.places[0];
        const BuildPair& pair = pairs[p.pair];
        int64_t at = p.base + g.fix.from, length = g.fix.to - g.fix.from;
        errors->push_back("the fix at " + HexOffset(at) + " in " + pair.name + " (" +
                          Hex(pair.before.substr((size_t)at, (size_t)length)) + " becomes " +
                          Hex(pair.after.substr((size_t)at, (size_t)length)) +
                          ") has no counterpart in " + Names(pairs, missing) +
                          ": no change there writes these bytes or agrees with the code around "
                          "them. Drop the pair, give more context (a fix that covers more of "
                          "the same code in every build), or make two patches, one for the "
                          "builds that share the fix and one for the others");
    }
    if (more)
        errors->push_back(std::to_string((long long)more) +
                          " more fixes have no counterpart in some pair");
    return reported == 0;
}

// Every changed byte of every pair lies in exactly one place of one fix:
// the places of each pair, in order, must not overlap.
bool NoFixesOverlap(const std::vector<BuildPair>& pairs, const std::vector<Fix>& fixes,
                    std::vector<std::string>* errors) {
    struct Span {
        int64_t from, to;
        size_t fix;
    };
    std::vector<std::vector<Span>> spans(pairs.size());
    for (size_t f = 0; f < fixes.size(); f++)
        for (const FixPlace& p : fixes[f].places) {
            int64_t from = p.base + fixes[f].from, to = p.base + fixes[f].to;
            if (from < 0 || to > (int64_t)pairs[p.pair].before.size()) {
                const FixPlace& first = fixes[f].places[0];
                errors->push_back("the fix at " + HexOffset(first.base + fixes[f].from) + " in " +
                                  pairs[first.pair].name + " would reach outside " +
                                  pairs[p.pair].name +
                                  "; give more context, or make a patch of its own for it");
                return false;
            }
            spans[p.pair].push_back({from, to, f});
        }
    for (size_t i = 0; i < pairs.size(); i++) {
        std::vector<Span>& s = spans[i];
        std::sort(s.begin(), s.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
        for (size_t k = 1; k < s.size(); k++) {
            if (s[k].from >= s[k - 1].to) continue;
            errors->push_back("two fixes overlap in " + pairs[i].name + " at " +
                              HexOffset(s[k].from) +
                              ": its changes there match those of the other pairs in two ways. "
                              "Drop the pair, give more context, or make two patches");
            return false;
        }
    }
    return true;
}

} // namespace

std::string HexOffset(int64_t at) {
    char text[24];
    snprintf(text, sizeof text, "0x%llX", (unsigned long long)at);
    return text;
}

bool FindFixes(const std::vector<BuildPair>& pairs, std::vector<Fix>* fixes,
               std::vector<std::string>* errors) {
    std::vector<Group> groups;
    std::unordered_map<std::string, size_t> byContent;
    for (size_t i = 0; i < pairs.size(); i++) {
        std::vector<Run> runs = ChangedRuns(pairs[i]);
        if (runs.empty()) {
            errors->push_back(pairs[i].name + " changes nothing; every pair must show the fix");
            continue;
        }
        for (const Run& r : runs) {
            size_t length = (size_t)(r.end - r.start);
            std::string key = pairs[i].before.substr((size_t)r.start, length) +
                              pairs[i].after.substr((size_t)r.start, length);
            auto found = byContent.find(key);
            if (found == byContent.end()) {
                found = byContent.emplace(key, groups.size()).first;
                Group g;
                g.fix.to = (int64_t)length;
                g.has.assign(pairs.size(), 0);
                groups.push_back(g);
            }
            Group& g = groups[found->second];
            g.fix.places.push_back({i, r.start});
            Hold(&g, i);
        }
    }
    if (!errors->empty()) return false;
    JoinPartialFixes(pairs, &groups);
    if (!EveryFixInEveryPair(pairs, groups, errors)) return false;
    for (Group& g : groups) {
        if (g.dead) continue;
        std::sort(g.fix.places.begin(), g.fix.places.end(),
                  [](const FixPlace& a, const FixPlace& b) {
                      return a.pair != b.pair ? a.pair < b.pair : a.base < b.base;
                  });
        fixes->push_back(g.fix);
    }
    // The ops run in the order of the fixes in the first pair.
    auto first = [](const Fix& f) { return f.places[0].base + f.from; };
    std::sort(fixes->begin(), fixes->end(),
              [&](const Fix& a, const Fix& b) { return first(a) < first(b); });
    return NoFixesOverlap(pairs, *fixes, errors);
}
