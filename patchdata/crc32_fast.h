// The ways Crc32Update can compute, for the tests that hold each of them to
// the byte-at-a-time loop. Everything else calls Crc32Update, which picks the
// fastest way this processor offers on its first call.
#pragma once

#include <stdint.h>

// The byte table: entry i is i shifted through eight rounds of the
// reflected polynomial, built on first use.
const uint32_t* Crc32Table();

// One table lookup per byte: the definition the others must agree with.
uint32_t Crc32UpdateBytewise(const uint8_t* data, int32_t count, uint32_t crc);

// Eight bytes per step through eight tables derived from the constant one.
uint32_t Crc32UpdateSlicing(const uint8_t* data, int32_t count, uint32_t crc);

// 64 bytes per step by carry-less multiplication. Only where CpuHasClmul().
uint32_t Crc32UpdateClmul(const uint8_t* data, int32_t count, uint32_t crc);
