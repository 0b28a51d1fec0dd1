#include "patchdata/patcher_file.h"

#include <string.h>

#include "patchdata/pe_header.h"

bool AsksForTrailer(uint8_t reservedByte) {
    uint8_t diff = (uint8_t)(reservedByte ^ TrailerFollowsMark);
    return (diff & (diff - 1)) == 0; // no bit or one bit apart
}

// The certificate table's entry holds a file offset, not an address.
bool FindCertificateTable(const uint8_t* bytes, int32_t size, int32_t* offset, int32_t* length) {
    PeFields pe;
    if (size <= 0 || !FindPeFields(bytes, (uint32_t)size, &pe)) return false;
    uint32_t at = LoadU32(bytes + pe.security), bytesOf = LoadU32(bytes + pe.security + 4);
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
                                PatchData* patch, PatcherFile* file, const CompactRoom* room) {
    memset(file, 0, sizeof *file);
    memset(patch, 0, sizeof *patch);
    file->end = PatcherEnd(bytes, size, file);
    file->markerOffset = FindMarker(bytes, file->end, marker);
    file->blockOffset = -1;
    file->read.status = PatchReadNoMarker;
    file->read.step = file->read.op = -1;
    if (file->markerOffset < 0) return PatchReadNoMarker;
    file->blockOffset = file->markerOffset + MarkerLength;
    file->read = ReadPatchData(bytes, file->end, file->blockOffset, patch);
    if (file->read.status != PatchReadOk) return file->read.status;
    file->trailerStatus = ReadTrailer(bytes, file->end, file->blockOffset, &file->trailer);
    if (file->trailerStatus != TrailerValid) file->trailer.stepCount = 0;
    // A trailer must vouch for this very block and the program before it; a
    // block that asks for one and has none lost it to damage.
    const PatchTrailer* t = &file->trailer;
    bool stubDamaged = t->stubLength != 0 && (t->stubLength != (uint32_t)file->markerOffset ||
                                              StubCrc32(bytes, file->markerOffset) != t->stubCrc);
    bool damaged =
        file->trailerStatus == TrailerDamaged || stubDamaged ||
        (file->trailerStatus == TrailerAbsent && AsksForTrailer(patch->header.reservedByte)) ||
        (file->trailerStatus == TrailerValid && file->trailer.stepCount != patch->header.stepCount);
    if (damaged) {
        file->read.offset = file->end;
        file->read.expected = "an intact integrity trailer";
        return Fail(patch, file, PatchReadDamaged);
    }
    if (t->compactLength == 0) return PatchReadOk;
    // The compact section begins where the op records end, and ends where
    // the versions section (or the trailer) begins.
    int32_t at = file->read.offset;
    uint32_t records = (uint32_t)(at - file->blockOffset);
    uint32_t left = t->bodyLength - (EndsWithVersionsMagic(bytes + file->blockOffset, t->bodyLength)
                                         ? (uint32_t)VersionsSize(t, true)
                                         : 0);
    CompactReadStatus compact = CompactReadDamaged;
    // (The versions section, read already, lies within the body.)
    if (left >= records && left - records == t->compactLength)
        compact =
            ReadCompactSection(bytes + at, t->compactLength, t->stepCount, &file->compact, room);
    if (compact == CompactReadOk) return PatchReadOk;
    if (compact == CompactReadNoMemory) return Fail(patch, file, PatchReadNoMemory);
    file->read.expected = "an intact compact section";
    return Fail(patch, file, PatchReadDamaged);
}
