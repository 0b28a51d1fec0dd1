#include "engine/restore.h"

#include <string.h>

#include "engine/backup.h"
#include "engine/crc32.h"
#include "engine/run.h"

namespace {

enum { PathRoom = 4096 + 16 };

struct Restore {
    const FileLayer* f;
    const RestoreRequest* request;
    RestoreOutcome* outcome;
    PlatformFile target, backup;
    bool targetOpen, backupOpen;
};

bool Fail(Restore* r, RestoreStatus status, uint32_t error) {
    r->outcome->status = status;
    r->outcome->osError = error;
    return false;
}

uint32_t LastError(const Restore* r) { return r->f->lastError(r->f->context); }

bool Measure(Restore* r, PlatformFile file, uint32_t* size, uint32_t* crc) {
    int32_t length = 0;
    FileFailure failure = {0, 0};
    if (!r->f->size(r->f->context, file, &length)) return Fail(r, RestoreFailed, LastError(r));
    if (!FileCrc32Of(r->f, file, 0, crc, &failure)) return Fail(r, RestoreFailed, failure.error);
    *size = (uint32_t)length;
    return true;
}

// The target first: it must open for writing and no run of ours may hold
// it; then the backup, read-only, its name taken once.
bool OpenBoth(Restore* r, const char* path) {
    const FileLayer* f = r->f;
    if (!f->open(f->context, path, FileReadWrite, &r->target))
        return Fail(r, RestoreTargetFailed, LastError(r));
    r->targetOpen = true;
    if (!f->lock(f->context, r->target) && LastError(r) == FileErrorLocked)
        return Fail(r, RestoreTargetFailed, FileErrorLocked);
    char backup[PathRoom];
    ComposeBackupPath(path, backup, sizeof backup);
    if (!f->open(f->context, backup, FileReadOnly, &r->backup))
        return Fail(r, RestoreNoBackup, LastError(r));
    r->backupOpen = true;
    return true;
}

// Whether the backup is the step's original, by the checks the step makes
// and the builds it knows.
bool BackupIsOriginal(Restore* r, const PatchStep* step) {
    RestoreOutcome* o = r->outcome;
    o->expectedSize = step->expectedSize;
    o->expectedCrc = step->expectedCrc;
    if (!Measure(r, r->backup, &o->backupSize, &o->backupCrc)) return false;
    const StepVersions* v = r->request->versions;
    if (step->checkSize && o->backupSize != step->expectedSize)
        o->mismatch = MismatchSize;
    else if (step->checkCrc && o->backupCrc != step->expectedCrc)
        o->mismatch = MismatchCrc;
    else if (v && v->count) {
        o->mismatch = MismatchBuilds;
        for (int i = 0; i < v->count; i++)
            if (v->list[i].size == o->backupSize && v->list[i].crc == o->backupCrc)
                o->mismatch = MismatchNone;
    }
    if (o->mismatch == MismatchNone || r->request->force) return true;
    return Fail(r, RestoreBackupRefused, 0);
}

// Whether the target may be overwritten: it is what the patch leaves
// behind (its result, or a known build's), or it holds the backup's bytes
// already. Anything else may be newer data.
bool TargetIsResult(Restore* r) {
    RestoreOutcome* o = r->outcome;
    uint32_t size = 0, crc = 0;
    if (!Measure(r, r->target, &size, &crc)) return false;
    if (size == o->backupSize && crc == o->backupCrc) {
        o->wasOriginal = true;
        return true;
    }
    const StepResult* result = r->request->result;
    if (result && result->known && result->size == size && result->crc == crc) return true;
    const StepVersions* v = r->request->versions;
    for (int i = 0; v && i < v->count; i++)
        if (v->list[i].resultSize == size && v->list[i].resultCrc == crc) return true;
    if (r->request->force) return true;
    return Fail(r, RestoreTargetRefused, 0);
}

void RemoveBackup(Restore* r, const char* path) {
    char backup[PathRoom];
    ComposeBackupPath(path, backup, sizeof backup);
    // Let go of it first: Windows removes no file that is held open.
    r->f->close(r->f->context, r->backup);
    r->backupOpen = false;
    RestoreOutcome* o = r->outcome;
    o->backupRemoved = r->f->remove(r->f->context, backup);
    if (!o->backupRemoved) o->removeError = LastError(r);
}

} // namespace

void RestoreStep(const PatchStep* step, const char* path, const RestoreRequest* request,
                 RestoreOutcome* outcome) {
    memset(outcome, 0, sizeof *outcome);
    Restore r;
    memset(&r, 0, sizeof r);
    r.f = request->files ? request->files : &OsFileLayer;
    r.request = request;
    r.outcome = outcome;
    bool ready = OpenBoth(&r, path) && BackupIsOriginal(&r, step) && TargetIsResult(&r);
    if (ready && !outcome->wasOriginal) {
        uint32_t error = 0;
        if (!RestoreFromBackup(r.f, r.backup, r.target, 0, &error)) Fail(&r, RestoreFailed, error);
    }
    // The backup goes only once the target reads back equal to it.
    if (ready && outcome->status == RestoreDone && !request->keepBackup) RemoveBackup(&r, path);
    if (r.backupOpen) r.f->close(r.f->context, r.backup);
    if (r.targetOpen) r.f->close(r.f->context, r.target);
}
