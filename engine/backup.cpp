#include "engine/backup.h"

#include <stdlib.h>
#include <string.h>

#include "engine/text_append.h"
#include "platform/allocate.h"

namespace {

enum { CopyBlock = 65536, PathRoom = 4096 + 16 };

// One open file of a copy, with the layer it came from.
struct Copy {
    const FileLayer* f;
    uint32_t error;
    bool failed;
};

bool Failed(Copy* c) {
    if (!c->failed) {
        c->failed = true;
        c->error = c->f->lastError(c->f->context);
    }
    return false;
}

bool Failed(Copy* c, uint32_t error) {
    if (!c->failed) {
        c->failed = true;
        c->error = error;
    }
    return false;
}

// Copies from's bytes, from its start, into to at its start; *total is how
// many there were.
bool CopyBytes(Copy* c, PlatformFile from, PlatformFile to, uint8_t* buffer, int32_t* total) {
    *total = 0;
    if (!c->f->seek(c->f->context, from, 0) || !c->f->seek(c->f->context, to, 0)) return Failed(c);
    for (;;) {
        int32_t got = 0;
        if (!c->f->read(c->f->context, from, buffer, CopyBlock, &got)) return Failed(c);
        if (got == 0) return true;
        if (!c->f->write(c->f->context, to, buffer, got)) return Failed(c);
        *total += got;
    }
}

// Reads up to CopyBlock bytes, as many as the file gives before its end.
bool ReadBlock(Copy* c, PlatformFile file, uint8_t* buffer, int32_t* got) {
    *got = 0;
    while (*got < CopyBlock) {
        int32_t n = 0;
        if (!c->f->read(c->f->context, file, buffer + *got, CopyBlock - *got, &n)) return Failed(c);
        if (n == 0) break;
        *got += n;
    }
    return true;
}

// Whether a and b read back the same bytes from their starts to their ends.
bool SameBytes(Copy* c, PlatformFile a, PlatformFile b, uint8_t* buffer) {
    if (!c->f->seek(c->f->context, a, 0) || !c->f->seek(c->f->context, b, 0)) return Failed(c);
    for (;;) {
        int32_t gotA = 0, gotB = 0;
        if (!ReadBlock(c, a, buffer, &gotA) || !ReadBlock(c, b, buffer + CopyBlock, &gotB))
            return false;
        if (gotA != gotB || memcmp(buffer, buffer + CopyBlock, (size_t)gotA) != 0)
            return Failed(c, FileErrorMismatch);
        if (gotA == 0) return true;
    }
}

} // namespace

bool CopyToNewFile(const FileLayer* files, PlatformFile from, const char* to, PlatformFile* copy,
                   uint32_t* error) {
    Copy c = {files, 0, false};
    char temp[PathRoom];
    size_t used = 0;
    AppendText(temp, sizeof temp, &used, to);
    AppendText(temp, sizeof temp, &used, ".partial");
    PlatformFile out;
    uint8_t* buffer = (uint8_t*)CoreAllocate(CopyBlock);
    if (!buffer) {
        *error = FileErrorNoMemory;
        return false;
    }
    bool made = files->createNew(files->context, temp, from, &out);
    if (!made && files->remove(files->context, temp))
        made = files->createNew(files->context, temp, from, &out);
    if (!made) Failed(&c);
    int32_t total = 0;
    if (made && CopyBytes(&c, from, out, buffer, &total) && !files->flush(files->context, out))
        Failed(&c);
    CoreRelease(buffer);
    if (!c.failed && !files->renameNoReplace(files->context, temp, to)) Failed(&c);
    if (c.failed && made) {
        files->close(files->context, out);
        files->remove(files->context, temp); // a half-made copy is worse than none
    }
    *error = c.error;
    if (!c.failed) *copy = out;
    return !c.failed;
}

bool RestoreFromBackup(const FileLayer* files, PlatformFile backup, PlatformFile target,
                       uint8_t* given, uint32_t* error) {
    Copy c = {files, 0, false};
    uint8_t* buffer = given ? given : (uint8_t*)CoreAllocate(RestoreBufferSize);
    if (!buffer) {
        *error = FileErrorNoMemory;
        return false;
    }
    int32_t total = 0;
    if (CopyBytes(&c, backup, target, buffer, &total) && !files->setEnd(files->context, target))
        Failed(&c);
    if (!c.failed && !files->flush(files->context, target)) Failed(&c);
    if (!c.failed) SameBytes(&c, backup, target, buffer);
    if (!given) CoreRelease(buffer);
    *error = c.error;
    return !c.failed;
}
