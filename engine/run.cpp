#include "engine/run.h"

#include <string.h>

#include "engine/backup.h"
#include "engine/crc32.h"
#include "engine/gbk_texts.h"
#include "engine/ops.h"
#include "engine/text_append.h"
#include "platform/file.h"

bool IsNoFileChosen(const char* path) { return path[0] == 0 || strcmp(path, TextPlaceholder) == 0; }

size_t ComposeResultText(const char* path, int64_t written, bool truncated, char* out,
                         size_t outSize) {
    size_t used = 0;
    if (outSize) out[0] = 0;
    char number[24];
    FormatDecimal(written, number);
    AppendText(out, outSize, &used, path);
    AppendText(out, outSize, &used, TextResultFile);
    AppendText(out, outSize, &used,
               written != 0 || truncated ? TextResultPatched : TextResultNotPatched);
    AppendText(out, outSize, &used, TextResultPatchedEnd);
    AppendText(out, outSize, &used, "\r\n[");
    AppendText(out, outSize, &used, number);
    AppendText(out, outSize, &used, TextResultBytesWritten);
    if (truncated) AppendText(out, outSize, &used, TextResultTruncated);
    return used;
}

size_t ComposeBackupPath(const char* path, char* out, size_t outSize) {
    size_t used = 0;
    if (outSize) out[0] = 0;
    AppendText(out, outSize, &used, path);
    AppendText(out, outSize, &used, ".bak");
    return used;
}

