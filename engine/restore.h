// Putting a target back from its backup, guarded: the run's lock is taken,
// the target and TARGET.bak are each opened once without following links,
// the backup is checked through its handle and copied from that same
// handle, and the target is overwritten only when it is what the patch
// leaves behind. Nothing is judged by name twice.
#pragma once

#include <stdint.h>

#include "patchdata/patchdata.h"
#include "patchdata/trailer.h"
#include "platform/file.h"

enum RestoreStatus {
    RestoreDone,          // the target holds the backup's bytes, read back equal
    RestoreNoBackup,      // TARGET.bak cannot be opened: osError says why
    RestoreBackupRefused, // the backup is not the step's original: mismatch says how
    RestoreTargetRefused, // the target is not the patch's result: it may hold newer data
    RestoreTargetFailed,  // the target cannot be opened or another run holds it: osError
    RestoreFailed,        // reading, writing or the read-back failed: osError
    RestoreStatusCount
};

enum RestoreMismatch {
    MismatchNone,
    MismatchSize,   // the backup's size is not the step's expected size
    MismatchCrc,    // its CRC-32 is not the step's expected one
    MismatchBuilds, // it is none of the builds the step knows
};

struct RestoreRequest {
    const FileLayer* files;       // null: the OS's own
    const StepResult* result;     // the trailer's result for the step, or null
    const StepVersions* versions; // the builds the step knows, or null
    bool
        force; // restore over a target that is not the result, or from a backup that is not the original
    bool keepBackup; // leave TARGET.bak in place after a restore that reads back equal
};

struct RestoreOutcome {
    RestoreStatus status;
    uint32_t osError;
    RestoreMismatch mismatch;
    uint32_t backupSize, backupCrc;     // the backup as read through its handle
    uint32_t expectedSize, expectedCrc; // what the step expects of its original
    bool wasOriginal;   // the target already held the backup's bytes: nothing was written
    bool backupRemoved; // TARGET.bak was removed after the restore
    uint32_t removeError;
};

void RestoreStep(const PatchStep* step, const char* path, const RestoreRequest* request,
                 RestoreOutcome* outcome);
