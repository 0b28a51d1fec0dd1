// A file layer over files kept in memory: what the engine sees of a disk,
// without the disk. The tool runs ops on builds held in memory through it
// (diff --pair's checks); it lets a test run the engine over files too
// large or too slow to make for real, and a fuzzer run it thousands of
// times a second. A disk of limited room can be played: a write or a cut that
// would make a file longer than capacity fails with ENOSPC, and nothing
// of it is done. Header only, so that the fuzz tree can take it alone.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "platform/file.h"

struct MemoryDisk {
    std::map<std::string, std::string> files;
    int64_t capacity = INT64_MAX; // the longest a file may grow
    int64_t bytesWritten = 0;     // every byte handed to write, summed
    int64_t furthestWrite = 0;    // the end of the furthest write asked for
    uint32_t lastError = 0;
    struct Handle {
        std::string path;
        int64_t position;
        bool open;
    };
    std::vector<Handle> handles;
};

namespace memory_files {

inline MemoryDisk* Disk(void* context) { return (MemoryDisk*)context; }

inline bool Fail(void* context, uint32_t error) {
    Disk(context)->lastError = error;
    return false;
}

inline MemoryDisk::Handle* HandleOf(void* context, PlatformFile file) {
    MemoryDisk* d = Disk(context);
    size_t i = (size_t)file.handle;
    if (i >= d->handles.size() || !d->handles[i].open) return nullptr;
    return &d->handles[i];
}

// The file behind an open handle; null when the handle is not open or its
// file was removed meanwhile.
inline std::string* FileOf(void* context, MemoryDisk::Handle* h) {
    auto it = Disk(context)->files.find(h->path);
    return it == Disk(context)->files.end() ? nullptr : &it->second;
}

inline PlatformFile NewHandle(void* context, const std::string& path) {
    MemoryDisk* d = Disk(context);
    d->handles.push_back({path, 0, true});
    return PlatformFile{(intptr_t)(d->handles.size() - 1)};
}

// Memory that runs out fails the call with ENOMEM: the engine, which
// calls these, cannot pass an exception on.
template <typename F> bool Guarded(void* c, F call) {
    try {
        return call();
    } catch (...) {
        return Fail(c, ENOMEM);
    }
}

inline bool Open(void* c, const char* path, FileAccess, PlatformFile* file) {
    if (!Disk(c)->files.count(path)) return Fail(c, ENOENT);
    return Guarded(c, [&] {
        *file = NewHandle(c, path);
        return true;
    });
}

inline bool Size(void* c, PlatformFile file, int32_t* size) {
    MemoryDisk::Handle* h = HandleOf(c, file);
    std::string* bytes = h ? FileOf(c, h) : nullptr;
    if (!bytes) return Fail(c, EBADF);
    if (bytes->size() > (size_t)INT32_MAX) return Fail(c, FileErrorTooLarge);
    *size = (int32_t)bytes->size();
    return true;
}

inline bool Seek(void* c, PlatformFile file, int32_t position) {
    MemoryDisk::Handle* h = HandleOf(c, file);
    if (!h) return Fail(c, EBADF);
    if (position < 0) return Fail(c, EINVAL);
    h->position = position;
    return true;
}

inline bool Read(void* c, PlatformFile file, void* buffer, int32_t count, int32_t* got) {
    *got = 0;
    MemoryDisk::Handle* h = HandleOf(c, file);
    std::string* bytes = h ? FileOf(c, h) : nullptr;
    if (!bytes) return Fail(c, EBADF);
    int64_t left = (int64_t)bytes->size() - h->position;
    if (count <= 0 || left <= 0) return true;
    *got = left < count ? (int32_t)left : count;
    memcpy(buffer, bytes->data() + h->position, (size_t)*got);
    h->position += *got;
    return true;
}

// The file grown to end, or ENOSPC when the disk has no room for it.
inline bool Reach(void* c, std::string* bytes, int64_t end) {
    if (end <= (int64_t)bytes->size()) return true;
    if (end > Disk(c)->capacity) return Fail(c, ENOSPC);
    return Guarded(c, [&] {
        bytes->resize((size_t)end, '\0');
        return true;
    });
}

inline bool Write(void* c, PlatformFile file, const void* buffer, int32_t count) {
    MemoryDisk::Handle* h = HandleOf(c, file);
    std::string* bytes = h ? FileOf(c, h) : nullptr;
    if (!bytes) return Fail(c, EBADF);
    if (count <= 0) return true;
    int64_t end = h->position + count;
    if (end > Disk(c)->furthestWrite) Disk(c)->furthestWrite = end;
    if (!Reach(c, bytes, end)) return false;
    memcpy(&(*bytes)[(size_t)h->position], buffer, (size_t)count);
    h->position = end;
    Disk(c)->bytesWritten += count;
    return true;
}

inline bool SetEnd(void* c, PlatformFile file) {
    MemoryDisk::Handle* h = HandleOf(c, file);
    std::string* bytes = h ? FileOf(c, h) : nullptr;
    if (!bytes) return Fail(c, EBADF);
    if (!Reach(c, bytes, h->position)) return false;
    bytes->resize((size_t)h->position);
    return true;
}

inline bool Flush(void* c, PlatformFile file) { return HandleOf(c, file) ? true : Fail(c, EBADF); }

inline bool Close(void* c, PlatformFile file) {
    MemoryDisk::Handle* h = HandleOf(c, file);
    if (!h) return Fail(c, EBADF);
    h->open = false;
    return true;
}

inline bool CreateNew(void* c, const char* path, PlatformFile, PlatformFile* file) {
    if (Disk(c)->files.count(path)) return Fail(c, EEXIST);
    return Guarded(c, [&] {
        Disk(c)->files[path] = std::string();
        *file = NewHandle(c, path);
        return true;
    });
}

// An open handle follows its file to the new name, as on a real disk.
inline void FollowRename(MemoryDisk* d, const char* from, const char* to) {
    for (MemoryDisk::Handle& h : d->handles)
        if (h.open && h.path == from) h.path = to;
}

inline bool RenameNoReplace(void* c, const char* from, const char* to) {
    MemoryDisk* d = Disk(c);
    if (!d->files.count(from)) return Fail(c, ENOENT);
    if (d->files.count(to)) return Fail(c, EEXIST);
    return Guarded(c, [&] {
        d->files[to] = std::move(d->files[from]);
        d->files.erase(from);
        FollowRename(d, from, to);
        return true;
    });
}

inline bool Remove(void* c, const char* path) {
    return Disk(c)->files.erase(path) ? true : Fail(c, ENOENT);
}

// One run at a time: nobody else holds a lock here.
inline bool Lock(void* c, PlatformFile file) { return HandleOf(c, file) ? true : Fail(c, EBADF); }

inline uint32_t LastError(void* c) { return Disk(c)->lastError; }

inline bool RenameReplace(void* c, const char* from, const char* to) {
    MemoryDisk* d = Disk(c);
    if (!d->files.count(from)) return Fail(c, ENOENT);
    return Guarded(c, [&] {
        std::string bytes = std::move(d->files[from]);
        d->files.erase(from);
        d->files[to] = std::move(bytes);
        FollowRename(d, from, to);
        return true;
    });
}

} // namespace memory_files

// The layer for disk; it keeps a pointer to disk as its context.
inline FileLayer MemoryFileLayer(MemoryDisk* disk) {
    using namespace memory_files;
    // A table: one row a line, as written.
    // clang-format off
    return {disk,  Open,  Size,      Seek,            Read,   Write,   SetEnd,
            Flush, Close, CreateNew, RenameNoReplace, Remove, Lock,    LastError,
            RenameReplace};
    // clang-format on
}
