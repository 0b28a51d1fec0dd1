// CRC-32 of bytes: what the trailer vouches for a block with, and what the
// engine folds a whole file into.
//
// The standard CRC-32 (ISO-HDLC, IEEE 802.3, PNG, zlib): reflected polynomial
// 0xEDB88320, register preset 0xFFFFFFFF, result complemented. Check value:
// the CRC-32 of "123456789" is 0xCBF43926.
#pragma once

#include <stdint.h>

// Folds count (at least 1) bytes into the running register crc. Neither
// presets nor complements: start from 0xFFFFFFFF, complement at the end.
uint32_t Crc32Update(const uint8_t* data, int32_t count, uint32_t crc);

// The CRC-32 of count bytes (0 for none).
uint32_t Crc32OfBytes(const uint8_t* bytes, int32_t count);
