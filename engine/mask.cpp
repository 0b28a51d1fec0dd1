#include "engine/mask.h"

static const uint8_t AnyByte = '?';
static const uint8_t AnyRun = '*';

// Indices are 0-based here; the matcher otherwise follows the rules in
// mask.h: "?" takes one byte, "*" tries the rest of the mask against every
// later start, shortest run first, and a consumed mask matches even with
// text left over.
bool MaskMatch(const uint8_t* mask, int32_t maskLength, const uint8_t* text, int32_t textLength) {
    int32_t i = 0, j = 0;
    bool matched = true;
    while (matched && i < maskLength && j < textLength) {
        uint8_t m = mask[i];
        if (m == AnyByte) {
            i++;
            j++;
        } else if (m == AnyRun) {
            i++;
            if (i >= maskLength) {
                j = textLength; // a trailing "*" takes the rest
            } else {
                for (int32_t k = j; k < textLength; k++) {
                    if (MaskMatch(mask + i, maskLength - i, text + k, textLength - k)) return true;
                }
                matched = false;
            }
        } else if (m == text[j]) {
            i++;
            j++;
        } else {
            matched = false;
        }
    }
    if (j >= textLength) {
        while (i < maskLength && mask[i] == AnyRun) i++;
        if (i < maskLength) matched = false;
    }
    return matched;
}

bool MaskPos(const uint8_t* mask, int32_t maskLength, const uint8_t* text, int32_t textLength,
             int32_t* position) {
    *position = 0;
    if (maskLength <= 0 || mask[0] != AnyRun) {
        // Not the engine's form: anchored at the first byte.
        bool matched = MaskMatch(mask, maskLength, text, textLength);
        if (matched) *position = 1;
        return matched;
    }
    // The leading "*" as MaskMatch runs it, keeping the start that matched.
    if (maskLength == 1 || textLength == 0) {
        bool matched = MaskMatch(mask, maskLength, text, textLength);
        if (matched) *position = 1;
        return matched;
    }
    for (int32_t k = 0; k < textLength; k++) {
        if (MaskMatch(mask + 1, maskLength - 1, text + k, textLength - k)) {
            *position = k + 1;
            return true;
        }
    }
    return false;
}
