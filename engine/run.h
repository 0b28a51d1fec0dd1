// The patch run of one step without its windows: the checks, the backup, the
// operations and, when they fail, putting the original back, in the order
// the Start button runs them, with the texts it reports. The patcher's
// dialog and the command-line tool are two shells over it (engine/shell.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "engine/run_errors.h"
#include "engine/shell.h"
#include "patchdata/compact.h"
#include "patchdata/patchdata.h"
#include "patchdata/trailer.h"

// What the target is, measured once before anything is written: from its
// size and, where a check or the trailer needs it, its CRC-32.
enum TargetVerdict {
    VerdictNotRead,        // no file chosen, or it did not open
    VerdictUnchecked,      // it opened; the step asks nothing more of it
    VerdictOriginal,       // it passes the step's checks
    VerdictKnownBuild,     // one of the builds the step knows: knownBuild says which
    VerdictAlreadyPatched, // already the step's result (or a known build's)
    VerdictForeign,        // none of these: the step refuses it
};

struct StepOutcome {
    RunError error;
    uint32_t osError; // open, read and write failures: the file layer's reason
    int64_t written;  // the bytes-written count
    bool truncated;
    TargetVerdict verdict;
    int knownBuild;       // VerdictKnownBuild: the index in the step's list of builds
    int32_t size;         // the target's size as found, once it opened
    bool crcRead;         // crc below was read
    uint32_t crc;         // the target's CRC-32 as found
    bool backupWanted;    // the shell asked for a backup
    bool backupMade;      // the copy to path + ".bak" was made by this run
    bool backupExisted;   // a file was under the backup's name already, and was kept
    bool backupReused;    // ... and held this very original: it served as the backup
    uint32_t backupError; // a wanted backup that was not made: why; 0 otherwise
    bool changed;  // the target may differ from what it was: something was written and stayed
    bool restored; // after a failure, the target was put back from the backup
};

// Whether the step's ending box should say that no backup was made: one
// was wanted and none exists. A file kept under the backup's name is the
// user's own, and goes unmentioned as it always has.
bool BackupMissing(const StepOutcome* outcome);

// What the trailer says of a step beyond its records, and how far a run
// goes. Plain data: the shell carries only callbacks.
struct StepTerms {
    // What the step must leave behind, checked after its operations; null
    // or not known: nothing is checked.
    const StepResult* result;
    // The builds the step knows; null or an empty list when it has none.
    // The target must be one of them, unless the list takes any version,
    // and a known one's result is checked in place of result.
    const StepVersions* versions;
    // The checks only: no backup and no operations.
    bool checksOnly;
    // For a build outside the list (any version will do): the fewest
    // replacements each op must make, or the step is refused (before a byte
    // is written when there is no backup to go back to) or, when none of
    // them finds its pattern and every replacement is in place already,
    // taken as already patched.
    const OpMinimum* minimums;
    int32_t minimumCount;
    // The block's compact section, or null, and the step's number in the
    // block (from 0): when the section holds a program for that step, it
    // runs in place after the step's op records, in the room it reserves.
    const CompactSection* compact;
    int32_t step;
};

// Runs one step on the file at path (8-bit text as the user gave it, used
// exactly as it stands). The target is opened once, at the open check, and
// everything after it (the lock, the size and CRC-32, the backup's source,
// the reserved room, the operations, the result check and putting the
// original back) goes through that one handle. Failed checks and failed
// runs go to the shell's reportError with their text; shell may be null.
// A target that already is the step's result is left alone: RunOk with
// VerdictAlreadyPatched.
void RunStepCore(const PatchStep* step, const char* path, const StepTerms* terms,
                 const RunShell* shell, StepOutcome* outcome);

bool IsNoFileChosen(const char* path);

// Text compositions into out (outSize bytes, always zero-terminated; a text
// that does not fit is cut). Each returns the length written.
size_t ComposeResultText(const char* path, int64_t written, bool truncated, bool noBackup,
                         char* out, size_t outSize);
// path + " - 文件已经是补丁后的版本，无需再次补丁。"
size_t ComposeAlreadyPatchedText(const char* path, char* out, size_t outSize);
size_t ComposeBackupPath(const char* path, char* out, size_t outSize);
