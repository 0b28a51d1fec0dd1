// The integrity trailer: a few ASCII bytes that build and diff append after
// the last op record of a block. It tells a reader whether the block is the
// one that was written (the body's length and CRC-32) and what each step
// must leave behind (the result's size and CRC-32, where the writer knew
// it). Readers of the block itself never look past the last op record, so a
// patcher with a trailer still runs on readers that know nothing of it.
//
// Layout, from T (the byte after the last op record) to the end of the file;
// every number is 8 (or 2) upper-case hex digits, most significant first:
//   bodyLength    8   bytes from the byte after the marker up to T
//   bodyCrc       8   CRC-32 of those bytes
//   stepCount     2   the block's step count, 1 to 16
//   per step      17  'R' and the result's size and CRC-32 (8 + 8), or '-'
//                     and 16 zeros when the result is not known
//   stubLength    8   the program's bytes, before the marker (0: not vouched for)
//   stubCrc       8   their CRC-32 without the two PE header fields that
//                     signing rewrites (StubCrc32), so it holds after signing
//   length        8   the trailer's bytes, from T to the end of the magic
//   checksum      8   CRC-32 of the bytes from T up to the checksum
//   magic         20  "#selfpatch-trailer-2"
// The trailer is recognised by the magic as the file's last bytes (of the
// patcher: a signature's certificate table may follow). The first form,
// "#selfpatch-trailer-1", had no stub fields; it is still read. The third
// form, "#selfpatch-trailer-3", is written only for a block that carries a
// compact section (patchdata/compact.h): it adds after stubCrc
//   compactLength 8   the compact section's bytes, which end where the
//                     versions section (or T) begins
//
// A patch for several builds of a program adds the builds it knows: a
// versions section that ends just before T, inside the body that the
// trailer vouches for. A reader that knows nothing of it sees a body a
// little longer than its op records, and never looks there. It is read
// backwards from T; numbers are little-endian, as in the block:
//   per build     17  the step (u8: its number from 1, plus 0x80 when the
//                     step patches builds outside the list too), then the
//                     original's size and CRC-32 and the result's (4 x u32)
//   count         2   how many builds (u16)
//   per minimum   7   second form only: the step (u8, from 1), the op (u16,
//                     from 0) and the fewest replacements (u32, at least 1)
//                     the op must make on a build outside the list, so that
//                     a fix that lands at fewer sites is never taken for one
//   count         2   second form only: how many minimums (u16)
//   magic         21  "#selfpatch-versions-1", or "#selfpatch-versions-2"
//                     when there are minimums
// A block whose op records happen to end with that magic gets an empty
// section after them from the writer, so that no reader takes op data for
// a section. The writer also keeps the marker out of the section.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "patchdata/crc32.h"
#include "patchdata/patchdata.h"

enum {
    TrailerMagicLength = 20,
    TrailerStepLength = 17,
    TrailerFixedLengthV1 = 18 + 16 + 20,
    TrailerFixedLength = 18 + 16 + 16 + 20,
    TrailerFixedLengthV3 = TrailerFixedLength + 8,
};
enum {
    MaxKnownVersions = 16,
    VersionsMagicLength = 21,
    VersionEntryLength = 17,
    MinimumEntryLength = 7,
    MaxOpMinimums = 4096,
};

// The fewest replacements op of step must make on a build outside the
// step's list.
struct OpMinimum {
    uint8_t step; // from 0
    uint16_t op;  // from 0
    uint32_t count;
};

struct StepResult {
    uint8_t known; // the writer knew the result; size and crc are zero otherwise
    uint32_t size;
    uint32_t crc;
};

// One build a step knows: its original and the result the step makes of it,
// in the order of the section's entries.
struct KnownVersion {
    uint32_t size;
    uint32_t crc;
    uint32_t resultSize;
    uint32_t resultCrc;
};

// The builds a step knows. With count 0 the step has no list; otherwise a
// target that is none of them is refused unless anyVersion.
struct StepVersions {
    uint8_t count;
    uint8_t anyVersion;
    KnownVersion list[MaxKnownVersions];
};

struct PatchTrailer {
    uint32_t bodyLength;
    uint32_t bodyCrc;
    uint8_t stepCount;
    StepResult results[MaxSteps];
    StepVersions versions[MaxSteps];
    uint32_t stubLength; // 0: the trailer does not vouch for the program's bytes
    uint32_t stubCrc;
    // The third form only: the compact section's length; 0 when the block
    // has none, and then the second form is written.
    uint32_t compactLength;
    // Grouped by step, in step order.
    uint16_t minimumCount;
    OpMinimum minimums[MaxOpMinimums];
};

// The minimums of step (from 0): *count entries from *first.
void StepMinimums(const PatchTrailer* trailer, int step, const OpMinimum** first, int32_t* count);

enum TrailerStatus {
    TrailerAbsent,  // the file does not end with the magic: a block of another writer
    TrailerValid,   // its checksum holds and the body it describes is there unchanged
    TrailerDamaged, // the magic is there, but the trailer or the body it describes is not intact
};

// Reads the trailer at the end of the size bytes of file, whose body starts
// at bodyStart (the byte after the marker), and checks the body against it.
// trailer is cleared first; the versions section fills trailer->versions.
TrailerStatus ReadTrailer(const uint8_t* file, int32_t size, int32_t bodyStart,
                          PatchTrailer* trailer);

// The trailer's length as written now for a block without a compact section
// (the second form).
size_t TrailerSize(uint8_t stepCount);
// The length WriteTrailer writes for trailer: the third form when it declares
// a compact section.
size_t TrailerLength(const PatchTrailer* trailer);

// The CRC-32 of the program's length bytes, the PE header's CheckSum and
// certificate table entry left out where the bytes hold a PE header: the
// two fields signing rewrites, which the Authenticode digest leaves out too.
uint32_t StubCrc32(const uint8_t* bytes, int32_t length);
// The versions section of trailer's lists: VersionsSize bytes, 0 when no
// step has a list (and needEmpty is false: the body does not end with the
// section's magic).
size_t VersionsSize(const PatchTrailer* trailer, bool needEmpty);
size_t WriteVersions(const PatchTrailer* trailer, bool needEmpty, uint8_t* out);
// Whether count bytes end with a versions magic (either form).
bool EndsWithVersionsMagic(const uint8_t* bytes, size_t count);
// Writes TrailerLength(trailer) bytes, the checksum computed here.
size_t WriteTrailer(const PatchTrailer* trailer, uint8_t* out);
