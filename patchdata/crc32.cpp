/*
 * Wraps Crc32Update with the preset and final complement to give a finished CRC-32.
 */
#include "patchdata/crc32.h"

uint32_t Crc32OfBytes(const uint8_t* bytes, int32_t count) {
    // A count of zero or below returns 0, since Crc32Update needs at least one byte.
    return count > 0 ? ~Crc32Update(bytes, count, 0xFFFFFFFFu) : 0;
}
