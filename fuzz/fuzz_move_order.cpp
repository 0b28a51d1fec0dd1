// Holds compact programs to the model that runs them on a copy: whatever
// the pair, the program must turn the original into the new file exactly,
// and no move may read a byte an earlier command wrote. Two ways in:
//   - spans given by the input, overlapping at will (cycles, moves that
//     overlap themselves, sources shared by many), ordered by OrderInPlace;
//   - a new file made from the original by the input's edits (blocks
//     copied, changed, written anew), matched and ordered by the diff.
// Input: a mode byte, the original's length (2 bytes) and seed (1 byte),
// then edits of 4 bytes each.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tool/compact_writer.h"

namespace {

// Few distinct bytes, so that matches are neither everywhere nor nowhere.
std::string Original(size_t length, uint8_t seed) {
    std::string s(length, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = (char)(x % 7 ? x % 8 : x >> 8);
    }
    return s;
}

struct Edit {
    uint8_t kind;
    uint32_t from, length;
    uint8_t value;
};

void Check(const CompactProgram& p, const std::string& original, const std::string& modified) {
    std::string result, why;
    if (!RunCompactOnCopy(p, original, &result, &why) || result != modified) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    bool givenSpans = data[0] & 1;
    std::string original = Original((data[1] | data[2] << 8) % 4096, data[3]);
    std::string modified;
    std::vector<CopySpan> spans;
    for (size_t at = 4; at + 4 <= size && modified.size() < 8192; at += 4) {
        Edit e = {(uint8_t)(data[at] % 4), (uint32_t)(data[at + 1] | data[at] >> 2 << 8),
                  (uint32_t)data[at + 2] * 4 + 1, data[at + 3]};
        if (e.kind == 0 || original.empty()) { // bytes of no origin
            modified.append(e.length % 64, (char)e.value);
            continue;
        }
        e.from %= original.size();
        if (e.length > original.size() - e.from) e.length = (uint32_t)(original.size() - e.from);
        uint32_t to = (uint32_t)modified.size();
        modified.append(original, e.from, e.length);
        // Kind 1 copies without saying so (literal bytes for given spans),
        // kind 2 changes a byte as a new address would (an add), kind 3
        // copies as it is.
        if (e.kind == 2) modified[to + e.value % e.length] ^= (char)(e.value | 1);
        if (e.kind != 1) spans.push_back({to, e.from, e.length});
    }
    if (givenSpans)
        Check(OrderInPlace(original, modified, spans), original, modified);
    else
        Check(MakeCompactProgram(original, modified), original, modified);
    return 0;
}
