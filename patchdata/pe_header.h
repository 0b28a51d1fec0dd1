// The few fields of a PE header that the format cares about: the two that
// signing rewrites (the optional header's CheckSum and the certificate
// table's entry in the data directories), read with bounds checks before
// every read.
#pragma once

#include <stdint.h>

struct PeFields {
    uint32_t checksum; // offset of the optional header's CheckSum (4 bytes)
    uint32_t security; // offset of the certificate table's entry (8 bytes: offset, size)
};

// Whether the first length bytes hold a PE header whose fields lie within
// them.
bool FindPeFields(const uint8_t* bytes, uint32_t length, PeFields* fields);

uint32_t LoadU32(const uint8_t* bytes);
