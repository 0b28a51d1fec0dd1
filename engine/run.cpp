#include "engine/run.h"

#include <stdlib.h>
#include <string.h>

#include "engine/backup.h"
#include "engine/crc32.h"
#include "engine/gbk_texts.h"
#include "engine/ops.h"
#include "engine/overlay.h"
#include "engine/program.h"
#include "engine/text_append.h"
#include "platform/allocate.h"
#include "platform/file.h"

bool IsNoFileChosen(const char* path) { return path[0] == 0 || strcmp(path, TextPlaceholder) == 0; }

bool BackupMissing(const StepOutcome* outcome) {
    return outcome->backupWanted && !outcome->backupMade && !outcome->backupExisted;
}

size_t ComposeResultText(const char* path, int64_t written, bool truncated, bool noBackup,
                         char* out, size_t outSize) {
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
    if (noBackup) AppendText(out, outSize, &used, TextNoBackupMade);
    return used;
}

size_t ComposeAlreadyPatchedText(const char* path, char* out, size_t outSize) {
    size_t used = 0;
    if (outSize) out[0] = 0;
    AppendText(out, outSize, &used, path);
    AppendText(out, outSize, &used, TextAlreadyPatchedSuffix);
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
enum { RunTextSize = 4096 + 256, ZeroBlock = 65536 };

// One run: the shell, the target and how it ends.
struct Run {
    const RunShell* shell;
    const FileLayer* files;
    const char* path;
    StepOutcome* outcome;
    PlatformFile target; // open from the open check to the end of the run
    bool opened;
    PlatformFile backup; // the backup, open from when it was made or found
    bool backupOpen;
    const StepVersions* versions; // the builds the step knows, or null
    const OpMinimum* minimums;    // for a build outside the list: what each op must do
    int32_t minimumCount;
    StepResult expected;           // what the operations must leave behind, where known
    StepResult promised;           // the trailer's result for the step, where known
    const CompactSection* compact; // holds a program for step compactStep, or null
    int32_t compactStep;
    // Taken before the target changes, for what comes after: the result
    // check and putting the original back never wait on memory.
    uint8_t* spare; // RestoreBufferSize bytes, at least CrcBlockSize
};

RunError Report(Run* r, RunError error) {
    r->outcome->error = error;
    const RunShell* shell = r->shell;
    if (!shell || !shell->reportError) return error;
    static char text[RunTextSize];
    const StepOutcome* o = r->outcome;
    TargetState state = o->restored  ? TargetRestored
                        : o->changed ? TargetMaybeChanged
                                     : TargetUnchanged;
    ComposeRunError(error, r->path, state, BackupMissing(o), text, sizeof text);
    shell->reportError(shell->context, error, text);
    return error;
}

RunError FileFailed(Run* r, RunError error, uint32_t osError) {
    r->outcome->osError = osError;
    return Report(r, error);
}

uint32_t LastError(const Run* r) { return r->files->lastError(r->files->context); }

// Open for reading and writing, once, and the run's lock on that handle. A
// file system without locks is no reason to refuse: only a lock held by
// another run is.
RunError OpenTarget(Run* r) {
    const FileLayer* f = r->files;
    if (!f->open(f->context, r->path, FileReadWrite, &r->target))
        return FileFailed(r, RunOpenFailed, LastError(r));
    r->opened = true;
    if (!f->lock(f->context, r->target) && LastError(r) == FileErrorLocked)
        return FileFailed(r, RunOpenFailed, FileErrorLocked);
    int32_t size = 0;
    if (!f->size(f->context, r->target, &size)) return FileFailed(r, RunOpenFailed, LastError(r));
    r->outcome->size = size;
    return RunOk;
}

// The target's CRC-32, read once through its handle, with the checking
// phase and the bar.
RunError ReadCrc(Run* r) {
    ShellPhase(r->shell, PhaseCheckingCrc);
    FileFailure failure = {0, 0};
    bool ok = FileCrc32Of(r->files, r->target, r->shell, &r->outcome->crc, &failure);
    // The patcher's shell ends the process here, status line and all.
    if (!ok && r->shell && r->shell->checksumFailed)
        r->shell->checksumFailed(r->shell->context, failure.error, failure.location);
    ShellPhase(r->shell, PhaseIdle);
    ResetProgress(r->shell);
    if (!ok) return FileFailed(r, RunReadFailed, failure.error);
    r->outcome->crcRead = true;
    return RunOk;
}

bool IsResult(const Run* r, const StepResult* result) {
    const StepOutcome* o = r->outcome;
    return result->known && result->size == (uint32_t)o->size && result->crc == o->crc;
}

// Whether the file as measured is the trailer's result or a known build's.
bool IsAnyResult(const Run* r) {
    if (IsResult(r, &r->promised)) return true;
    const StepVersions* v = r->versions;
    for (int i = 0; v && i < v->count; i++) {
        StepResult result = {1, v->list[i].resultSize, v->list[i].resultCrc};
        if (IsResult(r, &result)) return true;
    }
    return false;
}

// Whether some result the run could find has the file's size: only then
// is reading the CRC of a file of the wrong size worth it.
bool AnyResultOfSize(const Run* r) {
    uint32_t size = (uint32_t)r->outcome->size;
    if (r->promised.known && r->promised.size == size) return true;
    const StepVersions* v = r->versions;
    for (int i = 0; v && i < v->count; i++)
        if (v->list[i].resultSize == size) return true;
    return false;
}

// The builds the step knows: a known one brings its own result.
void FindKnownBuild(Run* r) {
    const StepVersions* v = r->versions;
    StepOutcome* o = r->outcome;
    for (int i = 0; v && i < v->count; i++) {
        const KnownVersion* k = &v->list[i];
        if (k->size != (uint32_t)o->size || k->crc != o->crc) continue;
        o->verdict = VerdictKnownBuild;
        o->knownBuild = i;
        r->expected = {1, k->resultSize, k->resultCrc};
        return;
    }
}

// The one verdict on the target. A file the checks refuse that already is
// the result is left alone rather than refused; one that is neither fails
// with the first check it breaks, in the dialog's order: size, then CRC.
RunError Judge(Run* r, const PatchStep* step) {
    StepOutcome* o = r->outcome;
    bool sizeOk = !step->checkSize || (uint32_t)o->size == step->expectedSize;
    bool needCrc = sizeOk ? step->checkCrc || r->versions : AnyResultOfSize(r);
    if (!sizeOk && !needCrc) {
        o->verdict = VerdictForeign;
        return Report(r, RunSizeMismatch); // the file stays open meanwhile
    }
    o->verdict = VerdictUnchecked;
    if (needCrc) {
        RunError error = ReadCrc(r);
        if (error != RunOk) return error;
    }
    bool crcOk = !step->checkCrc || o->crc == step->expectedCrc;
    if (sizeOk && crcOk) {
        if (step->checkSize || step->checkCrc) o->verdict = VerdictOriginal;
        FindKnownBuild(r);
        // A step for several builds refuses one it does not know, unless any
        // version will do.
        if (!r->versions || o->verdict == VerdictKnownBuild) return RunOk;
        r->expected.known = 0;
        if (r->versions->anyVersion) return RunOk;
    }
    if (o->crcRead && IsAnyResult(r)) {
        o->verdict = VerdictAlreadyPatched;
        return RunOk;
    }
    o->verdict = VerdictForeign;
    return Report(r, sizeOk ? RunCrcMismatch : RunSizeMismatch);
}

// The checks, in the run's order: target given, open for reading and
// writing, size, CRC-32. The first failed one is reported and ends them.
RunError CheckTarget(Run* r, const PatchStep* step) {
    if (IsNoFileChosen(r->path)) return Report(r, RunNoFile);
    RunError error = OpenTarget(r);
    if (error != RunOk) return error;
    return Judge(r, step);
}

// Whether the open file holds the very bytes the checks just measured.
bool HoldsTheMeasuredBytes(Run* r, PlatformFile file) {
    const StepOutcome* o = r->outcome;
    const FileLayer* f = r->files;
    int32_t size = 0;
    uint32_t crc = 0;
    FileFailure failure = {0, 0};
    return o->crcRead && f->size(f->context, file, &size) && size == o->size &&
           FileCrc32Of(f, file, 0, &crc, &failure) && crc == o->crc;
}

// A file already under the backup's name is never replaced. When it holds
// this very original (a run that failed before left it), it serves as this
// run's backup, so that a failure can still put the original back.
void MakeBackup(Run* r) {
    static char backup[RunTextSize];
    ComposeBackupPath(r->path, backup, sizeof backup);
    StepOutcome* o = r->outcome;
    const FileLayer* f = r->files;
    o->backupWanted = true;
    uint32_t error = 0;
    o->backupMade = CopyToNewFile(f, r->target, backup, &r->backup, &error);
    if (o->backupMade) {
        r->backupOpen = true;
        return;
    }
    o->backupError = error;
    PlatformFile old;
    if (!f->open(f->context, backup, FileReadOnly, &old)) return;
    o->backupExisted = true;
    if (HoldsTheMeasuredBytes(r, old)) {
        o->backupReused = true;
        o->backupError = 0;
        r->backup = old;
        r->backupOpen = true;
        return;
    }
    f->close(f->context, old);
}

// Grows the file to the length the operations will need before any byte of
// it changes, by writing zeros past its end, so that a full disk stops the
// run here with the file as it was. A file system that cannot even take
// the zeros gets its old end back.
bool ReserveRoom(Run* r, const PatchStep* step) {
    int64_t need =
        r->expected.known ? (int64_t)r->expected.size : GrownLength(step, r->outcome->size);
    // A program works in a room of its own length, which may be more than
    // the result needs.
    if (r->compact && r->compact->steps[r->compactStep].reserveLength > need)
        need = r->compact->steps[r->compactStep].reserveLength;
    int32_t size = r->outcome->size;
    if (need <= size) return true;
    if (need > LastWritableOffset + 1) need = LastWritableOffset + 1;
    const FileLayer* f = r->files;
    uint8_t* zeros = (uint8_t*)CoreAllocateZeroed(1, ZeroBlock);
    bool ok = zeros && f->seek(f->context, r->target, size);
    uint32_t error = zeros ? 0u : (uint32_t)FileErrorNoMemory;
    for (int64_t at = size; ok && at < need; at += ZeroBlock) {
        int32_t count = need - at < ZeroBlock ? (int32_t)(need - at) : ZeroBlock;
        ok = f->write(f->context, r->target, zeros, count);
    }
    CoreRelease(zeros);
    if (ok) return true;
    if (!error) error = LastError(r);
    // Zeros that cannot be cut off again leave the file changed.
    if (!f->seek(f->context, r->target, size) || !f->setEnd(f->context, r->target))
        r->outcome->changed = true;
    FileFailed(r, RunWriteFailed, error);
    return false;
}

// After a failure with the target possibly changed: the backup goes back
// over it through the run's own handles.
void PutOriginalBack(Run* r) {
    if (!r->backupOpen) return;
    uint32_t error = 0;
    r->outcome->restored = RestoreFromBackup(r->files, r->backup, r->target, r->spare, &error);
    if (r->outcome->restored) r->outcome->changed = false;
}

// The result the patch promises, where it knows it: the size and one more
// checksum pass through the handle. A file that cannot be read back is not
// the promised one either.
bool ResultMatches(Run* r, const StepResult* expected) {
    ShellPhase(r->shell, PhaseVerifying);
    const FileLayer* f = r->files;
    int32_t size = -1;
    uint32_t crc = 0;
    bool ok = f->size(f->context, r->target, &size);
    if (!ok) r->outcome->osError = LastError(r);
    FileFailure failure = {0, 0};
    if (ok && (uint32_t)size == expected->size &&
        !FileCrc32Using(f, r->target, r->shell, r->spare, &crc, &failure)) {
        r->outcome->osError = failure.error;
        ok = false;
    }
    ShellPhase(r->shell, PhaseIdle);
    ResetProgress(r->shell);
    return ok && (uint32_t)size == expected->size && crc == expected->crc;
}

// Cuts room reserved and not used, then makes the result reach the disk.
bool Finish(Run* r, const OpsOutcome* ops) {
    const FileLayer* f = r->files;
    int32_t size = 0;
    bool ok = f->size(f->context, r->target, &size);
    if (ok && size > ops->length)
        ok = f->seek(f->context, r->target, (int32_t)ops->length) &&
             f->setEnd(f->context, r->target);
    ok = ok && f->flush(f->context, r->target);
    if (!ok) r->outcome->osError = LastError(r);
    return ok;
}

// Counts each op's replacements for the minimums, passing the engine's
// calls on to the shell.
struct Counter {
    const RunShell* outer;
    const OpMinimum* minimums;
    int32_t minimumCount;
    int64_t* seen; // one per minimum
    int32_t op;
};

void CountProgress(void* c, int32_t position) { ShellProgress(((Counter*)c)->outer, position); }

void CountOpStarted(void* c, int32_t index) {
    Counter* k = (Counter*)c;
    k->op = index;
    if (k->outer && k->outer->opStarted) k->outer->opStarted(k->outer->context, index);
}

void CountReplaced(void* c, int64_t at) {
    Counter* k = (Counter*)c;
    for (int32_t i = 0; i < k->minimumCount; i++)
        if (k->minimums[i].op == k->op) k->seen[i]++;
    if (k->outer && k->outer->replaced) k->outer->replaced(k->outer->context, at);
}

RunShell CountingShell(Counter* k) {
    RunShell shell;
    memset(&shell, 0, sizeof shell);
    shell.context = k;
    shell.progress = CountProgress;
    shell.opStarted = CountOpStarted;
    shell.replaced = CountReplaced;
    return shell;
}

enum Tally { TallyMet, TallyShort, TallyNone, TallyFailed };

Tally TallyOf(const Counter* k) {
    bool met = true, none = true;
    for (int32_t i = 0; i < k->minimumCount; i++) {
        if (k->seen[i] < (int64_t)k->minimums[i].count) met = false;
        if (k->seen[i] > 0) none = false;
    }
    return met ? TallyMet : none ? TallyNone : TallyShort;
}

// The step's operations through an overlay: the file underneath is only
// read. The counts say what they would do.
Tally DryTally(Run* r, const PatchStep* step) {
    Counter k = {r->shell, r->minimums, r->minimumCount, 0, -1};
    k.seen = (int64_t*)CoreAllocateZeroed((size_t)r->minimumCount, sizeof *k.seen);
    if (!k.seen) return TallyFailed;
    Overlay overlay;
    OverlayStart(&overlay, r->files, r->target, r->outcome->size);
    FileLayer layer = OverlayLayer(&overlay);
    RunShell counting = CountingShell(&k);
    OpsOutcome ops;
    ApplyStepOpsTo(step, &layer, r->target, r->outcome->size, &counting, &ops);
    OverlayRelease(&overlay);
    Tally tally = ops.failed ? TallyFailed : TallyOf(&k);
    CoreRelease(k.seen);
    return tally;
}

// Whether every replacement of the step stands in the file already: each
// op's data, searched for as its pattern ("?" of masked data matching any
// byte), found as often as the op must replace.
bool ReplacementsInPlace(Run* r, const PatchStep* step) {
    PatchOp* ops =
        (PatchOp*)CoreAllocate(sizeof(PatchOp) * (size_t)(step->opCount ? step->opCount : 1));
    if (!ops) return false;
    PatchStep reversed = *step;
    reversed.ops = ops;
    bool searches = true;
    for (int32_t i = 0; i < step->opCount; i++) {
        ops[i] = step->ops[i];
        uint8_t kind = step->ops[i].kind;
        searches = searches && kind != OpWrite && kind != OpTruncate;
        ops[i].kind = kind == OpMaskReplaceFirst || kind == OpMaskReplaceAll
                          ? (uint8_t)OpMaskReplaceAll
                          : (uint8_t)OpReplaceAll;
        ops[i].pattern = step->ops[i].data;
    }
    bool inPlace = searches && DryTally(r, &reversed) == TallyMet;
    CoreRelease(ops);
    return inPlace;
}

void TakeAsAlreadyPatched(Run* r) {
    StepOutcome* o = r->outcome;
    o->verdict = VerdictAlreadyPatched;
    o->written = 0;
    o->truncated = false;
    o->changed = false;
    o->restored = false;
}

// A build outside the list, with no backup to go back to: what the step
// would do is tried in memory first, and a fix that falls short is refused
// before anything is written.
bool TriedInMemory(Run* r, const PatchStep* step) {
    Tally tally = DryTally(r, step);
    if (tally == TallyMet) return true;
    if (tally == TallyNone && ReplacementsInPlace(r, step))
        TakeAsAlreadyPatched(r);
    else if (tally == TallyFailed)
        FileFailed(r, RunReadFailed, FileErrorNoMemory);
    else
        Report(r, RunResultMismatch);
    return false;
}

// The memory the run needs once the target has changed, taken before it
// does; false, reported, when there is none.
bool TakeMemory(Run* r, Counter* k) {
    r->spare = (uint8_t*)CoreAllocate(RestoreBufferSize);
    if (r->spare && k->minimumCount > 0)
        k->seen = (int64_t*)CoreAllocateZeroed((size_t)k->minimumCount, sizeof *k->seen);
    if (r->spare && (k->minimumCount == 0 || k->seen)) return true;
    FileFailed(r, RunReadFailed, FileErrorNoMemory);
    return false;
}

// The operations could not take their buffers, so they wrote nothing: the
// room reserved for them is all that changed, and it goes again.
bool NothingWritten(Run* r, const OpsOutcome* ops) {
    if (!ops->failed || ops->error != FileErrorNoMemory || ops->written != 0) return false;
    const FileLayer* f = r->files;
    return f->seek(f->context, r->target, r->outcome->size) && f->setEnd(f->context, r->target);
}

// The step's compact program, after its op records: its outcome joins
// theirs. The room it works in was reserved with the op records' room.
void RunProgram(Run* r, OpsOutcome* ops) {
    OpsOutcome program;
    ApplyProgramTo(r->compact, r->compactStep, r->files, r->target, ops->length, r->shell,
                   &program);
    ops->written += program.written;
    ops->truncated = ops->truncated || program.truncated;
    ops->failed = program.failed;
    ops->error = program.error;
    ops->length = program.length;
}

void PatchTarget(Run* r, const PatchStep* step) {
    ShellPhase(r->shell, PhasePatching);
    bool counted = r->minimumCount > 0;
    Counter k = {r->shell, r->minimums, r->minimumCount, 0, -1};
    if (!TakeMemory(r, &k) || (counted && !r->backupOpen && !TriedInMemory(r, step)) ||
        !ReserveRoom(r, step)) {
        CoreRelease(k.seen);
        ShellPhase(r->shell, PhaseIdle);
        return;
    }
    RunShell counting = CountingShell(&k);
    OpsOutcome ops;
    ApplyStepOpsTo(step, r->files, r->target, r->outcome->size, counted ? &counting : r->shell,
                   &ops);
    if (r->compact && !ops.failed) RunProgram(r, &ops);
    ShellPhase(r->shell, PhaseIdle);
    StepOutcome* o = r->outcome;
    o->written = ops.written;
    o->truncated = ops.truncated;
    // A failed call may have written part of what it was given.
    o->changed = (ops.failed && !NothingWritten(r, &ops)) || ops.written != 0 || ops.truncated;
    Tally tally = counted ? TallyOf(&k) : TallyMet;
    CoreRelease(k.seen);
    if (ops.failed) {
        o->osError = ops.error;
    } else if (Finish(r, &ops)) {
        if (tally != TallyMet) {
            // The ops found too few sites: the fix would be partial.
            PutOriginalBack(r);
            if (tally == TallyNone && ReplacementsInPlace(r, step))
                TakeAsAlreadyPatched(r);
            else
                Report(r, RunResultMismatch);
            return;
        }
        if (!r->expected.known || ResultMatches(r, &r->expected)) return;
        PutOriginalBack(r);
        Report(r, RunResultMismatch);
        return;
    }
    PutOriginalBack(r);
    Report(r, RunWriteFailed);
}

void EndRun(Run* r) {
    const FileLayer* f = r->files;
    if (r->backupOpen) f->close(f->context, r->backup);
    // A close can be where a delayed write error shows: the flush before
    // success has already made the result reach the disk.
    if (r->opened) f->close(f->context, r->target);
    CoreRelease(r->spare);
}

} // namespace

void RunStepCore(const PatchStep* step, const char* path, const StepTerms* terms,
                 const RunShell* shell, StepOutcome* outcome) {
    memset(outcome, 0, sizeof *outcome);
    Run r;
    memset(&r, 0, sizeof r);
    r.shell = shell;
    r.files = ShellFiles(shell);
    r.path = path;
    r.outcome = outcome;
    if (terms) {
        if (terms->versions && terms->versions->count) r.versions = terms->versions;
        if (terms->result) r.promised = *terms->result;
        r.expected = r.promised;
        if (HasProgram(terms->compact, terms->step)) {
            r.compact = terms->compact;
            r.compactStep = terms->step;
        }
    }
    bool checked = CheckTarget(&r, step) == RunOk;
    // Minimums hold for a build outside the list only.
    if (terms && r.versions && r.versions->anyVersion && outcome->verdict != VerdictKnownBuild) {
        r.minimums = terms->minimums;
        r.minimumCount = terms->minimumCount;
    }
    if (checked && !(terms && terms->checksOnly) && outcome->verdict != VerdictAlreadyPatched) {
        if (shell && shell->backupWanted && shell->backupWanted(shell->context)) MakeBackup(&r);
        PatchTarget(&r, step);
    }
    EndRun(&r);
}
