// Finding candidate starts for the searches: the first place in a buffer
// where one byte, or two bytes at a fixed distance, stand. Sixteen places at
// a time with SSE2 where the processor has it (checked at run time on i686,
// always there on x86_64), one at a time otherwise. The searches use these
// rather than the C library's memchr, which is a plain byte loop in some
// runtimes the patcher meets.
#pragma once

#include <stdint.h>

// The first p in [from, to) with text[p] == byte, or -1.
int32_t ScanByte(const uint8_t* text, int32_t from, int32_t to, uint8_t byte);

// The first p in [from, to) with text[p] == first and text[p + gap] ==
// second, or -1. gap > 0; text[to - 1 + gap] must lie inside the buffer.
int32_t ScanPair(const uint8_t* text, int32_t from, int32_t to, uint8_t first, int32_t gap,
                 uint8_t second);

// The same, one place at a time: what the vector code must agree with, for
// processors without SSE2 and for the tests.
int32_t ScanBytePortable(const uint8_t* text, int32_t from, int32_t to, uint8_t byte);
int32_t ScanPairPortable(const uint8_t* text, int32_t from, int32_t to, uint8_t first, int32_t gap,
                         uint8_t second);

// How common a byte is in the files patches are made for (programs and data,
// text): higher is more common. The searches scan for a pattern's least
// common fixed bytes, so that fewer places need a full comparison.
int32_t ByteCommonness(uint8_t byte);
