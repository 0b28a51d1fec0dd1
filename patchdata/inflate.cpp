#include "patchdata/inflate.h"

#include <stddef.h>
#include <string.h>

namespace {

enum { ModeHeader, ModeStored, ModeCodes };
enum { WindowMask = InflateWindowSize - 1, EndOfBlock = 256, MaxCodeBits = 15 };

// Lengths 3 to 258 and distances 1 to 32768: the base of each code and its
// extra bits (RFC 1951, 3.2.5). Tables rather than the rule that makes
// them: in the patcher, code counts where read-only data has room.
const uint16_t LengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t LengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t DistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                   33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                   1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t DistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block gives the code length code's lengths.
const uint8_t LengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

InflateStatus Fail(Inflater* s, InflateStatus status) {
    s->status = status;
    return status;
}

bool Damaged(Inflater* s) { return Fail(s, InflateDamaged), false; }

// Takes whole bytes into the bit buffer while there is room for them.
void Refill(Inflater* s) {
    while (s->bitCount <= 24 && s->inPosition < s->inLength) {
        s->bits |= (uint32_t)s->in[s->inPosition++] << s->bitCount;
        s->bitCount += 8;
    }
}

// The next count bits (count <= 16), the first in bit 0; false when the
// stream ends first.
bool TakeBits(Inflater* s, int32_t count, uint32_t* value) {
    if (s->bitCount < count) Refill(s);
    if (s->bitCount < count) return Damaged(s);
    *value = s->bits & ((1u << count) - 1);
    s->bits >>= count;
    s->bitCount -= count;
    return true;
}

// Builds code from lengths[0, n). A set of lengths that gives more codes
// than the bits can hold is refused; one that gives fewer is taken, and a
// code it leaves out is refused where the stream uses it.
bool BuildCode(InflateCode* code, const uint8_t* lengths, int32_t n) {
    memset(code, 0, sizeof *code);
    for (int32_t i = 0; i < n; i++) code->count[lengths[i]]++;
    int32_t left = 1;
    for (int32_t length = 1; length <= MaxCodeBits; length++) {
        left = (left << 1) - code->count[length];
        if (left < 0) return false;
    }
    uint16_t offsets[16];
    uint32_t next[16];
    offsets[1] = 0;
    next[1] = 0;
    for (int32_t length = 1; length < MaxCodeBits; length++) {
        offsets[length + 1] = (uint16_t)(offsets[length] + code->count[length]);
        next[length + 1] = (next[length] + code->count[length]) << 1;
    }
    for (int32_t symbol = 0; symbol < n; symbol++) {
        int32_t length = lengths[symbol];
        if (length == 0) continue;
        code->symbol[offsets[length]++] = (uint16_t)symbol;
        uint32_t value = next[length]++;
        if (length > InflateFastBits) continue;
        // The stream sends a code's first bit first: the table is looked up
        // by the bits reversed.
        uint32_t reversed = 0;
        for (int32_t i = 0; i < length; i++) reversed |= ((value >> i) & 1u) << (length - 1 - i);
        for (uint32_t i = reversed; i < (1u << InflateFastBits); i += 1u << length)
            code->fast[i] = (uint16_t)(symbol << 4 | length);
    }
    code->count[0] = 0;
    return true;
}

// The next symbol of code, or -1 (with the status set) when the stream ends
// first or sends a code the lengths left out.
int32_t Decode(Inflater* s, const InflateCode* code) {
    if (s->bitCount < MaxCodeBits) Refill(s);
    uint32_t entry = code->fast[s->bits & ((1u << InflateFastBits) - 1)];
    if (entry && (int32_t)(entry & 15) <= s->bitCount) {
        s->bits >>= entry & 15;
        s->bitCount -= (int32_t)(entry & 15);
        return (int32_t)(entry >> 4);
    }
    // Canonical decoding, a bit at a time: the codes of each length follow
    // those of the length before, shifted by one bit.
    int32_t value = 0, first = 0, index = 0;
    for (int32_t length = 1; length <= MaxCodeBits && length <= s->bitCount; length++) {
        value |= (int32_t)((s->bits >> (length - 1)) & 1u);
        int32_t count = code->count[length];
        if (value - first < count) {
            s->bits >>= length;
            s->bitCount -= length;
            return code->symbol[index + value - first];
        }
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    Fail(s, InflateDamaged);
    return -1;
}

// The fixed codes: literals 0-143 take 8 bits, 144-255 9, the codes 256-279
// 7 and the rest 8; every distance code 5.
void BuildFixedCodes(Inflater* s) {
    uint8_t lengths[288];
    memset(lengths, 8, 288);
    memset(lengths + 144, 9, 112);
    memset(lengths + 256, 7, 24);
    BuildCode(&s->literals, lengths, 288);
    memset(lengths, 5, 30);
    BuildCode(&s->distances, lengths, 30);
}

// A dynamic block's header: the code length code, then the lengths of the
// literal/length and distance codes, run-length coded with it.
bool ReadDynamicCodes(Inflater* s) {
    // Repeat codes 16 (the last length), 17 and 18 (zeros): their extra
    // bits and the least count.
    static const uint8_t RepeatBits[3] = {2, 3, 7}, RepeatLeast[3] = {3, 3, 11};
    uint32_t counts;
    if (!TakeBits(s, 14, &counts)) return false;
    uint32_t literalCount = (counts & 31) + 257, distanceCount = (counts >> 5 & 31) + 1;
    if (literalCount > 286 || distanceCount > 30) return Damaged(s);
    uint8_t lengths[286 + 30];
    memset(lengths, 0, 19);
    for (uint32_t i = 0; i < (counts >> 10) + 4; i++) {
        uint32_t length;
        if (!TakeBits(s, 3, &length)) return false;
        lengths[LengthOrder[i]] = (uint8_t)length;
    }
    // The code length code lives in the literal code's place until the
    // lengths it codes are known.
    if (!BuildCode(&s->literals, lengths, 19)) return Damaged(s);
    uint32_t total = literalCount + distanceCount;
    for (uint32_t i = 0; i < total;) {
        int32_t symbol = Decode(s, &s->literals);
        if (symbol < 0) return false;
        if (symbol < 16) {
            lengths[i++] = (uint8_t)symbol;
            continue;
        }
        uint32_t repeat, k = (uint32_t)symbol - 16;
        if (!TakeBits(s, RepeatBits[k], &repeat)) return false;
        repeat += RepeatLeast[k];
        if ((k == 0 && i == 0) || repeat > total - i) return Damaged(s);
        memset(lengths + i, k == 0 ? lengths[i - 1] : 0, repeat);
        i += repeat;
    }
    // A block without an end-of-block code could never end.
    if (lengths[EndOfBlock] == 0 || !BuildCode(&s->literals, lengths, (int32_t)literalCount) ||
        !BuildCode(&s->distances, lengths + literalCount, (int32_t)distanceCount))
        return Damaged(s);
    return true;
}

// Room left under the limit for count more bytes.
bool Fits(Inflater* s, uint32_t count) {
    if (count <= s->limit - s->total) return true;
    return Fail(s, InflateTooLong), false;
}

bool ReadBlockHeader(Inflater* s) {
    uint32_t header;
    if (!TakeBits(s, 3, &header)) return false;
    s->final = (uint8_t)(header & 1);
    switch (header >> 1) {
    case 0: {
        // A stored block starts at the next whole byte; the bytes already
        // taken into the bit buffer go back to the input.
        s->bits >>= s->bitCount & 7;
        s->bitCount -= s->bitCount & 7;
        uint32_t length, complement;
        if (!TakeBits(s, 16, &length) || !TakeBits(s, 16, &complement)) return false;
        if ((length ^ 0xFFFFu) != complement) return Damaged(s);
        s->inPosition -= (uint32_t)(s->bitCount / 8);
        s->bits = 0;
        s->bitCount = 0;
        s->storedLeft = length;
        s->mode = ModeStored;
        return Fits(s, length);
    }
    case 1: BuildFixedCodes(s); break;
    case 2:
        if (!ReadDynamicCodes(s)) return false;
        break;
    default: return Damaged(s);
    }
    s->mode = ModeCodes;
    return true;
}

void Put(Inflater* s, uint8_t* out, uint32_t* done, uint8_t byte) {
    s->window[s->windowPosition++ & WindowMask] = byte;
    if (out) out[*done] = byte;
    ++*done;
    s->total++;
}

// The length and distance of a match whose length symbol is symbol (257
// to 285), checked against the bytes given so far and the limit; false on
// a failure.
bool ReadMatch(Inflater* s, int32_t symbol, uint32_t* length, uint32_t* distance) {
    symbol -= 257;
    if (symbol >= 29) return Damaged(s);
    uint32_t extra, distanceExtra;
    if (!TakeBits(s, LengthExtra[symbol], &extra)) return false;
    *length = LengthBase[symbol] + extra;
    int32_t code = Decode(s, &s->distances);
    if (code < 0) return false;
    if (code >= 30) return Damaged(s);
    if (!TakeBits(s, DistanceExtra[code], &distanceExtra)) return false;
    *distance = DistanceBase[code] + distanceExtra;
    // A match cannot reach back before the stream's first byte.
    if (*distance > s->total) return Damaged(s);
    return Fits(s, *length);
}

// The next literal or match of a block of codes; false at its end or on a
// failure.
bool DecodeSymbol(Inflater* s, uint8_t* out, uint32_t* done) {
    int32_t symbol = Decode(s, &s->literals);
    if (symbol < 0) return false;
    if (symbol == EndOfBlock) {
        s->mode = ModeHeader;
        return true;
    }
    if (symbol < EndOfBlock) {
        if (!Fits(s, 1)) return false;
        Put(s, out, done, (uint8_t)symbol);
        return true;
    }
    return ReadMatch(s, symbol, &s->copyLength, &s->copyDistance);
}

uint32_t Least(uint32_t a, uint32_t b) { return a < b ? a : b; }

// A match's bytes within the window: from lies distance bytes before to, or
// (the ring wrapped) far after it. Where the match is longer than its
// distance it reads bytes it writes, and repeats them, as RFC 1951 copies:
// a byte at a time, forwards. A run of one byte (distance 1) is common (the
// zeros of adds), and is set in one piece.
void CopyMatch(uint8_t* to, const uint8_t* from, uint32_t n, uint32_t distance) {
    if (n <= distance) {
        memmove(to, from, n);
    } else if (distance == 1) {
        memset(to, *from, n);
    } else {
        for (uint32_t i = 0; i < n; i++) to[i] = from[i];
    }
}

// The next bytes of a stored block, or of a match (the window's bytes
// copyDistance back), in pieces that stay within the window's end.
void GiveStoredOrCopied(Inflater* s, uint8_t* out, uint32_t* done, uint32_t count) {
    while (*done < count) {
        uint32_t to = s->windowPosition & WindowMask;
        uint32_t n = Least(count - *done, InflateWindowSize - to);
        const uint8_t* from;
        if (s->copyLength) {
            uint32_t at = (s->windowPosition - s->copyDistance) & WindowMask;
            n = Least(Least(n, s->copyLength), InflateWindowSize - at);
            CopyMatch(s->window + to, s->window + at, n, s->copyDistance);
            s->copyLength -= n;
            from = 0;
        } else if (s->mode == ModeStored && s->storedLeft) {
            n = Least(Least(n, s->storedLeft), s->inLength - s->inPosition);
            if (n == 0) {
                Fail(s, InflateDamaged);
                return;
            }
            from = s->in + s->inPosition;
            s->inPosition += n;
            s->storedLeft -= n;
        } else {
            return;
        }
        // No match follows the final block: its stored bytes (those of a
        // stream kept decoded above all) need no place in the window.
        const uint8_t* bytes = s->window + to;
        if (from && s->final)
            bytes = from;
        else if (from)
            memcpy(s->window + to, from, n);
        if (out) memcpy(out + *done, bytes, n);
        s->windowPosition += n;
        s->total += n;
        *done += n;
    }
}

// A block's codes decoded straight into out, where the stream's bytes so
// far lie: a match copies from out itself rather than through the window.
void DecodeBlockInto(Inflater* s, uint8_t* out) {
    for (;;) {
        int32_t symbol = Decode(s, &s->literals);
        if (symbol < 0) return;
        if (symbol == EndOfBlock) {
            s->mode = ModeHeader;
            return;
        }
        if (symbol < EndOfBlock) {
            if (!Fits(s, 1)) return;
            out[s->total++] = (uint8_t)symbol;
            continue;
        }
        uint32_t length, distance;
        if (!ReadMatch(s, symbol, &length, &distance)) return;
        uint8_t* to = out + s->total;
        CopyMatch(to, to - distance, length, distance);
        s->total += length;
    }
}

// A stored block's bytes straight into out.
void CopyStoredInto(Inflater* s, uint8_t* out) {
    uint32_t n = Least(s->storedLeft, s->inLength - s->inPosition);
    memcpy(out + s->total, s->in + s->inPosition, n);
    s->inPosition += n;
    s->total += n;
    s->storedLeft -= n;
    // The stream ended within the block: its bytes so far are given, as
    // InflateRead gives them.
    if (s->storedLeft) Fail(s, InflateDamaged);
}

// A block has ended (or none has begun): the next one's header, or the
// stream's end after the final one.
void BetweenBlocks(Inflater* s) {
    if (s->mode == ModeStored)
        s->mode = ModeHeader;
    else if (s->final)
        s->status = InflateEnd;
    else
        ReadBlockHeader(s);
}

} // namespace

void InflateStart(Inflater* inflater, const uint8_t* stream, uint32_t length, uint32_t limit) {
    // Everything before the window starts at zero (ModeHeader, InflateOk).
    memset(inflater, 0, offsetof(Inflater, window));
    inflater->in = stream;
    inflater->inLength = length;
    inflater->limit = limit;
}

void InflateTakeDecoded(Inflater* inflater, const uint8_t* bytes, uint32_t length) {
    inflater->in = bytes;
    inflater->inLength = length;
    inflater->mode = ModeStored;
    inflater->storedLeft = length;
    inflater->final = 1;
}

uint32_t InflateRead(Inflater* inflater, uint8_t* out, uint32_t count) {
    Inflater* s = inflater;
    uint32_t done = 0;
    while (done < count && s->status == InflateOk) {
        if (s->copyLength || (s->mode == ModeStored && s->storedLeft)) {
            GiveStoredOrCopied(s, out, &done, count);
        } else if (s->mode == ModeCodes) {
            DecodeSymbol(s, out, &done);
        } else {
            BetweenBlocks(s);
        }
    }
    return done;
}

uint32_t InflateAll(Inflater* inflater, uint8_t* out) {
    Inflater* s = inflater;
    while (s->status == InflateOk) {
        if (s->mode == ModeCodes) {
            DecodeBlockInto(s, out);
        } else if (s->mode == ModeStored && s->storedLeft) {
            CopyStoredInto(s, out);
        } else {
            BetweenBlocks(s);
        }
    }
    return s->total;
}
