// One pass per text: each position's 4 bytes are hashed, a bit filter with
// 32 bits or more per gram (from 32 KiB, the first-level cache, up) turns
// away nearly every position, and
// the rest are looked up in an open-addressing table of the grams.
#include "tool/multi_diff_index.h"

#include <string.h>

#include <algorithm>

namespace {

enum {
    FilterBits = 16, // at least
    MostFilterBits = 26,
    SketchBits = 20,
    SampleCount = 64,
    SampleLength = 4096,
};

uint32_t Hash(uint32_t gram) { return gram * 2654435761u; }

} // namespace

uint32_t GramAt(const std::string& text, int64_t at) {
    uint32_t gram = 0;
    memcpy(&gram, text.data() + at, sizeof gram);
    return gram;
}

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
    size_t size = 16;
    uint32_t bits = 4;
    while (size < grams.size() * 2) {
        size *= 2;
        bits++;
    }
    x.table.assign(size, 0);
    x.shift = 32 - bits;
    uint32_t filterBits = FilterBits;
    while (filterBits < MostFilterBits && ((size_t)1 << filterBits) < grams.size() * 16)
        filterBits++;
    x.filterShift = 32 - filterBits;
    x.filter.assign(((size_t)1 << filterBits) / 64, 0);
    for (uint32_t gram : grams) {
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
            size_t k = (size_t)id * x.texts + t;
            if (x.overflowed[k]) continue;
            if (x.hits[k].size() >= cap) {
                x.overflowed[k] = 1;
                std::vector<int64_t>().swap(x.hits[k]);
                continue;
            }
            x.hits[k].push_back(p);
        }
    }
}

void AddGramHit(GramIndex* index, size_t text, uint32_t gram, int64_t at) {
    int32_t id = index->Find(gram);
    if (id < 0) return;
    size_t k = (size_t)id * index->texts + text;
    if (!index->overflowed[k]) index->hits[k].push_back(at);
}

void SketchGrams(const std::string& text, GramSketch* sketch) {
    sketch->counts.assign((size_t)1 << SketchBits, 0);
    if (text.size() < GramLength) return;
    size_t span = text.size() - GramLength + 1;
    size_t step = std::max<size_t>(span / SampleCount, SampleLength);
    for (size_t from = 0; from < span; from += step)
        for (size_t p = from; p < from + SampleLength && p < span; p++) {
            uint8_t& c = sketch->counts[Hash(GramAt(text, (int64_t)p)) >> (32 - SketchBits)];
            if (c < 255) c++;
        }
}

unsigned SketchCount(const GramSketch& sketch, uint32_t gram) {
    if (sketch.counts.empty()) return 0;
    return sketch.counts[Hash(gram) >> (32 - SketchBits)];
}
