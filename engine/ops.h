// The operations engine: applies one step's operations to a target file in
// place, through the shell's file layer, with progress to the shell. It
// shows nothing; a failed file call stops the step and is returned.
#pragma once

#include <stdint.h>

#include "engine/shell.h"
#include "patchdata/patchdata.h"

// Sends position 0 to the shell's progress.
void ResetProgress(const RunShell* shell);

// out[i] = 255 - in[i] for count bytes.
void InvertBytes(const uint8_t* in, int32_t count, uint8_t* out);

// Number of bytes that are not "?".
int32_t CountNonWildcards(const uint8_t* bytes, int32_t count);

// The engine never writes a byte at or past this offset: files stay below
// 2 GiB.
enum : int32_t { LastWritableOffset = 2147483646 };

struct OpsOutcome {
    int64_t written; // the bytes-written count, every replacement counted
    bool truncated;  // an OpTruncate cut (or grew) the file
    bool failed;     // a file call failed: the operations stopped there
    uint32_t error;  // the failed call's error code
};

// Applies step's operations in table order to the file at path. The first
// failed file call (open, size, seek, read, write, truncate, close) ends the
// step; what was done before it stays counted in the outcome.
void ApplyStepOps(const PatchStep* step, const char* path, const RunShell* shell,
                  OpsOutcome* outcome);
