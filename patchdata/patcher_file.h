// The one reader of a patcher file: the program's own bytes, the marker, the
// block, the integrity trailer with its versions section, and an Authenticode
// signature when one was added after the block. The patcher and every
// command of the tool read a patcher through it, so they agree on what a
// file holds and on when it is damaged.
#pragma once

#include <stdint.h>

#include "patchdata/compact.h"
#include "patchdata/patchdata.h"
#include "patchdata/trailer.h"

// What the header's reservedByte holds in a block that is followed by a
// trailer. Generators without a trailer write 4; this mark is at least two
// bits away from 4, so one flipped bit can neither switch the trailer's
// check off nor make a block without a trailer ask for one.
enum : uint8_t { TrailerFollowsMark = 0xA5 };

// Whether reservedByte says a trailer must follow: the mark, or a value one
// bit away from it (the mark, damaged).
bool AsksForTrailer(uint8_t reservedByte);

struct PatcherFile {
    int32_t markerOffset; // where the last marker begins; -1 when there is none
    int32_t blockOffset;  // the byte after the marker: where the body begins
    // The bytes that make the patcher: the whole file, or the part before
    // the signature's padding and certificate table.
    int32_t end;
    int32_t signatureStart; // the certificate table's offset; -1 when unsigned
    int32_t signatureSize;
    PatchReadResult read; // how reading the block went
    TrailerStatus trailerStatus;
    PatchTrailer trailer; // stepCount 0 when there is none
    // The compact section a trailer of the third form declares: its stream
    // points into the caller's bytes. stream is null when there is none.
    CompactSection compact;
};

// Reads the patcher in size bytes, with marker as the marker to look for,
// into patch (cleared first) and file. PatchReadOk only when the block reads
// whole and its trailer, where there is one or the block asks for one,
// vouches for it; on any other status patch holds no operations. A damaged
// trailer reads as PatchReadDamaged, with the trailer's own status in file,
// and so does a compact section that does not read whole. room, when given,
// is where the compact section's decoded stream may be kept.
PatchReadStatus ReadPatcherFile(const uint8_t* bytes, int32_t size, const uint8_t* marker,
                                PatchData* patch, PatcherFile* file,
                                const CompactRoom* room = nullptr);

// Where an Authenticode certificate table lies, from the PE header's
// security directory: true with its offset and size when the file at bytes
// is a PE image whose table lies within it.
bool FindCertificateTable(const uint8_t* bytes, int32_t size, int32_t* offset, int32_t* length);
