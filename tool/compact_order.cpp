// The order that lets a program run in place.
//
// Every span whose bytes come from elsewhere becomes a move: it writes its
// destination and reads its source, both in the one file. Move j may not
// run before move i when i's source overlaps j's destination: i must read
// those bytes while they are still the original's. That is a graph with an
// edge i -> j; a topological order of it runs correctly in place. A move's
// adds come right after it: whoever reads its destination has run already.
// Literal runs, and adds over spans that stay where they are, come last,
// when every read is done.
//
// The destinations are disjoint and sorted, so the destinations a source
// overlaps are one range of them, found by binary search. The edges are
// never listed: each move's count of unfinished readers of its destination
// sits in a segment tree, a move that finishes lowers the counts of the
// range its source covers in one step, and the moves whose count reaches
// zero are picked out of the tree. That keeps the ordering at O(n log n) in
// the number of moves, however much the sources overlap.
//
// When every move left waits for another, they wait in a cycle. Walking back
// from any of them along "is read by" edges finds one, and its cheapest move
// is broken (the technique of in-place reconstruction of delta files): the
// one with the fewest destination bytes that other waiting moves still
// read. Those bytes become a literal run, written last, and the rest of the
// move runs at once as pieces, which no waiting move reads; a move whose
// pieces would save few literal bytes is written whole. Then the ordering
// goes on.
#include <algorithm>
#include <functional>

#include "tool/compact_diff.h"

namespace {

const int64_t Removed = (int64_t)1 << 50;
// Runs of changed bytes closer than this make one add: a command costs
// more than the unchanged bytes between, which come out as zeros that
// compress to nearly nothing. Longer gaps make the block smaller still, but
// the compressor at its highest level spends most of diff's time on these
// zeros: on libgcc_s_dw2-1.dll (760 KB) gaps of 64, 128 and 256 gave blocks
// of 36.3, 35.2 and 34.8 KB in 0.11, 0.14 and 0.18 s, and on libstdc++-6.dll
// (21 MB) gaps of 32, 64 and 256 gave 2.02, 1.93 and 1.83 MB in about 12,
// 15 and 26 s (bsdiff: 0.17 s and 18 s).
uint32_t AddGap(size_t fileSize) { return fileSize <= ((size_t)4 << 20) ? 128 : 64; }

// A move broken out of a cycle keeps the parts of it no other move reads
// only when that saves this many literal bytes.
const uint32_t MinPieceSaving = 64;

// Range add and minimum over n counts, and the zeros picked out.
struct MinTree {
    size_t n = 0;
    std::vector<int64_t> low, pending;

    void Build(size_t node, size_t lo, size_t hi, const std::vector<int64_t>& v) {
        if (hi - lo == 1) {
            low[node] = v[lo];
            return;
        }
        size_t mid = (lo + hi) / 2;
        Build(2 * node, lo, mid, v);
        Build(2 * node + 1, mid, hi, v);
        low[node] = std::min(low[2 * node], low[2 * node + 1]);
    }
    explicit MinTree(const std::vector<int64_t>& v) : n(v.size()) {
        low.assign(4 * n + 4, Removed);
        pending.assign(4 * n + 4, 0);
        if (n) Build(1, 0, n, v);
    }
    void Push(size_t node) {
        for (size_t c : {2 * node, 2 * node + 1}) {
            low[c] += pending[node];
            pending[c] += pending[node];
        }
        pending[node] = 0;
    }
    void Add(size_t node, size_t lo, size_t hi, size_t from, size_t to, int64_t x) {
        if (to <= lo || hi <= from) return;
        if (from <= lo && hi <= to) {
            low[node] += x;
            pending[node] += x;
            return;
        }
        Push(node);
        size_t mid = (lo + hi) / 2;
        Add(2 * node, lo, mid, from, to, x);
        Add(2 * node + 1, mid, hi, from, to, x);
        low[node] = std::min(low[2 * node], low[2 * node + 1]);
    }
    void Add(size_t from, size_t to, int64_t x) {
        if (from < to) Add(1, 0, n, from, to, x);
    }
    // Appends every index whose count is 0 and removes it.
    void TakeZeros(size_t node, size_t lo, size_t hi, std::vector<uint32_t>* out) {
        if (low[node] > 0) return;
        if (hi - lo == 1) {
            out->push_back((uint32_t)lo);
            low[node] = Removed;
            return;
        }
        Push(node);
        size_t mid = (lo + hi) / 2;
        TakeZeros(2 * node, lo, mid, out);
        TakeZeros(2 * node + 1, mid, hi, out);
        low[node] = std::min(low[2 * node], low[2 * node + 1]);
    }
    void TakeZeros(std::vector<uint32_t>* out) {
        if (n) TakeZeros(1, 0, n, out);
    }
    void Remove(size_t i) { Add(i, i + 1, Removed); }
};

// The largest source end over a range of moves in source order, to find a
// move still waiting whose source overlaps a destination. A bottom-up tree
// over a power of two of leaves, so that every node covers one aligned run.
struct MaxTree {
    size_t size = 1;
    std::vector<uint32_t> high;
    explicit MaxTree(const std::vector<uint32_t>& v) {
        while (size < v.size()) size *= 2;
        high.assign(2 * size, 0);
        for (size_t i = 0; i < v.size(); i++) high[size + i] = v[i];
        for (size_t i = size; i-- > 1;) high[i] = std::max(high[2 * i], high[2 * i + 1]);
    }
    void Clear(size_t i) {
        for (high[i += size] = 0; i > 1; i /= 2) high[i / 2] = std::max(high[i], high[i ^ 1]);
    }
    // The first index in [from, to) whose value exceeds x, or to when none:
    // whole aligned runs whose largest value is too small are stepped over,
    // and the first that holds one is descended into.
    size_t FirstAbove(size_t from, size_t to, uint32_t x) const {
        for (size_t i = from; i < to;) {
            size_t node = i + size, width = 1;
            while (node % 2 == 0 && i + 2 * width <= to) {
                node /= 2;
                width *= 2;
            }
            if (high[node] <= x) {
                i += width;
                continue;
            }
            while (node < size) node = high[2 * node] > x ? 2 * node : 2 * node + 1;
            return node - size;
        }
        return to;
    }
};

struct Move {
    uint32_t to, from, length;
};

struct Orderer {
    const std::vector<Move>& moves;
    std::vector<uint32_t> bySource;    // move indices in rising source start
    std::vector<uint32_t> sourceStart; // in that order
    std::vector<uint32_t> position;    // of each move in bySource
    std::vector<uint32_t> walked;      // the cycle search's marks
    MinTree readers;                   // per move: waiting moves reading its destination
    MaxTree sourceEnds;

