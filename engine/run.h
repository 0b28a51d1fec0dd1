// The patch run of one step without its windows: the checks, the backup and
// the operations, in the order the Start button runs them, and the texts it
// reports. The patcher's dialog and the command-line tool are two shells
// over it; RunShell lists what a shell provides.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "engine/crc32.h"
#include "patchdata/patchdata.h"

enum RunError {
    RunOk,
    RunNoFile,       // empty path, or the placeholder
    RunOpenFailed,   // does not open as an existing file for reading and writing
    RunSizeMismatch, // checkSize set and the size differs
    RunCrcMismatch,  // checkCrc set and the CRC-32 differs
};

struct RunShell {
    // Reports a failed check. For a size mismatch the target is still held
    // open while this runs, as the dialog's error box holds it.
    void (*showError)(const char* text);
    // Puts a text into the status line ("正在检查 CRC32...", "正在补丁...").
    void (*setStatus)(const char* text);
    // Restores the step texts and the ready status.
    void (*showStepInfo)();
    // Whether a backup copy is wanted now.
    bool (*backupWanted)();
    // Follows the checksum.
    ProgressProc crcProgress;
    // Checks only: no backup and no operations.
    bool dryRun;
};

struct StepOutcome {
    RunError error;
    int32_t written;
    bool truncated;
    bool backupMade; // the copy to path + ".bak" was made by this run
};

// Runs one step on the file at path (8-bit text as the user gave it, used
// exactly as it stands). Each shell function may be null.
void RunStepCore(const PatchStep* step, const char* path, const RunShell* shell,
                 StepOutcome* outcome);

// The checks alone, in the run's order, with the shell's error report:
// target given, open for reading and writing, size, CRC-32.
RunError CheckTarget(const PatchStep* step, const char* path, const RunShell* shell);

bool IsNoFileChosen(const char* path);

// Text compositions into out (outSize bytes, always zero-terminated; a text
// that does not fit is cut). Each returns the length written.
size_t ComposeRunError(RunError error, const char* path, char* out, size_t outSize);
size_t ComposeResultText(const char* path, int32_t written, bool truncated, char* out,
                         size_t outSize);
size_t ComposeBackupPath(const char* path, char* out, size_t outSize);

// Decimal digits of value (no sign for non-negative, a '-' otherwise).
size_t FormatDecimal(int64_t value, char* out);

// Appends text to out (length *used of outSize), cutting it if need be.
void AppendText(char* out, size_t outSize, size_t* used, const char* text);
void AppendBytes(char* out, size_t outSize, size_t* used, const char* bytes, size_t count);
