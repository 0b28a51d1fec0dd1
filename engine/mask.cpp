#include "engine/mask.h"

#include "engine/scan.h"

// The rules in mask.h come down to this: split the mask at its "*" bytes
// into segments (runs of ordinary bytes and "?"). The mask matches the text
// from its first byte on exactly when the first segment stands at the
// text's start and each later segment stands somewhere after the end of the
// one before, in order. A consumed mask matches with text left over, so the
// last segment need not end at the text's end, and of the places a segment
// could take, the leftmost leaves the most room to the ones behind it: each
// segment is simply searched for from where the previous one ended. That is
// the recursive definition (a "*" tries every later start, shortest run
// first) without its cost, which grows with the text's length to the power
// of the number of "*".

// The length of the segment at mask[i..]: up to the next "*" or the end.
static int32_t SegmentLength(const uint8_t* mask, int32_t maskLength, int32_t i) {
    int32_t n = 0;
    while (i + n < maskLength && mask[i + n] != AnyRun) n++;
    return n;
}

static bool SegmentAt(const uint8_t* segment, int32_t length, const uint8_t* text) {
    for (int32_t i = 0; i < length; i++)
        if (segment[i] != AnyByte && segment[i] != text[i]) return false;
    return true;
}

// The leftmost start at or after from where segment stands wholly inside
// text, or -1. Only the places that hold its first fixed byte are compared
// in full.
static int32_t FindSegment(const uint8_t* segment, int32_t length, const uint8_t* text,
                           int32_t textLength, int32_t from) {
    int32_t lastStart = textLength - length;
    int32_t fixed = 0;
    while (fixed < length && segment[fixed] == AnyByte) fixed++;
    if (fixed == length) return from <= lastStart ? from : -1;
    for (int32_t k = from; k <= lastStart; k++) {
        k = ScanByte(text + fixed, k, lastStart + 1, segment[fixed]);
        if (k < 0) return -1;
        if (SegmentAt(segment, length, text + k)) return k;
    }
    return -1;
}

// Whether the segments of mask[i..] (i at a "*" or the end) stand in order
// in text from position from on.
static bool SegmentsFollow(const uint8_t* mask, int32_t maskLength, int32_t i, const uint8_t* text,
                           int32_t textLength, int32_t from) {
    while (i < maskLength) {
        i++; // the "*"
        int32_t length = SegmentLength(mask, maskLength, i);
        if (length > 0) {
            int32_t at = FindSegment(mask + i, length, text, textLength, from);
            if (at < 0) return false;
            from = at + length;
        }
        i += length;
    }
    return true;
}

bool MaskMatch(const uint8_t* mask, int32_t maskLength, const uint8_t* text, int32_t textLength) {
    if (maskLength < 0) maskLength = 0;
    if (textLength < 0) textLength = 0;
    int32_t length = SegmentLength(mask, maskLength, 0);
    if (length > textLength || !SegmentAt(mask, length, text)) return false;
    return SegmentsFollow(mask, maskLength, length, text, textLength, length);
}

bool MaskPos(const uint8_t* mask, int32_t maskLength, const uint8_t* text, int32_t textLength,
             int32_t* position) {
    *position = 0;
    if (maskLength <= 0 || mask[0] != AnyRun || maskLength == 1 || textLength == 0) {
        // Anchored at the first byte: not the engine's form, a lone "*", or
        // no text to choose a start in.
        bool matched = MaskMatch(mask, maskLength, text, textLength);
        if (matched) *position = 1;
        return matched;
    }
    if (textLength < 0) return false; // no start to try
    // The leading "*" tries the rest of the mask at every start in turn.
    // Its first segment must stand at the start; the later ones follow
    // from wherever it ends, and an earlier end never leaves less room. So
    // the leftmost place of the first segment is the only start to try: if
    // the rest fails from there, it fails from every later one too.
    int32_t length = SegmentLength(mask, maskLength, 1);
    int32_t start = length > 0 ? FindSegment(mask + 1, length, text, textLength, 0) : 0;
    if (start < 0 ||
        !SegmentsFollow(mask, maskLength, 1 + length, text, textLength, start + length))
        return false;
    *position = start + 1;
    return true;
}
