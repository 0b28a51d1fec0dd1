/*
 * Writes and reads a hex-text trailer at a file's end. It holds the body length and CRC-32, a step
 * count, a known mark with size and CRC for each step, then the trailer's own length and checksum,
 * and the magic last. WriteTrailer lays this out front to back, and ReadTrailer finds it from the
 * end, so both must keep the same order and widths.
 */
#include "engine/trailer.h"

#include <string.h>

#include "engine/crc32.h"

// No '@' in it: see the header.
static const char Magic[TrailerMagicLength + 1] = "#selfpatch-trailer-1";

uint32_t Crc32OfBytes(const uint8_t* bytes, int32_t count) {
    // All ones in, inverted out; zero or fewer bytes give 0.
    return count > 0 ? ~Crc32Update(bytes, count, 0xFFFFFFFFu) : 0;
}

// digits upper-case hex digits at text; false on any other byte.
static bool ParseHex(const uint8_t* text, int digits, uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < digits; i++) {
        uint8_t c = text[i];
        // Upper case only, as PutHex writes; a lower-case digit makes the trailer damaged.
        if (c >= '0' && c <= '9') c -= '0';
        else if (c >= 'A' && c <= 'F') c -= 'A' - 10;
        else return false;
        v = v << 4 | c;
    }
    *value = v;
    return true;
}

static uint8_t* PutHex(uint8_t* out, uint32_t value, int digits) {
    // Fills from the right, low digit last: 0x1F in 2 digits is "1F".
    for (int i = digits - 1; i >= 0; i--, value >>= 4) out[i] = "0123456789ABCDEF"[value & 15];
    return out + digits;
}

TrailerStatus ReadTrailer(const uint8_t* file, int32_t size, int32_t bodyStart,
                          PatchTrailer* trailer) {
    if (size < bodyStart + TrailerFixedLength ||
        memcmp(file + size - TrailerMagicLength, Magic, TrailerMagicLength) != 0)
        return TrailerAbsent;
    const uint8_t* end = file + size - TrailerMagicLength - 16; // the length field
    uint32_t length = 0, checksum = 0, count = 0;
    if (!ParseHex(end, 8, &length) || !ParseHex(end + 8, 8, &checksum)) return TrailerDamaged;
    // Keeps t below at or after bodyStart.
    if (length < TrailerFixedLength || length > (uint32_t)(size - bodyStart)) return TrailerDamaged;
    const uint8_t* t = file + size - length;
    // Covers the trailer from its start through the length field, as WriteTrailer computes it.
    if (Crc32OfBytes(t, (int32_t)(end + 8 - t)) != checksum) return TrailerDamaged;
    if (!ParseHex(t, 8, &trailer->bodyLength) || !ParseHex(t + 8, 8, &trailer->bodyCrc) ||
        !ParseHex(t + 16, 2, &count) || count < 1 || count > MaxSteps ||
        length != TrailerSize((uint8_t)count))
        return TrailerDamaged;
    trailer->stepCount = (uint8_t)count;
    const uint8_t* s = t + 18;
    for (uint32_t i = 0; i < count; i++, s += TrailerStepLength) {
        StepResult* r = &trailer->results[i];
        // A '-' step still has its size and CRC parsed; the writer puts zeros there.
        r->known = s[0] == 'R';
        if ((!r->known && s[0] != '-') || !ParseHex(s + 1, 8, &r->size) ||
            !ParseHex(s + 9, 8, &r->crc))
            return TrailerDamaged;
    }
    // The bytes from bodyStart to the trailer must match the body length and CRC it records.
    int32_t body = (int32_t)(t - file) - bodyStart;
    if (trailer->bodyLength != (uint32_t)body ||
        Crc32OfBytes(file + bodyStart, body) != trailer->bodyCrc)
        return TrailerDamaged;
    return TrailerValid;
}

size_t TrailerSize(uint8_t stepCount) {
    return TrailerFixedLength + (size_t)stepCount * TrailerStepLength;
}

size_t WriteTrailer(const PatchTrailer* trailer, uint8_t* out) {
    uint8_t* o = PutHex(out, trailer->bodyLength, 8);
    o = PutHex(o, trailer->bodyCrc, 8);
    o = PutHex(o, trailer->stepCount, 2);
    for (int i = 0; i < trailer->stepCount; i++) {
        const StepResult* r = &trailer->results[i];
        *o++ = r->known ? 'R' : '-';
        o = PutHex(o, r->known ? r->size : 0, 8);
        o = PutHex(o, r->known ? r->crc : 0, 8);
    }
    size_t length = TrailerSize(trailer->stepCount);
    o = PutHex(o, (uint32_t)length, 8);
    o = PutHex(o, Crc32OfBytes(out, (int32_t)(o - out)), 8);
    memcpy(o, Magic, TrailerMagicLength);
    return length;
}
