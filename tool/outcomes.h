// Every way a command's work can end, as the tool reports it: for each enum
// of outcomes one table, keyed by the enum and checked against its count
// when compiled, that gives the name the JSON reports and the exit code.
// The core says what happened and how bad it is; what a shell or a script
// sees of it is decided here alone.
#pragma once

#include "engine/restore.h"

#include "engine/run_errors.h"
#include "patchdata/patchdata.h"
#include "tool/exit_codes.h"

// A step's run ending in error.
struct RunErrorCodes {
    const char* name; // the JSON's "error"; null for RunOk
    ExitCode code;    // the exit code of a run that stops there
    bool skippable;   // a check refused the file before a byte was written:
                      // --skip-failed may go on with the next step
    const char* what; // in English, after "PATH: ": which check refused the
                      // file, or which stage failed
};
const RunErrorCodes& CodesOf(RunError error);

// Reading a patcher's block.
struct PatchReadCodes {
    const char* text; // after "PATCHER: "
    ExitCode code;
};
const PatchReadCodes& CodesOf(PatchReadStatus status);

// How apply leaves each step.
enum StepStatus {
    StepPatched,
    StepUnchanged,
    StepFailed,
    StepSkipped,
    StepAlreadyPatched,
    StepStatusCount
};
// "patched", "unchanged", "failed", "skipped", "already-patched".
const char* StepStatusName(StepStatus status);

// How restore leaves each step (engine/restore.h).
struct RestoreStatusCodes {
    const char* name; // "restored", "refused", "failed"
    ExitCode code;
};
const RestoreStatusCodes& CodesOf(RestoreStatus status);
