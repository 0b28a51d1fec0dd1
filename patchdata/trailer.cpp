/*
 * Reads and writes the integrity trailer and the versions section that ends just before it.
 * ReadTrailer takes the magic at the file's end to pick the form, parses the fixed hex fields,
 * checks the trailer's own CRC, then the body's length and CRC, and only then hands off to
 * ReadVersions (and ReadMinimums for the second form) to walk the versions section backwards from
 * T. The writers mirror the readers field by field: WriteVersions emits the bytes VersionsSize
 * counts, and WriteTrailer emits TrailerLength bytes with the checksum over what it has just
 * written.
 */
#include "patchdata/trailer.h"

#include <string.h>

#include "patchdata/crc32.h"
#include "patchdata/pe_header.h"

// No '@' in it: see the header.
static const char Magic[TrailerMagicLength + 1] = "#selfpatch-trailer-2";
static const char MagicV1[TrailerMagicLength + 1] = "#selfpatch-trailer-1";
static const char MagicV3[TrailerMagicLength + 1] = "#selfpatch-trailer-3";
static const char VersionsMagic[VersionsMagicLength + 1] = "#selfpatch-versions-1";
static const char VersionsMagic2[VersionsMagicLength + 1] = "#selfpatch-versions-2";

// digits upper-case hex digits at text; false on any other byte.
static bool ParseHex(const uint8_t* text, int digits, uint32_t* value) {
    // Accumulates most significant digit first: "00A1" with 4 digits gives 0xA1; lower-case hex is
    // refused.
    uint32_t v = 0;
    for (int i = 0; i < digits; i++) {
        uint8_t c = text[i];
        if (c >= '0' && c <= '9')
            c -= '0';
        else if (c >= 'A' && c <= 'F')
            c -= 'A' - 10;
        else
            return false;
        v = v << 4 | c;
    }
    *value = v;
    return true;
}

static uint8_t* PutHex(uint8_t* out, uint32_t value, int digits) {
    // Fills from the last digit backwards, so bits above digits*4 are dropped: 0x1F with 2 digits
    // gives "1F".
    for (int i = digits - 1; i >= 0; i--, value >>= 4) out[i] = "0123456789ABCDEF"[value & 15];
    return out + digits;
}

// The versions section that ends at t, if the body ends with its magic; the
// body's CRC has vouched for its bytes already.
static TrailerStatus ReadMinimums(const uint8_t* body, const uint8_t** v, PatchTrailer* trailer) {
    uint32_t count = (*v)[0] | (*v)[1] << 8;
    // Requires room for the entries plus the builds' count before *v, and caps count so the
    // minimums array cannot overflow.
    if (*v - body < (ptrdiff_t)(count * MinimumEntryLength + 2) || count > MaxOpMinimums)
        return TrailerDamaged;
    const uint8_t* e = *v - count * MinimumEntryLength;
    for (uint32_t i = 0; i < count; i++, e += MinimumEntryLength) {
        OpMinimum* m = &trailer->minimums[i];
        // Stored from 1; a stored 0 wraps to 255 and then fails the step check below.
        m->step = (uint8_t)(e[0] - 1u);
        m->op = (uint16_t)(e[1] | e[2] << 8);
        m->count =
            (uint32_t)e[3] | (uint32_t)e[4] << 8 | (uint32_t)e[5] << 16 | (uint32_t)e[6] << 24;
        // Steps must not decrease, which keeps the grouping by step that PatchTrailer promises.
        bool ordered = i == 0 || m->step >= trailer->minimums[i - 1].step;
        if (m->step >= trailer->stepCount || m->count == 0 || !ordered) return TrailerDamaged;
    }
    trailer->minimumCount = (uint16_t)count;
    *v -= count * MinimumEntryLength + 2; // the builds' count
    return TrailerValid;
}

static TrailerStatus ReadVersions(const uint8_t* body, const uint8_t* t, PatchTrailer* trailer) {
    // Points at the last count field: the builds' count in the first form, the minimums' count in
    // the second.
    const uint8_t* v = t - VersionsMagicLength - 2; // the count
    // A body too short to hold a section has none; the body's CRC already holds, so this is still
    // valid.
    if (v < body) return TrailerValid;
    bool second = memcmp(v + 2, VersionsMagic2, VersionsMagicLength) == 0;
    if (!second && memcmp(v + 2, VersionsMagic, VersionsMagicLength) != 0) return TrailerValid;
    if (second && ReadMinimums(body, &v, trailer) != TrailerValid) return TrailerDamaged;
    uint32_t count = v[0] | v[1] << 8;
    if (v - body < (ptrdiff_t)(count * VersionEntryLength)) return TrailerDamaged;
    for (const uint8_t* e = v - count * VersionEntryLength; e < v; e += VersionEntryLength) {
        // The high bit is anyVersion; a stored step 0 wraps to a huge value and is refused.
        uint32_t step = (e[0] & 0x7Fu) - 1u;
        if (step >= trailer->stepCount || trailer->versions[step].count == MaxKnownVersions)
            return TrailerDamaged;
        StepVersions* s = &trailer->versions[step];
        // Every entry of a step sets this, so the last one read wins.
        s->anyVersion = (uint8_t)(e[0] >> 7);
        memcpy(&s->list[s->count++], e + 1, sizeof(KnownVersion)); // little-endian, like x86
    }
    return TrailerValid;
}

