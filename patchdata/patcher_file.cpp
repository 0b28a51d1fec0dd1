#include "patchdata/patcher_file.h"

#include <string.h>

bool AsksForTrailer(uint8_t reservedByte) {
    uint8_t diff = (uint8_t)(reservedByte ^ TrailerFollowsMark);
    return (diff & (diff - 1)) == 0; // no bit or one bit apart
}

static uint32_t LoadU32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The PE header's fields, bounds checked before each read: the DOS header's
// pointer at 0x3C, "PE\0\0", the optional header's magic (0x10B for PE32,
// 0x20B for PE32+), and the fifth data directory, the certificate table,
// whose address is a file offset.
bool FindCertificateTable(const uint8_t* bytes, int32_t size, int32_t* offset, int32_t* length) {
    if (size < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
    uint32_t pe = LoadU32(bytes + 0x3C);
    if (pe > (uint32_t)size - 24 - 2 || memcmp(bytes + pe, "PE\0\0", 4) != 0) return false;
    uint32_t optional = pe + 24;
    uint32_t magic = (uint32_t)bytes[optional] | (uint32_t)bytes[optional + 1] << 8;
    uint32_t directories = optional + (magic == 0x20B ? 112 : 96);
    if (magic != 0x10B && magic != 0x20B) return false;
    uint32_t count = 0;
    if (directories - 4 > (uint32_t)size - 4) return false;
    count = LoadU32(bytes + directories - 4); // NumberOfRvaAndSizes
    uint32_t entry = directories + 4 * 8;
    if (count < 5 || entry > (uint32_t)size - 8) return false;
    uint32_t at = LoadU32(bytes + entry), bytesOf = LoadU32(bytes + entry + 4);
    if (at == 0 || bytesOf == 0 || at > (uint32_t)size || bytesOf > (uint32_t)size - at)
        return false;
    *offset = (int32_t)at;
    *length = (int32_t)bytesOf;
    return true;
}

// The patcher's own bytes end before a certificate table and the zeros
// that align it to 8 bytes; a trailer's last byte is never zero.
static int32_t PatcherEnd(const uint8_t* bytes, int32_t size, PatcherFile* file) {
    file->signatureStart = -1;
    file->signatureSize = 0;
    int32_t at = 0, length = 0;
    if (!FindCertificateTable(bytes, size, &at, &length) || at + length != size) return size;
    file->signatureStart = at;
    file->signatureSize = length;
    int32_t end = at;
    for (int i = 0; i < 7 && end > 0 && bytes[end - 1] == 0; i++) end--;
    return end;
}

static PatchReadStatus Fail(PatchData* patch, PatcherFile* file, PatchReadStatus status) {
    ReleaseOperations(patch);
    file->read.status = status;
    return status;
}

PatchReadStatus ReadPatcherFile(const uint8_t* bytes, int32_t size, const uint8_t* marker,
                                PatchData* patch, PatcherFile* file) {
    memset(file, 0, sizeof *file);
    memset(patch, 0, sizeof *patch);
    file->end = PatcherEnd(bytes, size, file);
    file->markerOffset = FindMarker(bytes, file->end, marker);
    file->blockOffset = -1;
    file->read = {PatchReadNoMarker, 0, nullptr, -1, -1};
    if (file->markerOffset < 0) return PatchReadNoMarker;
    file->blockOffset = file->markerOffset + MarkerLength;
    file->read = ReadPatchData(bytes, file->end, file->blockOffset, patch);
    if (file->read.status != PatchReadOk) return file->read.status;
    file->trailerStatus = ReadTrailer(bytes, file->end, file->blockOffset, &file->trailer);
    if (file->trailerStatus != TrailerValid) file->trailer.stepCount = 0;
    // A trailer must vouch for this very block; a block that asks for one
    // and has none lost it to damage.
    bool damaged =
        file->trailerStatus == TrailerDamaged ||
        (file->trailerStatus == TrailerAbsent && AsksForTrailer(patch->header.reservedByte)) ||
        (file->trailerStatus == TrailerValid && file->trailer.stepCount != patch->header.stepCount);
    if (!damaged) return PatchReadOk;
    file->read.offset = file->end;
    file->read.expected = "an intact integrity trailer";
    return Fail(patch, file, PatchReadDamaged);
}
