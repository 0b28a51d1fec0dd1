// The OS filling as a table: each entry forwards to the free function of
// this system's file layer and ignores the context.
#include "platform/file.h"

#include <stdlib.h>

#include "platform/allocate.h"

namespace {

bool Open(void*, const char* path, FileAccess access, PlatformFile* file) {
    return FileOpenExisting(path, access, file);
}
bool Size(void*, PlatformFile file, int32_t* size) { return FileSize(file, size); }
bool Seek(void*, PlatformFile file, int32_t position) { return FileSeek(file, position); }
bool Read(void*, PlatformFile file, void* buffer, int32_t count, int32_t* got) {
    return FileRead(file, buffer, count, got);
}
bool Write(void*, PlatformFile file, const void* buffer, int32_t count) {
    return FileWrite(file, buffer, count);
}
bool SetEnd(void*, PlatformFile file) { return FileSetEnd(file); }
bool Flush(void*, PlatformFile file) { return FileFlush(file); }
bool Close(void*, PlatformFile file) { return FileClose(file); }
bool CreateNew(void*, const char* path, PlatformFile model, PlatformFile* file) {
    return FileCreateNew(path, model, file);
}
bool RenameNoReplace(void*, const char* from, const char* to) {
    return FileRenameNoReplace(from, to);
}
bool Remove(void*, const char* path) { return FileRemove(path); }
bool Lock(void*, PlatformFile file) { return FileLock(file); }
uint32_t LastError(void*) { return FileLastError(); }
bool RenameReplace(void*, const char* from, const char* to) { return FileRenameReplace(from, to); }

} // namespace

// Entries are placed by position in the order of FileLayer's fields, so a new field must be added
// at the same place here; renameNoReplace and renameReplace share a signature, so swapping them
// would still compile.
const FileLayer OsFileLayer = {nullptr,         Open,   Size,  Seek,      Read,
                               Write,           SetEnd, Flush, Close,     CreateNew,
                               RenameNoReplace, Remove, Lock,  LastError, RenameReplace};

// Both outputs are cleared first, so a caller sees an empty result on any failure.
bool FileReadAll(const char* path, FileBytes* file) {
    file->bytes = 0;
    file->size = 0;
    PlatformFile f;
    if (!FileOpenExisting(path, FileReadOnly, &f)) return false;
    int32_t size = 0;
    bool ok = FileSize(f, &size);
    // An empty file still gets a 1-byte block, so a null return means only a failed allocation:
    // size 0 gives a 1-byte block, a read of 0 bytes sets got to 0, and that equals size.
    uint8_t* bytes = ok ? (uint8_t*)CoreAllocate(size > 0 ? (size_t)size : 1) : 0;
    int32_t got = 0;
    // Only one read is made: a short read fails the call rather than being retried.
    ok = bytes && FileRead(f, bytes, size, &got) && got == size;
    FileClose(f);
    if (!ok) {
        CoreRelease(bytes);
        return false;
    }
    file->bytes = bytes;
    file->size = size;
    return true;
}

// Clearing the fields after release leaves the struct empty, and a second release passes null.
void FileBytesRelease(FileBytes* file) {
    CoreRelease(file->bytes);
    file->bytes = 0;
    file->size = 0;
}
