// The wildcard matcher in its literal recursive form: every "*" tries the
// rest of the mask at each later start. Far too slow for the engine, kept
// as the definition the fast matcher is held to (tests and fuzz target).
#pragma once

#include <stdint.h>

static const uint8_t OracleAnyByte = '?';
static const uint8_t OracleAnyRun = '*';

// Indices are 0-based here; the matcher otherwise follows the rules in
// mask.h: "?" takes one byte, "*" tries the rest of the mask against every
// later start, shortest run first, and a consumed mask matches even with
// text left over.
inline bool RecursiveMaskMatch(const uint8_t* mask, int32_t maskLength, const uint8_t* text,
                               int32_t textLength) {
    int32_t i = 0, j = 0;
    bool matched = true;
    while (matched && i < maskLength && j < textLength) {
        uint8_t m = mask[i];
        if (m == OracleAnyByte) {
            i++;
            j++;
        } else if (m == OracleAnyRun) {
            i++;
            if (i >= maskLength) {
                j = textLength; // a trailing "*" takes the rest
            } else {
                for (int32_t k = j; k < textLength; k++) {
                    if (RecursiveMaskMatch(mask + i, maskLength - i, text + k, textLength - k))
                        return true;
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
        while (i < maskLength && mask[i] == OracleAnyRun) i++;
        if (i < maskLength) matched = false;
    }
    return matched;
}

inline bool RecursiveMaskPos(const uint8_t* mask, int32_t maskLength, const uint8_t* text,
                             int32_t textLength, int32_t* position) {
    *position = 0;
    if (maskLength <= 0 || mask[0] != OracleAnyRun) {
        // Not the engine's form: anchored at the first byte.
        bool matched = RecursiveMaskMatch(mask, maskLength, text, textLength);
        if (matched) *position = 1;
        return matched;
    }
    // The leading "*" as RecursiveMaskMatch runs it, keeping the start that matched.
    if (maskLength == 1 || textLength == 0) {
        bool matched = RecursiveMaskMatch(mask, maskLength, text, textLength);
        if (matched) *position = 1;
        return matched;
    }
    for (int32_t k = 0; k < textLength; k++) {
        if (RecursiveMaskMatch(mask + 1, maskLength - 1, text + k, textLength - k)) {
            *position = k + 1;
            return true;
        }
    }
    return false;
}
