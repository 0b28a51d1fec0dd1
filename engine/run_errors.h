// How a run of one step can end badly, and, through one table, what each
// way becomes in the patcher: the GBK text it shows, and whether the target
// may have been written. The tool keeps its own names and exit codes for
// them (tool/outcomes.cpp).
#pragma once

#include <stddef.h>

enum RunError {
    RunOk,
    RunNoFile,       // empty path, or the placeholder
    RunOpenFailed,   // not an existing regular file below 2 GiB that opens for reading and writing
    RunSizeMismatch, // checkSize set and the size differs
    RunCrcMismatch,  // checkCrc set and the CRC-32 differs, or none of the builds the step knows
    RunReadFailed,   // the checksum could not read the target
    RunWriteFailed,  // a file call failed while the operations ran
    RunResultMismatch, // the patched file is not the result the patch promises
    RunErrorCount
};

struct RunErrorInfo {
    const char* text; // GBK; after the path unless pathless
    bool pathless;    // the text stands alone, without the path
    bool changesFile; // the target may have been written: say whether it was restored
};

const RunErrorInfo* RunErrorInfoOf(RunError error);

// The error text: path + the error's text, or the text alone; for an error
// after which the target may be changed, a line that says whether the
// original was put back. Writes into out (outSize bytes, always
// zero-terminated, cut if need be) and returns the length.
size_t ComposeRunError(RunError error, const char* path, bool restored, char* out, size_t outSize);
