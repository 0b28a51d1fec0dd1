// The operations engine: applies one step's operations to a target file in
// place. Shows nothing and reports no errors: a target that cannot be opened
// yields 0 bytes written.
#pragma once

#include <stdint.h>

#include "patchdata/patchdata.h"

// Where progress positions go (the patcher: PBM_SETPOS to its progress bar;
// the tool: a terminal bar; tests: a recorder). Null sends nothing.
typedef void (*ProgressSink)(int32_t position);
void SetProgressSink(ProgressSink sink);
ProgressSink GetProgressSink();

// Sends position 0 to the sink.
void ResetProgress();

// position * 100 / size rounded to the nearest integer, halves to even,
// clamped to the int32 range. The caller sends nothing when size is 0.
int32_t ProgressPercent(int64_t position, int64_t size);

// out[i] = 255 - in[i] for count bytes.
void InvertBytes(const uint8_t* in, int32_t count, uint8_t* out);

// Number of bytes that are not "?".
int32_t CountNonWildcards(const uint8_t* bytes, int32_t count);

// Applies step's operations in table order to the file at path and returns
// the bytes-written count; *truncated tells whether an OpTruncate ran.
int32_t ApplyStepOps(const PatchStep* step, const char* path, bool* truncated);
