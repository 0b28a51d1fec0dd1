/*
 * Computes a file's CRC-32 through a FileLayer in three nested entry points. FileCrc32 opens the
 * path, FileCrc32Of adds a heap buffer, and FileCrc32Using seeks to the start and folds the file
 * block by block. Each failing call records its error code, and the spot in the code that saw it,
 * in *failure through NoteFailure. A later close failure never replaces an earlier one.
 */
#include "engine/crc32.h"

#include <stdlib.h>

#include "engine/shell.h"
#include "platform/allocate.h"
#include "platform/file.h"

// Notes a failed file call. Not inlined, so that its return address is the
// place in FileCrc32 where the failure was seen.
__attribute__((noinline)) static void NoteFailure(uint32_t error, FileFailure* failure) {
    failure->error = error;
    failure->location = (uintptr_t)__builtin_return_address(0);
}

// Folds the whole open file into *crc, with progress after each block.
static bool FoldFile(const FileLayer* f, PlatformFile file, const RunShell* shell, uint8_t* buffer,
                     uint32_t* crc, FileFailure* failure) {
    int32_t total = 0;
    if (!f->size(f->context, file, &total)) {
        NoteFailure(f->lastError(f->context), failure);
        return false;
    }
    int32_t done = 0;
    ProgressSpan progress = {};
    progress.size = total;
    for (;;) {
        int32_t got = 0;
        if (!f->read(f->context, file, buffer, CrcBlockSize, &got)) {
            NoteFailure(f->lastError(f->context), failure);
            return false;
        }
        if (got == 0) return true;
        done += got;
        if (total != 0) ShellProgress(shell, ProgressAt(&progress, done));
        *crc = Crc32Update(buffer, got, *crc);
    }
}

bool FileCrc32Using(const FileLayer* f, PlatformFile file, const RunShell* shell, uint8_t* buffer,
                    uint32_t* crc, FileFailure* failure) {
    // FoldFile only feeds blocks through Crc32Update, so the start at all ones and the final
    // inversion happen here and nowhere else.
    uint32_t register_ = 0xFFFFFFFFu;
    *crc = 0;
    // Seeking to 0 first lets a caller pass a file whose position was moved by earlier reads or
    // writes.
    if (!f->seek(f->context, file, 0)) {
        NoteFailure(f->lastError(f->context), failure);
        return false;
    }
    bool ok = FoldFile(f, file, shell, buffer, &register_, failure);
    *crc = register_ ^ 0xFFFFFFFFu;
    return ok;
}

bool FileCrc32Of(const FileLayer* f, PlatformFile file, const RunShell* shell, uint32_t* crc,
                 FileFailure* failure) {
    *crc = 0;
    uint8_t* buffer = (uint8_t*)CoreAllocate(CrcBlockSize);
    if (!buffer) {
        NoteFailure(FileErrorNoMemory, failure);
        return false;
    }
    bool ok = FileCrc32Using(f, file, shell, buffer, crc, failure);
    // The buffer is released whether or not the CRC succeeded.
    CoreRelease(buffer);
    return ok;
}

bool FileCrc32(const char* path, const RunShell* shell, uint32_t* crc, FileFailure* failure) {
    const FileLayer* f = ShellFiles(shell);
    PlatformFile file;
    *crc = 0;
    if (!f->open(f->context, path, FileReadOnly, &file)) {
        NoteFailure(f->lastError(f->context), failure);
        return false;
    }
    bool ok = FileCrc32Of(f, file, shell, crc, failure);
    bool closed = f->close(f->context, file);
    // A close failure is recorded only when the CRC succeeded, so the error and location of an
    // earlier read failure stay in *failure.
    if (ok && !closed) NoteFailure(f->lastError(f->context), failure);
    return ok && closed;
}
