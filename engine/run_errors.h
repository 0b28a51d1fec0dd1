// How a run of one step can end badly, and, through one table, what each
// way means: the GBK text the patcher shows and how bad it is. The tool
// turns the severity into its exit codes and names.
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

// How bad an ending is, for whoever decides what follows it.
enum RunSeverity {
    SeverityNone,    // RunOk
    SeverityRefused, // a check refused the file before anything was written
    SeverityFile,    // the file itself failed while it was read or written
    SeverityResult,  // the operations ran, but the file did not come out as promised
};

struct RunErrorInfo {
    const char* text; // GBK; after the path unless pathless
    bool pathless;    // the text stands alone, without the path
    bool changesFile; // the target may have been written: say whether it was restored
    RunSeverity severity;
};

const RunErrorInfo* RunErrorInfoOf(RunError error);

// What became of the target after an error that may change it.
enum TargetState {
    TargetMaybeChanged, // some of the operations may have reached it
    TargetRestored,     // the original was put back from the backup and read back equal
    TargetUnchanged,    // nothing was written to it
};

// The error text: path + the error's text, or the text alone; for an error
// after which the target may be changed, a line that says what became of
// it, and a line when a wanted backup could not be made. Writes into out
// (outSize bytes, always zero-terminated, cut if need be) and returns the
// length.
size_t ComposeRunError(RunError error, const char* path, TargetState state, bool noBackup,
                       char* out, size_t outSize);