namespace {

// Room for the longest path a shell hands over (the tool's, on Linux) and
// the longest suffix.
enum { RunTextSize = 4096 + 256 };

// One run: the shell, the target and how it ends.
struct Run {
    const RunShell* shell;
    const FileLayer* files;
    const char* path;
    StepOutcome* outcome;
    PlatformFile guard; // the run's lock on the target
    bool locked;
    const StepVersions* versions; // the builds the step knows, or null
    int32_t size;                 // the target's size at the checks
    StepResult expected;          // what the operations must leave behind, where known
};

RunError Report(Run* r, RunError error) {
    r->outcome->error = error;
    const RunShell* shell = r->shell;
    if (!shell || !shell->reportError) return error;
    static char text[RunTextSize];
    ComposeRunError(error, r->path, r->outcome->restored, text, sizeof text);
    shell->reportError(shell->context, error, text);
    return error;
}

RunError OpenFailed(Run* r, uint32_t osError) {
    r->outcome->osError = osError;
    return Report(r, RunOpenFailed);
}

// Holds the target against a second run of ours until the run ends. A file
// system without locks is no reason to refuse: only a lock held by another
// run is.
bool LockTarget(Run* r, uint32_t* error) {
    r->locked = r->files->lockRun(r->files->context, r->path, &r->guard);
    if (r->locked) return true;
    *error = r->files->lastError(r->files->context);
    return *error != FileErrorLocked;
}

// Open for reading and writing, the run's lock, a size below 2 GiB, and the
// size the step expects.
RunError CheckOpenAndSize(Run* r, const PatchStep* step) {
    const FileLayer* f = r->files;
    PlatformFile file;
    if (!f->open(f->context, r->path, FileReadWrite, &file))
        return OpenFailed(r, f->lastError(f->context));
    uint32_t error = 0;
    int32_t size = 0;
    bool ok = LockTarget(r, &error);
    if (ok && !f->size(f->context, file, &size)) {
        ok = false;
        error = f->lastError(f->context);
    }
    if (!ok) {
        f->close(f->context, file);
        return OpenFailed(r, error);
    }
    r->size = size;
    if (step->checkSize && (uint32_t)size != step->expectedSize) {
        Report(r, RunSizeMismatch); // the file stays open meanwhile
        f->close(f->context, file);
        return RunSizeMismatch;
    }
    f->close(f->context, file);
    return RunOk;
}

RunError CheckCrc(Run* r, const PatchStep* step) {
    ShellPhase(r->shell, PhaseCheckingCrc);
    uint32_t crc = 0;
    FileFailure failure = {0, 0};
    if (!FileCrc32(r->path, r->shell, &crc, &failure)) {
        // The patcher's shell ends the process here, status line and all.
        if (r->shell && r->shell->checksumFailed)
            r->shell->checksumFailed(r->shell->context, failure.error, failure.location);
        ShellPhase(r->shell, PhaseIdle);
        ResetProgress(r->shell);
        r->outcome->osError = failure.error;
        return Report(r, RunReadFailed);
    }
    ShellPhase(r->shell, PhaseIdle);
    ResetProgress(r->shell);
    if (step->checkCrc && crc != step->expectedCrc) return Report(r, RunCrcMismatch);
    // A step for several builds: a known one brings its own result; one the
    // list does not know fails as a wrong CRC, unless any version will do.
    const StepVersions* v = r->versions;
    if (!v) return RunOk;
    r->expected.known = 0;
    for (const KnownVersion* k = v->list; k < v->list + v->count; k++)
        if (k->size == (uint32_t)r->size && k->crc == crc)
            r->expected = {1, k->resultSize, k->resultCrc};
    if (!r->expected.known && !v->anyVersion) return Report(r, RunCrcMismatch);
    return RunOk;
}

// The checks, in the run's order: target given, open for reading and
// writing, size, CRC-32. The first failed one is reported and ends them.
RunError CheckTarget(Run* r, const PatchStep* step) {
    if (IsNoFileChosen(r->path)) return Report(r, RunNoFile);
    RunError error = CheckOpenAndSize(r, step);
    if (error == RunOk && (step->checkCrc || r->versions)) error = CheckCrc(r, step);
    return error;
}

void MakeBackup(Run* r) {
    static char backup[RunTextSize];
    ComposeBackupPath(r->path, backup, sizeof backup);
    // An existing backup is never overwritten; a failed copy is no reason
    // to stop.
    uint32_t error = 0;
    r->outcome->backupMade = CopyToNewFile(r->files, r->path, backup, &error);
    if (!r->outcome->backupMade) r->outcome->backupError = error;
}

// After a failure with the target possibly changed: the backup this run
// made goes back over it. An older backup is not this run's original.
void PutOriginalBack(Run* r) {
    if (!r->outcome->backupMade) return;
    static char backup[RunTextSize];
    ComposeBackupPath(r->path, backup, sizeof backup);
    uint32_t error = 0;
    r->outcome->restored = RestoreFromBackup(r->files, backup, r->path, &error);
}

// The result the patch promises, where it knows it: the size and one more
// checksum pass. A file that cannot be read back is not the promised one
// either.
bool ResultMatches(Run* r, const StepResult* expected) {
    ShellPhase(r->shell, PhaseVerifying);
    const FileLayer* f = r->files;
    PlatformFile file;
    int32_t size = -1;
    bool ok = f->open(f->context, r->path, FileReadOnly, &file);
    if (ok) {
        ok = f->size(f->context, file, &size);
        if (!ok) r->outcome->osError = f->lastError(f->context);
        f->close(f->context, file);
    } else {
        r->outcome->osError = f->lastError(f->context);
    }
    uint32_t crc = 0;
    FileFailure failure = {0, 0};
    if (ok && (uint32_t)size == expected->size && !FileCrc32(r->path, r->shell, &crc, &failure)) {
        r->outcome->osError = failure.error;
        ok = false;
    }
    ShellPhase(r->shell, PhaseIdle);
    ResetProgress(r->shell);
    return ok && (uint32_t)size == expected->size && crc == expected->crc;
}

void PatchTarget(Run* r, const PatchStep* step) {
    ShellPhase(r->shell, PhasePatching);
    OpsOutcome ops;
    ApplyStepOps(step, r->path, r->shell, &ops);
    ShellPhase(r->shell, PhaseIdle);
    r->outcome->written = ops.written;
    r->outcome->truncated = ops.truncated;
    if (!ops.failed) {
        if (!r->expected.known || ResultMatches(r, &r->expected)) return;
        PutOriginalBack(r);
        Report(r, RunResultMismatch);
        return;
    }
    r->outcome->osError = ops.error;
    PutOriginalBack(r);
    Report(r, RunWriteFailed);
}

} // namespace

void RunStepCore(const PatchStep* step, const char* path, const RunShell* shell,
                 StepOutcome* outcome) {
    memset(outcome, 0, sizeof *outcome);
    Run r = {shell, ShellFiles(shell), path, outcome, {0}, false, 0, 0, {0, 0, 0}};
    if (shell) {
        if (shell->versions && shell->versions->count) r.versions = shell->versions;
        if (shell->result) r.expected = *shell->result;
    }
    if (CheckTarget(&r, step) == RunOk && !(shell && shell->checksOnly)) {
        if (shell && shell->backupWanted && shell->backupWanted(shell->context)) MakeBackup(&r);
        PatchTarget(&r, step);
    }
    if (r.locked) r.files->close(r.files->context, r.guard);
}