    // The moves whose destinations [a, b) overlaps: [*lo, *hi).
    void Destinations(uint32_t a, uint32_t b, size_t* lo, size_t* hi) const {
        auto endAfter = [](const Move& m, uint32_t x) { return m.to + m.length <= x; };
        auto startBefore = [](uint32_t x, const Move& m) { return x < m.to; };
        *lo = (size_t)(std::lower_bound(moves.begin(), moves.end(), a, endAfter) - moves.begin());
        *hi = (size_t)(std::upper_bound(moves.begin(), moves.end(), b - 1, startBefore) -
                       moves.begin());
    }

    static std::vector<int64_t> Counts(const std::vector<Move>& moves, const Orderer& o) {
        std::vector<int64_t> counts(moves.size() + 1, 0);
        for (size_t i = 0; i < moves.size(); i++) {
            size_t lo, hi;
            o.Destinations(moves[i].from, moves[i].from + moves[i].length, &lo, &hi);
            counts[lo]++;
            counts[hi]--;
            if (lo <= i && i < hi) { // a move may overlap itself: memmove's business
                counts[i]--;
                counts[i + 1]++;
            }
        }
        for (size_t i = 1; i < counts.size(); i++) counts[i] += counts[i - 1];
        counts.pop_back();
        return counts;
    }

    static std::vector<uint32_t> SourceOrder(const std::vector<Move>& moves) {
        std::vector<uint32_t> order(moves.size());
        for (size_t i = 0; i < order.size(); i++) order[i] = (uint32_t)i;
        std::sort(order.begin(), order.end(),
                  [&](uint32_t x, uint32_t y) { return moves[x].from < moves[y].from; });
        return order;
    }
    static std::vector<uint32_t> Ends(const std::vector<Move>& moves,
                                      const std::vector<uint32_t>& order) {
        std::vector<uint32_t> ends;
        for (uint32_t i : order) ends.push_back(moves[i].from + moves[i].length);
        return ends;
    }

    explicit Orderer(const std::vector<Move>& m)
        : moves(m), bySource(SourceOrder(m)), position(m.size()), walked(m.size(), 0),
          readers(Counts(m, *this)), sourceEnds(Ends(m, bySource)) {
        for (size_t k = 0; k < bySource.size(); k++) {
            sourceStart.push_back(moves[bySource[k]].from);
            position[bySource[k]] = (uint32_t)k;
        }
    }

    // Move i reads no more: the moves whose destinations its source
    // overlaps wait for one reader fewer.
    void Finish(uint32_t i) {
        size_t lo, hi;
        Destinations(moves[i].from, moves[i].from + moves[i].length, &lo, &hi);
        readers.Add(lo, hi, -1);
        sourceEnds.Clear(position[i]);
    }

