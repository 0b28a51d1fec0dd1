// Wildcard matching over counted byte strings: "?" is any one byte, "*" any
// run of bytes (the empty run too). Wildcards exist only in the mask; in the
// text every byte is ordinary. Pure functions.
#pragma once

#include <stdint.h>

// The two wildcard bytes of a mask, and of the engine's masked patterns and
// data: "?" stands for one byte (in data: keep the file's byte), "*" for a
// run of bytes.
enum : uint8_t { AnyByte = '?', AnyRun = '*' };

// True when mask matches text from its first byte on. Text left over once the
// whole mask is consumed does not prevent a match.
bool MaskMatch(const uint8_t* mask, int32_t maskLength, const uint8_t* text, int32_t textLength);

// For a mask that begins with "*": *position is set to the 1-based index in
// text where the part of the mask behind the leading "*" first matches, or 0.
// With the engine's mask "*" + P + "*" that is the leftmost occurrence of P
// lying wholly inside text. Returns whether it matched.
bool MaskPos(const uint8_t* mask, int32_t maskLength, const uint8_t* text, int32_t textLength,
             int32_t* position);
