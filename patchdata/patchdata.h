// Patch data: the block appended to a patcher after the 12-byte marker, and
// the records it is read into. Portable: no OS headers here.
//
// Block layout (all numbers little-endian, texts counted: one length byte N
// then N bytes, no terminator):
//   marker "@._P-DATA_.@"
//   header: reservedByte u8, scrambled u8, 8 texts (windowTitle, headline,
//           notes, aboutText, link1Caption, link1Target, link2Caption,
//           link2Target), stepCount u8
//   per step: targetName, expectedSize u32, sizeText, dateText, filter,
//           expectedCrc u32, checkSize u8, checkCrc u8, showDate u8,
//           reservedFlag u8, reservedText, opCount i32, then opCount ops
//   per op: kind u8, offset i32, data, and pattern unless kind is 0.
// When scrambled is non-zero every text's content is stored XORed with its
// 1-based position (ScrambleText); lengths and numbers never are.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { MaxSteps = 16, MarkerLength = 12, MaxTextLength = 255 };

// The marker as 8-bit bytes. The patcher itself never holds this array: it
// loads the marker from its UTF-16 string table so that its own file carries
// no 8-bit copy. The tool and the tests use this one.
extern const uint8_t PatchMarkerBytes[MarkerLength];

// A counted byte string of up to 255 bytes of any value. bytes[length] is
// always 0 so that display texts can go straight to 8-bit text APIs.
struct PatchText {
    uint8_t length;
    char bytes[MaxTextLength + 1];
};

enum PatchOpKind : uint8_t {
    OpWrite = 0,
    OpReplaceFirst = 1,
    OpReplaceAll = 2,
    OpMaskReplaceFirst = 3,
    OpMaskReplaceAll = 4,
    OpTruncate = 5,
    // Kinds 6 to 255 are kept as read; the engine runs them as OpReplaceAll.
};

struct PatchOp {
    uint8_t kind;
    int32_t offset;
    PatchText data;
    PatchText pattern; // empty for OpWrite, whose record has none
};

struct PatchStep {
    PatchText targetName;
    uint32_t expectedSize;
    PatchText sizeText;
    PatchText dateText;
    PatchText filter;
    uint32_t expectedCrc;
    uint8_t checkSize;
    uint8_t checkCrc;
    uint8_t showDate;
    uint8_t reservedFlag;
    PatchText reservedText;
    int32_t opCount;
    PatchOp* ops; // exactly opCount records, owned by the step; null when 0
};

struct PatchHeader {
    uint8_t reservedByte;
    uint8_t scrambled;
    PatchText windowTitle;
    PatchText headline;
    PatchText notes;
    PatchText aboutText;
    PatchText link1Caption;
    PatchText link1Target;
    PatchText link2Caption;
    PatchText link2Target;
    uint8_t stepCount;
};

// One patch in memory: the header and the step table of exactly 16 entries.
// Entries from stepCount on stay empty.
struct PatchData {
    PatchHeader header;
    PatchStep steps[MaxSteps];
};

enum PatchReadStatus {
    PatchReadOk,
    PatchReadNoFile,   // the file could not be opened or read
    PatchReadNoMarker, // no marker: not a patcher, or a bare stub
    PatchReadDamaged,  // a marker, but the block after it breaks the format
    PatchReadNoMemory,
};

// Outcome of reading a block. For PatchReadOk, offset is where the op
// records end (what follows them is the trailer's to describe). For
// PatchReadDamaged, offset is the byte
// position in the file where the reader stopped and expected names what it
// needed there ("stepCount 1..16", "op data", ...); step and op say where in
// the block (-1 when not inside one).
struct PatchReadResult {
    PatchReadStatus status;
    int32_t offset;
    const char* expected;
    int step;
    int op;
};

// Self-inverse scrambling: byte i (1-based) is XORed with i.
void ScrambleText(PatchText* text);

// Position of the last occurrence of marker in bytes, or -1; a marker at
// position 0 counts.
int32_t FindMarker(const uint8_t* bytes, int32_t size, const uint8_t* marker);

// Parses the body that starts at dataOffset (the byte after the marker) into
// patch, which is cleared first. Never reads past size, never fills more than
// 16 steps, and sizes no allocation from a count before the bytes for it are
// known to be there. On failure patch holds no operations.
PatchReadResult ReadPatchData(const uint8_t* bytes, int32_t size, int32_t dataOffset,
                              PatchData* patch);

// Releases the ops arrays of every step and leaves them empty.
void ReleaseOperations(PatchData* patch);

// Block writer, the inverse of the reader: the body (without the marker) in
// the reading order, texts scrambled when header.scrambled is non-zero.
// PatchBodySize tells how many bytes WritePatchBody will write.
size_t PatchBodySize(const PatchData* patch);
size_t WritePatchBody(const PatchData* patch, uint8_t* out);

// Helpers for building records.
void SetText(PatchText* text, const void* bytes, size_t length);
void SetTextZ(PatchText* text, const char* zeroTerminated);
