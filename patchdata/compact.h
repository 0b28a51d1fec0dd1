// The compact section: how a block says "these bytes moved" for a program
// that was rebuilt rather than patched. It is an extension of the block that
// only a trailer of the third form declares (its compactLength field), so a
// block without it reads exactly as before, and a reader that knows nothing
// of it never looks there. It lies inside the body the trailer vouches for,
// just before the versions section (or the trailer when there is none):
//   [op records][compact section][versions section] T [trailer]
//
// Section layout (numbers little-endian, as in the block):
//   commandsLength  u32  decoded bytes of the commands part
//   addsLength      u32  decoded bytes of the add part
//   literalsLength  u32  decoded bytes of the literal part
//   streamLength    u32  bytes of the stream that follows
//   stream               one raw DEFLATE stream (RFC 1951, no zlib header)
//                        that decodes to exactly the three parts, in order:
//                        commands, adds, literals.
// compactLength = CompactHeaderLength + streamLength.
//
// The commands part holds a program for each step that has one, in step
// order (a step without a program has no entry):
//   step           u8   the step, from 0
//   flags          u8   0
//   reserveLength  u32  the length the target has while the program runs:
//                       at least its length before and the end of every
//                       range the program touches; the room is reserved
//                       (written as zeros) before the first byte changes
//   finalLength    u32  the length the target is cut to at the end
//   commandCount   u32
//   then commandCount commands of CompactCommandLength bytes each:
//     kind u8, then three u32 fields a, b, c:
//     CompactMove     a = source - destination (as int32), b = destination,
//                     c = length: the bytes move as memmove moves them, so
//                     the two ranges may overlap
//     CompactAdd      a = destination, b = length, c = 0: the next b bytes
//                     of the add part are added, modulo 256, to the bytes at
//                     a (a moved block of code whose addresses changed
//                     becomes a run of mostly zeros)
//     CompactLiteral  a = destination, b = length, c = 0: the next b bytes
//                     of the literal part are written at a
// A step's ordinary op records, when it has any, run before its program.
// Commands run in the order given. The writer orders them so that none reads
// bytes an earlier one has overwritten; a reader only checks that every
// range lies within reserveLength. The adds and literals of the steps follow
// each other in step order, so each step's share begins where the previous
// step's ends. A section whose parts do not add up is a damaged block.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "patchdata/inflate.h"
#include "patchdata/patchdata.h"

enum {
    CompactHeaderLength = 16,
    CompactProgramHeaderLength = 14,
    CompactCommandLength = 13,
};

enum CompactKind : uint8_t {
    CompactMove = 1,
    CompactAdd = 2,
    CompactLiteral = 3,
};

struct CompactCommand {
    uint8_t kind;
    uint32_t a, b, c;
};

// Where each step's share of the decoded stream begins, worked out when the
// section is read; present is 0 for a step without a program.
struct CompactStep {
    uint8_t present;
    uint32_t reserveLength;
    uint32_t finalLength;
    uint32_t commandCount;
    uint32_t commandStart; // decoded offset of the step's first command
    uint32_t addStart;     // decoded offset of the step's first add byte
    uint32_t literalStart; // decoded offset of the step's first literal byte
    uint64_t work;         // bytes the program moves, adds and writes: the progress scale
};

// The section as read: where its stream lies in the file's bytes, and the
// steps' programs.
struct CompactSection {
    const uint8_t* stream; // null: the block has no compact section
    uint32_t streamLength;
    uint32_t commandsLength;
    uint32_t addsLength;
    uint32_t literalsLength;
    // The whole stream decoded, in the room its reader was given (see
    // CompactRoom); null: every pass decodes the stream again.
    const uint8_t* decoded;
    CompactStep steps[MaxSteps];
};

// Room for a section's whole decoded stream, which its reader may be given.
// The tool has the memory: its stream is decoded once, when it is read, and
// the programs then run from the kept bytes. The patcher gives none, and
// decodes as it goes within bounded memory. make returns length bytes that
// the caller owns and keeps as long as the section, or null: the reader
// then decodes as it goes.
struct CompactRoom {
    void* context;
    uint8_t* (*make)(void* context, uint32_t length);
};

enum CompactReadStatus {
    CompactReadOk,
    CompactReadDamaged,  // the section breaks its layout, or its stream does not decode to it
    CompactReadNoMemory, // no memory for the decoder
};

// Reads the section of length bytes at section, for a block of stepCount
// steps, into compact (cleared first; its stream points into section). The
// stream is decoded once, whole: the commands are checked (each step at
// most once, in order; every range within the step's reserveLength;
// finalLength within it too), the parts must add up exactly, and the
// stream must end exactly where the section does. Given room, the reader
// keeps the decoded stream there (compact's decoded); the verdict is the
// same either way.
CompactReadStatus ReadCompactSection(const uint8_t* section, uint32_t length, uint8_t stepCount,
                                     CompactSection* compact, const CompactRoom* room = nullptr);

// A step's program, decoded a piece at a time: one decoder for each of the
// three parts, each started where the step's share begins. The decoders'
// windows are the reader's memory: about 3 x 37 KiB.
enum CompactPart { CompactCommandPart, CompactAddPart, CompactLiteralPart };
struct CompactReader {
    Inflater parts[3];   // one for each CompactPart
    uint32_t literalsAt; // where the step's literals begin in the decoded stream
    bool literalsStarted;
};
// Starts reader on step's program of compact;
// false when the stream does not give the step's shares.
bool CompactReaderStart(CompactReader* reader, const CompactSection* compact, int step);
// The next command; false when the stream fails.
bool CompactNextCommand(CompactReader* reader, CompactCommand* command);
// The next count bytes of a part (CompactAddPart or CompactLiteralPart);
// false when the stream fails.
bool CompactNextBytes(CompactReader* reader, CompactPart part, uint8_t* out, uint32_t count);
