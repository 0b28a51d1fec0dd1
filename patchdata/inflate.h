// A raw DEFLATE decoder (RFC 1951: stored, fixed and dynamic Huffman
// blocks), our own, small enough for the patcher. It decodes a stream that
// lies whole in memory, a piece at a time: the caller asks for up to N more
// bytes, and the decoder keeps the last 32 KiB it produced in its window for
// the matches that reach back. It allocates nothing: all its state is the
// Inflater the caller gives it (about 37 KiB). Errors are values.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum InflateStatus {
    InflateOk,      // more may follow
    InflateEnd,     // the final block ended: every byte has been given
    InflateDamaged, // the stream breaks the format, or ends before its final block does
    InflateTooLong, // the stream decodes to more bytes than the total it was started with
};

enum { InflateWindowSize = 32768, InflateFastBits = 10 };

// A canonical Huffman code: a table of the codes up to InflateFastBits
// long, looked up by the next bits at once, and the code lengths' counts and
// symbols for the longer ones, decoded a bit at a time.
struct InflateCode {
    uint16_t fast[1 << InflateFastBits]; // symbol << 4 | length; 0: a longer code
    uint16_t count[16];                  // codes of each length
    uint16_t symbol[288];                // by length, then by value
};

struct Inflater {
    const uint8_t* in;
    uint32_t inLength;
    uint32_t inPosition;
    uint32_t bits; // the next bitCount bits of the stream, the first in bit 0
    int32_t bitCount;
    uint32_t total; // bytes given so far
    uint32_t limit; // the most the stream may decode to
    InflateStatus status;
    uint8_t mode; // a block header is next, a stored block's bytes, or codes
    uint8_t final;
    uint32_t storedLeft;
    uint32_t copyLength; // a match still to be given
    uint32_t copyDistance;
    uint32_t windowPosition;
    uint8_t window[InflateWindowSize];
    InflateCode literals;
    InflateCode distances;
};

// Starts decoding the length bytes at stream, which must decode to at most
// limit bytes.
void InflateStart(Inflater* inflater, const uint8_t* stream, uint32_t length, uint32_t limit);

// Has an inflater just started on a stream of length decoded bytes take
// them from bytes, where they are decoded already, rather than from the
// stream: it gives them as they are (as one stored block), so that the
// readers of a stream kept decoded work on it as on the stream itself.
void InflateTakeDecoded(Inflater* inflater, const uint8_t* bytes, uint32_t length);

// Gives up to count more decoded bytes at out (or drops them when out is
// null) and returns how many. Fewer than count only when the stream ends or
// fails: the status says which.
uint32_t InflateRead(Inflater* inflater, uint8_t* out, uint32_t count);

// Decodes the whole stream, as InflateRead would give it, into out, which
// has room for the limit it was started with: matches copy from out itself,
// not through the window, for a caller that keeps the stream decoded.
// Returns the bytes given; the status says how the stream ended (InflateEnd
// when it is intact), and is the one InflateRead reaches on the same stream.
uint32_t InflateAll(Inflater* inflater, uint8_t* out);

// The stream's bytes the decoder has used so far: all of them, once an
// intact stream has ended, unless more follow it.
inline uint32_t InflateUsed(const Inflater* inflater) {
    return inflater->inPosition - (uint32_t)(inflater->bitCount / 8);
}
