// The first stage of a patch for several builds: the changes of every pair,
// gathered into fixes. A fix is one change of the program as each build
// holds it, at as many places as the compiler put it there (an inlined
// constant stands at several), and becomes one op.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tool/multi_diff.h"

// One place of a fix in one build: relative position 0 of the fix lies at
// base in the pair's files.
struct FixPlace {
    size_t pair;
    int64_t base;
};

struct Fix {
    std::vector<FixPlace> places; // by pair, then by base
    int64_t from = 0, to = 0;     // the changed span, relative to base
};

// The fixes of the pairs, whatever their order: changes are gathered by
// their content (the bytes changed and the bytes around them), not by
// their place in one pair. False with errors, in an author's terms, when
// a fix of one pair has no counterpart in another or two fixes overlap.
bool FindFixes(const std::vector<BuildPair>& pairs, std::vector<Fix>* fixes,
               std::vector<std::string>* errors);

// "0x2001A": offsets as the author's hex viewer shows them.
std::string HexOffset(int64_t at);