    // A waiting move other than j whose source overlaps j's destination.
    uint32_t Reader(uint32_t j) const {
        const Move& m = moves[j];
        size_t limit =
            (size_t)(std::lower_bound(sourceStart.begin(), sourceStart.end(), m.to + m.length) -
                     sourceStart.begin());
        size_t k = sourceEnds.FirstAbove(0, limit, m.to);
        if (k == position[j]) k = sourceEnds.FirstAbove(k + 1, limit, m.to);
        return bySource[k];
    }

    // The parts of move c's destination that waiting moves other than c
    // still read, in rising order, overlapping parts joined.
    std::vector<CopySpan> ReadParts(uint32_t c) const {
        const Move& m = moves[c];
        uint32_t end = m.to + m.length;
        size_t limit = (size_t)(std::lower_bound(sourceStart.begin(), sourceStart.end(), end) -
                                sourceStart.begin());
        std::vector<CopySpan> parts; // to and length; from unused
        for (size_t k = sourceEnds.FirstAbove(0, limit, m.to); k < limit;
             k = sourceEnds.FirstAbove(k + 1, limit, m.to)) {
            if (bySource[k] == c) continue;
            const Move& r = moves[bySource[k]];
            uint32_t a = std::max(r.from, m.to), b = std::min(r.from + r.length, end);
            if (!parts.empty() && a <= parts.back().to + parts.back().length) {
                uint32_t top = std::max(parts.back().to + parts.back().length, b);
                parts.back().length = top - parts.back().to;
            } else {
                parts.push_back({a, 0, b - a});
            }
        }
        return parts;
    }
    static uint64_t Bytes(const std::vector<CopySpan>& parts) {
        uint64_t n = 0;
        for (const CopySpan& s : parts) n += s.length;
        return n;
    }

    // Some cycle among the waiting moves, from start, and the move of it
    // that breaking costs least: the fewest bytes of its destination that
    // others still read, which become literal bytes.
    uint32_t CheapestInCycle(uint32_t start, uint32_t stamp) {
        std::vector<uint32_t> path;
        uint32_t at = start;
        while (walked[at] != stamp) {
            walked[at] = stamp;
            path.push_back(at);
            at = Reader(at);
        }
        uint32_t cheapest = at;
        uint64_t cost = Bytes(ReadParts(at));
        for (size_t k = path.size(); k-- > 0 && path[k] != at;) {
            uint64_t c = Bytes(ReadParts(path[k]));
            if (c < cost) cost = c, cheapest = path[k];
        }
        return cheapest;
    }
};

// The moves no waiting move reads from any more join the heap of ready ones.
void TakeReady(Orderer* order, std::vector<uint32_t>* ready) {
    size_t before = ready->size();
    order->readers.TakeZeros(ready);
    for (size_t k = before; k < ready->size(); k++)
        std::push_heap(ready->begin(), ready->begin() + (ptrdiff_t)k + 1, std::greater<uint32_t>());
}

void AppendAdds(const std::string& original, const std::string& modified, const CopySpan& s,
                CompactProgram* p) {
    const uint8_t* o = (const uint8_t*)original.data() + s.from;
    const uint8_t* m = (const uint8_t*)modified.data() + s.to;
    const uint32_t gap = AddGap(modified.size());
    for (uint32_t i = 0; i < s.length;) {
        if (o[i] == m[i]) {
            i++;
            continue;
        }
        uint32_t end = i + 1, quiet = 0;
        for (uint32_t k = end; k < s.length && quiet < gap; k++) {
            if (o[k] == m[k]) {
                quiet++;
                continue;
            }
            end = k + 1;
            quiet = 0;
        }
        p->commands.push_back({CompactAdd, s.to + i, end - i, 0});
        for (uint32_t k = i; k < end; k++) p->adds.push_back((char)(uint8_t)(m[k] - o[k]));
        p->addRuns++;
        i = end;
    }
}

void AppendLiteral(const std::string& modified, uint32_t at, uint32_t length, CompactProgram* p) {
    if (length == 0) return;
    p->commands.push_back({CompactLiteral, at, length, 0});
    p->literals.append(modified, at, length);
    p->literalRuns++;
}

// The literal runs and the adds of spans that stay where they are, in
// rising order: the gaps between spans and the parts of moves written as
// literal runs (rising, within spans), joined where they touch.
void AppendStill(const std::string& original, const std::string& modified,
                 const std::vector<CopySpan>& spans, std::vector<CopySpan> literal,
                 CompactProgram* p) {
    for (size_t k = 0, at = 0; k <= spans.size(); k++) {
        uint32_t end = k < spans.size() ? spans[k].to : (uint32_t)modified.size();
        if (end > at) literal.push_back({(uint32_t)at, 0, (uint32_t)(end - at)});
        if (k < spans.size()) at = spans[k].to + spans[k].length;
    }
    std::sort(literal.begin(), literal.end(),
              [](const CopySpan& x, const CopySpan& y) { return x.to < y.to; });
    size_t next = 0; // the next span that stays where it is
    for (size_t k = 0; k < literal.size();) {
        uint32_t start = literal[k].to, end = start + literal[k].length;
        for (k++; k < literal.size() && literal[k].to == end; k++) end += literal[k].length;
        for (; next < spans.size() && spans[next].to < start; next++)
            if (spans[next].from == spans[next].to) AppendAdds(original, modified, spans[next], p);
        AppendLiteral(modified, start, end - start, p);
    }
    for (; next < spans.size(); next++)
        if (spans[next].from == spans[next].to) AppendAdds(original, modified, spans[next], p);
}

// Move m's span, run now as far as waiting moves do not read its
// destination: the pieces between parts, each a move with its adds; the
// parts become literal runs that run last. The pieces run in the order
// memmove would copy them (from the front when the source lies behind),
// so that none overwrites the source of another.
void BreakMove(const std::string& original, const std::string& modified, const CopySpan& m,
               const std::vector<CopySpan>& parts, CompactProgram* p,
               std::vector<CopySpan>* literal) {
    std::vector<CopySpan> pieces;
    uint32_t at = m.to, end = m.to + m.length;
    for (const CopySpan& part : parts) {
        if (part.to > at) pieces.push_back({at, m.from + (at - m.to), part.to - at});
        literal->push_back(part);
        at = part.to + part.length;
    }
    if (end > at) pieces.push_back({at, m.from + (at - m.to), end - at});
    if (m.from < m.to) std::reverse(pieces.begin(), pieces.end());
    for (const CopySpan& piece : pieces) {
        p->commands.push_back({CompactMove, (uint32_t)(int32_t)((int64_t)m.from - (int64_t)m.to),
                               piece.to, piece.length});
        p->moves++;
        AppendAdds(original, modified, piece, p);
    }
}

} // namespace

