// Applying a step's compact program (patchdata/compact.h) in place: moves
// within the target, adds and literal runs, through the file layer, with no
// copy of the target. The commands run in their order, then the target is
// cut to its final length.
//
// Memory while it runs: the three decoders of the program's stream (about
// 38 KiB each: a 32 KiB window and the Huffman tables), one buffer of
// ProgramBufferSize bytes for the file's bytes and the decoded adds, and the
// target's blocks (ProgramBlocks of ProgramBlock bytes), however large the
// target or the program: about 880 KiB in all. Where the section's reader
// kept the stream decoded (the tool does), the decoders read the kept bytes,
// which the caller holds beside: the program's decoded length.
#pragma once

#include <stdint.h>

#include "engine/ops.h"
#include "engine/shell.h"
#include "patchdata/compact.h"

enum : int32_t {
    ProgramChunk = 256 * 1024,
    ProgramBufferSize = 2 * ProgramChunk,
    // Short reads and writes go through blocks of the target held in
    // memory: a rebuilt program's many short moves and adds, near each other
    // but not in order, are then a read and a write a block, not a seek and
    // a call each.
    ProgramBlock = 16 * 1024,
    ProgramBlocks = 16,
};

// Runs step's program of compact on the file the caller holds open for
// reading and writing, whose length is length now. The room the program
// works in (its reserveLength) is the caller's to reserve first (RunStepCore
// does); bytes past the file's end read as zeros, as the reserved room's do.
// outcome is set as ApplyStepOpsTo sets it: written counts the bytes the
// commands wrote, truncated says the file ended shorter than it began,
// length is the final length. The first failed file call ends it; a stream
// that fails to decode ends it with FileErrorMismatch.
void ApplyProgramTo(const CompactSection* compact, int step, const FileLayer* files,
                    PlatformFile file, int64_t length, const RunShell* shell, OpsOutcome* outcome);

// The same on bytes in memory, for a writer that checks what it wrote:
// bytes holds the target's length bytes and has room for capacity, at least
// the program's reserveLength (bytes past length are taken as zeros). True
// with *resultLength set to the final length; false when capacity is short
// or the stream fails.
bool ApplyProgramToBytes(const CompactSection* compact, int step, uint8_t* bytes, uint32_t length,
                         uint32_t capacity, uint32_t* resultLength);

// Whether compact holds a program for step.
bool HasProgram(const CompactSection* compact, int step);