TrailerStatus ReadTrailer(const uint8_t* file, int32_t size, int32_t bodyStart,
                          PatchTrailer* trailer) {
    memset(trailer, 0, sizeof *trailer);
    // Needs room after bodyStart for at least the shortest form's fixed fields.
    if (size < bodyStart + TrailerFixedLengthV1) return TrailerAbsent;
    const uint8_t* magic = file + size - TrailerMagicLength;
    bool v1 = memcmp(magic, MagicV1, TrailerMagicLength) == 0;
    bool v3 = memcmp(magic, MagicV3, TrailerMagicLength) == 0;
    if (!v1 && !v3 && memcmp(magic, Magic, TrailerMagicLength) != 0) return TrailerAbsent;
    uint32_t fixed = v1 ? TrailerFixedLengthV1 : v3 ? TrailerFixedLengthV3 : TrailerFixedLength;
    // The length field, with the checksum's 8 digits right after it.
    const uint8_t* end = file + size - TrailerMagicLength - 16; // the length field
    uint32_t length = 0, checksum = 0, count = 0;
    if (!ParseHex(end, 8, &length) || !ParseHex(end + 8, 8, &checksum)) return TrailerDamaged;
    // Keeps T inside the bytes after bodyStart, so every later read stays in the file.
    if (length < fixed || length > (uint32_t)(size - bodyStart)) return TrailerDamaged;
    const uint8_t* t = file + size - length;
    // The checksum covers T up to and including the length field.
    if (Crc32OfBytes(t, (int32_t)(end + 8 - t)) != checksum) return TrailerDamaged;
    // The length must match the step count exactly: the second form with 2 steps is 70 + 2 * 17 =
    // 104 bytes.
    if (!ParseHex(t, 8, &trailer->bodyLength) || !ParseHex(t + 8, 8, &trailer->bodyCrc) ||
        !ParseHex(t + 16, 2, &count) || count < 1 || count > MaxSteps ||
        length != fixed + count * TrailerStepLength)
        return TrailerDamaged;
    trailer->stepCount = (uint8_t)count;
    // Past bodyLength, bodyCrc and the two-digit step count.
    const uint8_t* s = t + 18;
    for (uint32_t i = 0; i < count; i++, s += TrailerStepLength) {
        StepResult* r = &trailer->results[i];
        r->known = s[0] == 'R';
        // A '-' entry still needs valid hex digits, though the writer puts zeros there.
        if ((!r->known && s[0] != '-') || !ParseHex(s + 1, 8, &r->size) ||
            !ParseHex(s + 9, 8, &r->crc))
            return TrailerDamaged;
    }
    // The first form has no stub fields; stubLength stays 0, so the stub is not vouched for.
    if (!v1 && (!ParseHex(s, 8, &trailer->stubLength) || !ParseHex(s + 8, 8, &trailer->stubCrc)))
        return TrailerDamaged;
    // A zero compact length is refused, since a block without a compact section gets the second
    // form.
    if (v3 && (!ParseHex(s + 16, 8, &trailer->compactLength) || trailer->compactLength == 0))
        return TrailerDamaged;
    // The body runs from bodyStart to T and must match both the recorded length and CRC.
    int32_t body = (int32_t)(t - file) - bodyStart;
    if (trailer->bodyLength != (uint32_t)body ||
        Crc32OfBytes(file + bodyStart, body) != trailer->bodyCrc)
        return TrailerDamaged;
    // The versions section lies inside the body, so it is parsed only after the body's CRC has
    // held.
    return ReadVersions(file + bodyStart, t, trailer);
}

size_t TrailerSize(uint8_t stepCount) {
    return TrailerFixedLength + (size_t)stepCount * TrailerStepLength;
}

size_t TrailerLength(const PatchTrailer* trailer) {
    // The third form adds the 8-digit compactLength.
    return TrailerSize(trailer->stepCount) + (trailer->compactLength ? 8 : 0);
}

