// The patch run of one step without its windows: the checks, the backup, the
// operations and, when they fail, putting the original back, in the order
// the Start button runs them, with the texts it reports. The patcher's
// dialog and the command-line tool are two shells over it (engine/shell.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "engine/run_errors.h"
#include "engine/shell.h"
#include "patchdata/patchdata.h"

struct StepOutcome {
    RunError error;
    uint32_t osError; // open, read and write failures: the file layer's reason
    int64_t written;  // the bytes-written count
    bool truncated;
    bool backupMade;      // the copy to path + ".bak" was made by this run
    uint32_t backupError; // a wanted backup that was not made: why; 0 otherwise
    bool restored;        // after a failure, the target was put back from the backup
};

// Runs one step on the file at path (8-bit text as the user gave it, used
// exactly as it stands). Failed checks and failed runs go to the shell's
// reportError with their text; shell may be null.
void RunStepCore(const PatchStep* step, const char* path, const RunShell* shell,
                 StepOutcome* outcome);

bool IsNoFileChosen(const char* path);

// Text compositions into out (outSize bytes, always zero-terminated; a text
// that does not fit is cut). Each returns the length written.
size_t ComposeResultText(const char* path, int64_t written, bool truncated, char* out,
                         size_t outSize);
size_t ComposeBackupPath(const char* path, char* out, size_t outSize);
