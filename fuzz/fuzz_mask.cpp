// Holds the wildcard matcher to its recursive definition on arbitrary masks
// and texts: the first byte gives the mask's length, the mask follows, the
// rest is the text. Both results and positions must agree. The recursion's
// cost grows with the text's length to the power of the number of "*", so
// masks with many "*" get short texts: 34 "*" against 8 bytes took the
// recursion 11 s, near the minute after which a unit counts as a hang.
#include <stdint.h>
#include <stdlib.h>

#include "engine/mask.h"
#include "mask_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    int32_t maskLength = data[0] % 40;
    if ((size_t)maskLength > size - 1) maskLength = (int32_t)(size - 1);
    const uint8_t* mask = data + 1;
    const uint8_t* text = mask + maskLength;
    int32_t textLength = (int32_t)(size - 1 - (size_t)maskLength);
    int32_t runs = 0;
    for (int32_t i = 0; i < maskLength; i++) runs += mask[i] == '*';
    int32_t limit = runs <= 3 ? 96 : runs <= 6 ? 16 : runs <= 12 ? 8 : 4;
    if (textLength > limit) textLength = limit;

    if (MaskMatch(mask, maskLength, text, textLength) !=
        RecursiveMaskMatch(mask, maskLength, text, textLength))
        abort();
    int32_t position = -1, expected = -1;
    bool found = MaskPos(mask, maskLength, text, textLength, &position);
    if (found != RecursiveMaskPos(mask, maskLength, text, textLength, &expected) ||
        position != expected)
        abort();
    return 0;
}
