// One pass per text: each position's 4 bytes are hashed, a bit filter with
// 32 bits or more per gram (from 32 KiB, the first-level cache, up) turns
// away nearly every position, and
// the rest are looked up in an open-addressing table of the grams.
#include "tool/multi_diff_index.h"

#include <string.h>

#include <algorithm>

namespace {

// The filter has between 2^16 and 2^26 bits, and the sketch between 2^20 and 2^22 counters.
// Sampling takes windows of 4096 positions, 64 to 1024 of them.
enum {
    FilterBits = 16, // at least
    MostFilterBits = 26,
    SketchBits = 20, // at least: four counters per sampled position or more
    MostSketchBits = 22,
    SampleShare = 8, // an eighth of the text is sampled
    LeastSamples = 64,
    MostSamples = 1024,
    SampleLength = 4096,
};

// The multiplier is Knuth's multiplicative constant. Callers keep only the top bits, through a
// shift.
uint32_t Hash(uint32_t gram) { return gram * 2654435761u; }

} // namespace

// Reads 4 bytes in the machine's byte order, so the caller must have at + 4 within the text.
uint32_t GramAt(const std::string& text, int64_t at) {
    uint32_t gram = 0;
    memcpy(&gram, text.data() + at, sizeof gram);
    return gram;
}

// A linear-probing lookup. Each entry holds id + 1 above the gram, so a used entry is never zero,
// even for gram 0, and zero marks an empty slot. The table is at least twice the number of grams,
// so each probe reaches an empty slot.
int32_t GramIndex::Find(uint32_t gram) const {
    if (table.empty()) return -1;
    size_t mask = table.size() - 1;
    for (size_t slot = Hash(gram) >> shift;; slot = (slot + 1) & mask) {
        uint64_t entry = table[slot];
        if (!entry) return -1;
        if ((uint32_t)entry == gram) return (int32_t)(entry >> 32) - 1;
    }
}

void BuildGramIndex(const std::vector<uint32_t>& grams,
                    const std::vector<const std::string*>& texts, size_t cap, GramIndex* index) {
    GramIndex& x = *index;
    x = GramIndex();
    x.texts = texts.size();
    // The table is a power of two, at least 16 and at least twice the grams: 100 grams give 256
    // slots, 8 bits, and a shift of 24.
    size_t size = 16;
    uint32_t bits = 4;
    while (size < grams.size() * 2) {
        size *= 2;
        bits++;
    }
    x.table.assign(size, 0);
    x.shift = 32 - bits;
    uint32_t filterBits = FilterBits;
    // The filter grows until it has at least 16 bits per gram: 10,000 grams need 160,000, which
    // gives 18 bits (262,144), held in 4,096 words of 64.
    while (filterBits < MostFilterBits && ((size_t)1 << filterBits) < grams.size() * 16)
        filterBits++;
    x.filterShift = 32 - filterBits;
    x.filter.assign(((size_t)1 << filterBits) / 64, 0);
    for (uint32_t gram : grams) {
        // A repeated gram is skipped, so ids are dense in first-seen order and match positions in
        // x.grams.
        if (x.Find(gram) >= 0) continue;
        size_t mask = size - 1, slot = Hash(gram) >> x.shift;
        while (x.table[slot]) slot = (slot + 1) & mask;
        x.table[slot] = (uint64_t)(x.grams.size() + 1) << 32 | gram;
        x.grams.push_back(gram);
        uint32_t f = Hash(gram) >> x.filterShift;
        x.filter[f / 64] |= (uint64_t)1 << (f % 64);
    }
    x.hits.assign(x.grams.size() * x.texts, std::vector<int64_t>());
    x.overflowed.assign(x.grams.size() * x.texts, 0);
    if (x.grams.empty()) return;
    // The pass notes (list, position) pairs in one array; the lists are
    // then made at their final sizes, in one allocation each.
    std::vector<std::pair<uint32_t, int64_t>> found;
    std::vector<uint32_t> counts(x.hits.size(), 0);
    for (size_t t = 0; t < texts.size(); t++) {
        const std::string& text = *texts[t];
        if (text.size() < GramLength) continue;
        const unsigned char* bytes = (const unsigned char*)text.data();
        int64_t last = (int64_t)text.size() - GramLength;
        for (int64_t p = 0; p <= last; p++) {
            uint32_t gram;
            memcpy(&gram, bytes + p, sizeof gram);
            uint32_t f = Hash(gram) >> x.filterShift;
            if (!(x.filter[f / 64] >> (f % 64) & 1)) continue;
            int32_t id = x.Find(gram);
            if (id < 0) continue;
            // Lists are laid out gram by gram, one per text: k = id × texts + t.
            size_t k = (size_t)id * x.texts + t;
            // Counting stops at cap + 1. A list past cap is marked overflowed below and left
            // empty, which keeps found from growing without bound.
            if (counts[k] > cap) continue;
            counts[k]++;
            found.push_back({(uint32_t)k, p});
        }
    }
    for (size_t k = 0; k < counts.size(); k++) {
        if (counts[k] > cap)
            x.overflowed[k] = 1;
        else
            x.hits[k].reserve(counts[k]);
    }
    for (const auto& h : found)
        if (!x.overflowed[h.first]) x.hits[h.first].push_back(h.second);
}

// Adds one position after the build. Grams outside the index and overflowed lists are ignored.
void AddGramHit(GramIndex* index, size_t text, uint32_t gram, int64_t at) {
    int32_t id = index->Find(gram);
    if (id < 0) return;
    size_t k = (size_t)id * index->texts + text;
    if (!index->overflowed[k]) index->hits[k].push_back(at);
}

// Windows of 4096 positions are taken at even steps. The window count is an eighth of the span in
// windows, held between 64 and 1024. Bits grow from 20 to at most 22, until there are four
// counters per sampled position. A 1 MiB text gives 64 windows 16,384 apart and 2^20 counters. A
// 64 MiB text gives 1024 windows 65,536 apart and 2^22 counters.
void SketchGrams(const std::string& text, GramSketch* sketch) {
    size_t span = text.size() < GramLength ? 0 : text.size() - GramLength + 1;
    size_t samples = std::min<size_t>(
        std::max<size_t>(span / SampleLength / SampleShare, LeastSamples), MostSamples);
    uint32_t bits = SketchBits;
    while (bits < MostSketchBits && ((size_t)1 << bits) < samples * SampleLength * 4) bits++;
    sketch->shift = 32 - bits;
    sketch->counts.assign((size_t)1 << bits, 0);
    if (span == 0) return;
    size_t step = std::max<size_t>(span / samples, SampleLength);
    for (size_t from = 0; from < span; from += step)
        for (size_t p = from; p < from + SampleLength && p < span; p++) {
            uint8_t& c = sketch->counts[Hash(GramAt(text, (int64_t)p)) >> sketch->shift];
            // Counters stop at 255 rather than wrap.
            if (c < 255) c++;
        }
}

// Grams that hash to one counter share it, so a count can only be too high, never too low. An
// empty sketch gives 0.
unsigned SketchCount(const GramSketch& sketch, uint32_t gram) {
    if (sketch.counts.empty()) return 0;
    return sketch.counts[Hash(gram) >> sketch.shift];
}