CompactProgram OrderInPlace(const std::string& original, const std::string& modified,
                            const std::vector<CopySpan>& spans) {
    CompactProgram p;
    p.finalLength = (uint32_t)modified.size();
    p.reserveLength = (uint32_t)std::max(original.size(), modified.size());
    std::vector<Move> moves;
    std::vector<size_t> spanOf;
    for (size_t k = 0; k < spans.size(); k++) {
        if (spans[k].from == spans[k].to) continue;
        moves.push_back({spans[k].to, spans[k].from, spans[k].length});
        spanOf.push_back(k);
    }
    std::vector<CopySpan> literal;
    Orderer order(moves);
    std::vector<uint32_t> ready;
    size_t settled = 0, nextWaiting = 0;
    std::vector<uint8_t> done(moves.size(), 0);
    uint32_t stamp = 0;
    TakeReady(&order, &ready);
    while (settled < moves.size()) {
        if (ready.empty()) {
            while (done[nextWaiting]) nextWaiting++;
            uint32_t c = order.CheapestInCycle((uint32_t)nextWaiting, ++stamp);
            std::vector<CopySpan> parts = order.ReadParts(c);
            const CopySpan& span = spans[spanOf[c]];
            // Pieces cost commands: a move that saves few literal bytes by
            // them is written whole.
            if (span.length - Orderer::Bytes(parts) < MinPieceSaving)
                parts.assign(1, CopySpan{span.to, 0, span.length});
            BreakMove(original, modified, span, parts, &p, &literal);
            order.readers.Remove(c);
            order.Finish(c);
            done[c] = 1;
            settled++;
            p.cyclesBroken++;
            TakeReady(&order, &ready);
            continue;
        }
        // The lowest destination first: the commands then mostly rise, and
        // compress better.
        std::pop_heap(ready.begin(), ready.end(), std::greater<uint32_t>());
        uint32_t i = ready.back();
        ready.pop_back();
        const Move& m = moves[i];
        p.commands.push_back(
            {CompactMove, (uint32_t)(int32_t)((int64_t)m.from - (int64_t)m.to), m.to, m.length});
        p.moves++;
        AppendAdds(original, modified, spans[spanOf[i]], &p);
        order.Finish(i);
        done[i] = 1;
        settled++;
        TakeReady(&order, &ready);
    }
    AppendStill(original, modified, spans, literal, &p);
    return p;
}
