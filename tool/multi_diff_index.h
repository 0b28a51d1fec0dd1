// Where short byte strings occur in each build, found in one pass over it
// for all of them at once: a patch for several builds asks, for each fix,
// where the bytes around it occur, and a scan of every build per fix would
// make the time grow with the square of the builds' size.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum { GramLength = 4 }; // the strings looked for: 4 bytes, read as a little-endian u32

uint32_t GramAt(const std::string& text, int64_t at);

// The positions of each gram in each text, up to cap of them: a gram found
// more often is too common to tell places apart and is given up (its list
// is then empty and overflowed set).
struct GramIndex {
    size_t texts = 0;
    std::vector<uint32_t> grams;            // distinct, in the order given
    std::vector<std::vector<int64_t>> hits; // [gram * texts + text], ascending
    std::vector<uint8_t> overflowed;        // same indexing
    std::vector<uint64_t> table;            // open addressing: (id + 1) << 32 | gram, 0 empty
    uint32_t shift = 0;                     // table index = hash >> shift
    std::vector<uint64_t> filter;           // a bit per hash prefix of the grams
    uint32_t filterShift = 0;               // filter bit = hash >> filterShift
    int32_t Find(uint32_t gram) const;      // the gram's id, or -1
};

void BuildGramIndex(const std::vector<uint32_t>& grams,
                    const std::vector<const std::string*>& texts, size_t cap, GramIndex* index);

// Adds position at of text to the gram's hits when the index holds the gram:
// for the grams that the ops' writes made, which the pass did not see. The
// hits are then no longer in order.
void AddGramHit(GramIndex* index, size_t text, uint32_t gram, int64_t at);

// How common each gram is, guessed from evenly spread samples of a text
// (an eighth of it, from 256 KiB to 4 MiB): counts per hash, so a rare gram
// may share a common one's count now and then. The share stays the same as
// builds grow, so that a count means as many occurrences in a large build
// as in a small one, and the anchors chosen by it bring as few hits. Grams
// that are common in the samples make poor anchors: every occurrence costs
// the pass a look-up and a place in a list.
struct GramSketch {
    std::vector<uint8_t> counts; // saturating
    uint32_t shift = 0;          // counter = hash >> shift
};
void SketchGrams(const std::string& text, GramSketch* sketch);
unsigned SketchCount(const GramSketch& sketch, uint32_t gram);
