#include "patchdata/pe_header.h"

#include <string.h>

uint32_t LoadU32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The DOS header's pointer at 0x3C, "PE\0\0", the file header (20 bytes),
// then the optional header: its magic (0x10B for PE32, 0x20B for PE32+),
// CheckSum at 64, and the data directories at 96 (PE32) or 112, whose
// fifth entry is the certificate table.
bool FindPeFields(const uint8_t* bytes, uint32_t length, PeFields* fields) {
    if (length < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
    uint32_t pe = LoadU32(bytes + 0x3C);
    if (pe > length - 24 - 2 || memcmp(bytes + pe, "PE\0\0", 4) != 0) return false;
    uint32_t optional = pe + 24;
    uint32_t magic = (uint32_t)bytes[optional] | (uint32_t)bytes[optional + 1] << 8;
    if (magic != 0x10B && magic != 0x20B) return false;
    uint32_t directories = optional + (magic == 0x20B ? 112 : 96);
    if (directories > length - 4 * 8 - 8) return false;
    if (LoadU32(bytes + directories - 4) < 5) return false; // NumberOfRvaAndSizes
    fields->checksum = optional + 64;
    fields->security = directories + 4 * 8;
    return true;
}