size_t WriteTrailer(const PatchTrailer* trailer, uint8_t* out) {
    uint8_t* o = PutHex(out, trailer->bodyLength, 8);
    o = PutHex(o, trailer->bodyCrc, 8);
    o = PutHex(o, trailer->stepCount, 2);
    for (int i = 0; i < trailer->stepCount; i++) {
        const StepResult* r = &trailer->results[i];
        *o++ = r->known ? 'R' : '-';
        // Unknown results are written as zeros whatever size and crc hold.
        o = PutHex(o, r->known ? r->size : 0, 8);
        o = PutHex(o, r->known ? r->crc : 0, 8);
    }
    o = PutHex(o, trailer->stubLength, 8);
    o = PutHex(o, trailer->stubCrc, 8);
    // A non-zero compactLength both adds this field and selects the third form's magic below.
    if (trailer->compactLength) o = PutHex(o, trailer->compactLength, 8);
    size_t length = TrailerLength(trailer);
    // The length counts itself, the checksum and the magic too, as the reader's check expects.
    o = PutHex(o, (uint32_t)length, 8);
    // Covers every byte written so far, the length field included, matching the reader's range.
    o = PutHex(o, Crc32OfBytes(out, (int32_t)(o - out)), 8);
    memcpy(o, trailer->compactLength ? MagicV3 : Magic, TrailerMagicLength);
    return length;
}

bool EndsWithVersionsMagic(const uint8_t* bytes, size_t count) {
    if (count < VersionsMagicLength) return false;
    const uint8_t* end = bytes + count - VersionsMagicLength;
    return memcmp(end, VersionsMagic, VersionsMagicLength) == 0 ||
           memcmp(end, VersionsMagic2, VersionsMagicLength) == 0;
}

size_t VersionsSize(const PatchTrailer* trailer, bool needEmpty) {
    size_t count = 0;
    for (int i = 0; i < trailer->stepCount; i++) count += trailer->versions[i].count;
    // Nothing to write: 0. With needEmpty an empty section is still 2 + 21 = 23 bytes; one build
    // and no minimums make 17 + 2 + 21 = 40.
    if (count == 0 && trailer->minimumCount == 0 && !needEmpty) return 0;
    size_t minimums = trailer->minimumCount ? trailer->minimumCount * MinimumEntryLength + 2 : 0;
    return count * VersionEntryLength + 2 + minimums + VersionsMagicLength;
}

void StepMinimums(const PatchTrailer* trailer, int step, const OpMinimum** first, int32_t* count) {
    *first = 0;
    *count = 0;
    for (int i = 0; i < trailer->minimumCount; i++) {
        if (trailer->minimums[i].step != step) continue;
        if (!*first) *first = &trailer->minimums[i];
        ++*count;
    }
}

static uint8_t* PutLe(uint8_t* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++, value >>= 8) out[i] = (uint8_t)value;
    return out + bytes;
}

size_t WriteVersions(const PatchTrailer* trailer, bool needEmpty, uint8_t* out) {
    size_t size = VersionsSize(trailer, needEmpty);
    if (size == 0) return 0;
    uint8_t* o = out;
    for (int i = 0; i < trailer->stepCount; i++) {
        const StepVersions* s = &trailer->versions[i];
        for (int j = 0; j < s->count; j++) {
            const KnownVersion* k = &s->list[j];
            *o++ = (uint8_t)((i + 1) | (s->anyVersion ? 0x80 : 0));
            o = PutLe(o, k->size, 4);
            o = PutLe(o, k->crc, 4);
            o = PutLe(o, k->resultSize, 4);
            o = PutLe(o, k->resultCrc, 4);
        }
    }
    // The builds' count is derived from the bytes the entries took.
    size_t builds = (size_t)(o - out) / VersionEntryLength;
    o = PutLe(o, (uint32_t)builds, 2);
    for (int i = 0; i < trailer->minimumCount; i++) {
        const OpMinimum* m = &trailer->minimums[i];
        *o++ = (uint8_t)(m->step + 1);
        o = PutLe(o, m->op, 2);
        o = PutLe(o, m->count, 4);
    }
    // Only the second form has minimums and their count, which the reader finds right before the
    // magic.
    if (trailer->minimumCount) o = PutLe(o, trailer->minimumCount, 2);
    memcpy(o, trailer->minimumCount ? VersionsMagic2 : VersionsMagic, VersionsMagicLength);
    return size;
}

uint32_t StubCrc32(const uint8_t* bytes, int32_t length) {
    PeFields pe;
    // An empty or negative length gives 0.
    if (length <= 0) return 0;
    // Bytes without a PE header are hashed whole.
    if (!FindPeFields(bytes, (uint32_t)length, &pe)) return Crc32OfBytes(bytes, length);
    uint32_t checksum = pe.checksum, security = pe.security;
    // One running value is carried through all the ranges, so the result is the CRC-32 of the
    // bytes with the 4-byte CheckSum and the 8-byte certificate entry cut out.
    uint32_t crc = 0xFFFFFFFFu;
    crc = Crc32Update(bytes, (int32_t)checksum, crc);
    crc = Crc32Update(bytes + checksum + 4, (int32_t)(security - checksum - 4), crc);
    // Bytes after the certificate entry are hashed only when there are any.
    if (length > (int32_t)(security + 8))
        crc = Crc32Update(bytes + security + 8, length - (int32_t)(security + 8), crc);
    return ~crc;
}
