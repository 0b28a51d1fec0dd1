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

// A wildcard search reads the file in windows of this many bytes, which do
// not overlap: an occurrence across two of them is not found. The tool's
// checks and reports reason with the same window.
enum : int32_t { WildcardWindow = 1024 };

// The kind an op runs as: kinds 6 to 255 are kept as read and run as
// OpReplaceAll.
uint8_t KindRunAs(uint8_t kind);

// The engine never writes a byte at or past this offset: files stay below
// 2 GiB.
enum : int32_t { LastWritableOffset = 2147483646 };

struct OpsOutcome {
    int64_t written; // the bytes-written count, every replacement counted
    bool truncated;  // an OpTruncate cut (or grew) the file
    bool failed;     // a file call failed: the operations stopped there
    uint32_t error;  // the failed call's error code
    int64_t length;  // the file's length as the operations left it
};

// Applies step's operations in table order to the file the caller holds open
// for reading and writing, whose length is size: bytes past it (room the
// run reserved) are never read. The first failed file call (seek, read,
// write, truncate) ends the step; what was done before it stays counted in
// the outcome.
void ApplyStepOpsTo(const PatchStep* step, const FileLayer* files, PlatformFile file, int32_t size,
                    const RunShell* shell, OpsOutcome* outcome);

// The same on the file at path, opened, sized and closed here; a failed
// open, size or close ends the step too.
void ApplyStepOps(const PatchStep* step, const char* path, const RunShell* shell,
                  OpsOutcome* outcome);

// The most a file of size bytes grows to while step's operations run: the
// room to reserve before the first byte is changed. An upper bound: a
// replacement longer than its pattern counts as if it stood at the end.
int64_t GrownLength(const PatchStep* step, int32_t size);
