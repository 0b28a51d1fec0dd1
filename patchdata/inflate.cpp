#include "patchdata/inflate.h"

#include <string.h>

namespace {

enum { ModeHeader, ModeStored, ModeCodes };
enum { WindowMask = InflateWindowSize - 1, EndOfBlock = 256, MaxCodeBits = 15 };

// Lengths 3 to 258 and distances 1 to 32768 (RFC 1951, 3.2.5): each code
// after the first few stands for a base and extra bits, in groups of four
// (lengths) or two (distances) with one more extra bit each; the bases are
// worked out here rather than held in tables, which the patcher would carry.
uint32_t LengthExtra(uint32_t code) { return code < 8 || code == 28 ? 0 : code / 4 - 1; }
uint32_t LengthBase(uint32_t code) {
    if (code < 8) return 3 + code;
    if (code == 28) return 258;
    return ((4 + (code & 3)) << LengthExtra(code)) + 3;
}
uint32_t DistanceExtra(uint32_t code) { return code < 4 ? 0 : code / 2 - 1; }
uint32_t DistanceBase(uint32_t code) {
    return code < 4 ? code + 1 : ((2 + (code & 1)) << DistanceExtra(code)) + 1;
}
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

// The next literal or match of a block of codes; false at its end or on a
// failure.
bool DecodeSymbol(Inflater* s, uint8_t* out, uint32_t* done) {
    int32_t symbol = Decode(s, &s->literals);
    if (symbol < 0) return false;
    if (symbol < 256) {
        if (!Fits(s, 1)) return false;
        Put(s, out, done, (uint8_t)symbol);
        return true;
    }
    if (symbol == EndOfBlock) {
        s->mode = ModeHeader;
        return true;
    }
    symbol -= 257;
    if (symbol >= 29) return Damaged(s);
    uint32_t extra, distanceExtra;
    if (!TakeBits(s, (int32_t)LengthExtra((uint32_t)symbol), &extra)) return false;
    uint32_t length = LengthBase((uint32_t)symbol) + extra;
    int32_t code = Decode(s, &s->distances);
    if (code < 0) return false;
    if (code >= 30) return Damaged(s);
    if (!TakeBits(s, (int32_t)DistanceExtra((uint32_t)code), &distanceExtra)) return false;
    uint32_t distance = DistanceBase((uint32_t)code) + distanceExtra;
    // A match cannot reach back before the stream's first byte.
    if (distance > s->total) return Damaged(s);
    if (!Fits(s, length)) return false;
    s->copyLength = length;
    s->copyDistance = distance;
    return true;
}

// The next byte of a stored block, or of a match: the window's byte
// copyDistance back.
void GiveStoredOrCopied(Inflater* s, uint8_t* out, uint32_t* done, uint32_t count) {
    while (*done < count) {
        uint8_t byte;
        if (s->copyLength) {
            byte = s->window[(s->windowPosition - s->copyDistance) & WindowMask];
            s->copyLength--;
        } else if (s->mode == ModeStored && s->storedLeft) {
            if (s->inPosition == s->inLength) {
                Fail(s, InflateDamaged);
                return;
            }
            byte = s->in[s->inPosition++];
            s->storedLeft--;
        } else {
            return;
        }
        Put(s, out, done, byte);
    }
}

} // namespace

void InflateStart(Inflater* inflater, const uint8_t* stream, uint32_t length, uint32_t limit) {
    inflater->in = stream;
    inflater->inLength = length;
    inflater->inPosition = 0;
    inflater->bits = 0;
    inflater->bitCount = 0;
    inflater->total = 0;
    inflater->limit = limit;
    inflater->status = InflateOk;
    inflater->mode = ModeHeader;
    inflater->final = 0;
    inflater->storedLeft = 0;
    inflater->copyLength = 0;
    inflater->copyDistance = 0;
    inflater->windowPosition = 0;
}

uint32_t InflateRead(Inflater* inflater, uint8_t* out, uint32_t count) {
    Inflater* s = inflater;
    uint32_t done = 0;
    while (done < count && s->status == InflateOk) {
        if (s->copyLength || (s->mode == ModeStored && s->storedLeft)) {
            GiveStoredOrCopied(s, out, &done, count);
        } else if (s->mode == ModeCodes) {
            DecodeSymbol(s, out, &done);
        } else if (s->mode == ModeStored) {
            s->mode = ModeHeader;
        } else if (s->final) {
            s->status = InflateEnd;
        } else {
            ReadBlockHeader(s);
        }
    }
    return done;
}
