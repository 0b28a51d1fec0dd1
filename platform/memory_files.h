// A file layer over files kept in memory: what the engine sees of a disk,
// without the disk. It serves three ways:
// - files held whole (files): the tool runs ops on builds held in memory
//   through it (diff --pair's checks); a test runs the engine over files
//   too large or too slow to make for real, and a fuzzer thousands of times
//   a second. A disk of limited room can be played: a write or a cut that
//   would make a file longer than capacity fails with ENOSPC, and nothing
//   of it is done.
// - files read through a base layer (base set): a path not held whole opens
//   underneath, as asked, and every write, cut and growth stays here, so a
//   run through it (a dry run, verify, build's check) leaves the files as
//   they were. Only the written bytes are held, never a copy of the file,
//   so it serves files far larger than memory. Such files cannot be made,
//   renamed or removed.
// Memory that runs out inside a call fails that call with FileErrorNoMemory
// and marks outOfMemory: the engine, which makes the calls, cannot pass an
// exception on. Header only, so that the fuzz tree can take it alone.
#pragma once

#include <errno.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

// A file read through the base layer, as the writes left it.
struct OverlaidFile {
    int64_t baseLimit = 0;                  // bytes from here on no longer come from underneath
    int64_t length = 0;                     // the file's length as the writes left it
    std::map<int64_t, std::string> extents; // written bytes, disjoint and not touching
};

struct MemoryDisk {
    std::map<std::string, std::string> files;
    const FileLayer* base = nullptr; // null: only the files held whole exist
    std::map<std::string, OverlaidFile> overlaid;
    int64_t capacity = INT64_MAX; // the longest a file may grow
    int64_t bytesWritten = 0;     // every byte handed to write, summed
    int64_t furthestWrite = 0;    // the end of the furthest write asked for
    uint32_t lastError = 0;
    bool outOfMemory = false;
    struct Handle {
        std::string path;
        int64_t position;
        bool open;
        OverlaidFile* overlaid; // null for a file held whole
        PlatformFile base;      // the handle underneath, for an overlaid file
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

// The file held whole behind an open handle; null when the handle is not
// open, is an overlaid file's, or its file was removed meanwhile.
inline std::string* FileOf(void* context, MemoryDisk::Handle* h) {
    if (h->overlaid) return nullptr;
    auto it = Disk(context)->files.find(h->path);
    return it == Disk(context)->files.end() ? nullptr : &it->second;
}

inline PlatformFile NewHandle(void* context, const std::string& path,
                              OverlaidFile* overlaid = nullptr, PlatformFile base = {0}) {
    MemoryDisk* d = Disk(context);
    d->handles.push_back({path, 0, true, overlaid, base});
    return PlatformFile{(intptr_t)(d->handles.size() - 1)};
}

template <typename F> bool Guarded(void* c, F call) {
    try {
        return call();
    } catch (...) {
        Disk(c)->outOfMemory = true;
        return Fail(c, FileErrorNoMemory);
    }
}

// --- files read through the base layer ----------------------------------

// The file at path opened underneath as asked, so that a file the real run
// could not write is refused here too; it is never written. Called guarded:
// what it allocates may throw.
inline bool OpenOverlaid(void* c, const std::string& path, FileAccess access, PlatformFile* file) {
    MemoryDisk* d = Disk(c);
    const FileLayer* b = d->base;
    PlatformFile base;
    if (!b->open(b->context, path.c_str(), access, &base)) return Fail(c, b->lastError(b->context));
    auto known = d->overlaid.find(path);
    int32_t size = 0;
    if (known == d->overlaid.end() && !b->size(b->context, base, &size)) {
        uint32_t error = b->lastError(b->context);
        b->close(b->context, base);
        return Fail(c, error);
    }
    try {
        OverlaidFile* f = &d->overlaid[path];
        if (known == d->overlaid.end()) f->baseLimit = f->length = size;
        *file = NewHandle(c, path, f, base);
        return true;
    } catch (...) {
        b->close(b->context, base); // no handle stays open behind a failed call
        throw;
    }
}

// count bytes at at, as the overlay holds them, into out.
inline bool ReadOverlaid(void* c, MemoryDisk::Handle* h, int64_t at, uint8_t* out, int32_t count) {
    OverlaidFile* f = h->overlaid;
    const FileLayer* b = Disk(c)->base;
    memset(out, 0, (size_t)count);
    int64_t fromBase = f->baseLimit - at < count ? f->baseLimit - at : count;
    if (fromBase > 0) {
        if (!b->seek(b->context, h->base, (int32_t)at)) return Fail(c, b->lastError(b->context));
        int64_t done = 0;
        while (done < fromBase) {
            int32_t got = 0;
            if (!b->read(b->context, h->base, out + done, (int32_t)(fromBase - done), &got))
                return Fail(c, b->lastError(b->context));
            if (got == 0) break; // changed underneath: what is missing reads as zeros
            done += got;
        }
    }
    auto it = f->extents.upper_bound(at);
    if (it != f->extents.begin()) --it;
    for (; it != f->extents.end() && it->first < at + count; ++it) {
        int64_t from = it->first > at ? it->first : at;
        int64_t to = it->first + (int64_t)it->second.size();
        if (to > at + count) to = at + count;
        if (from < to)
            memcpy(out + (from - at), it->second.data() + (from - it->first), (size_t)(to - from));
    }
    return true;
}

// The written bytes merged with those they touch into one extent. An
// extent that reaches start takes them in place, so that writes one after
// another grow one extent rather than copy it each time (a program of a
// rebuilt libstdc++ wrote 21 MB so, 16 KiB at a time). The room is
// reserved before anything changes: a lack of memory leaves the extents
// as they were.
inline void WriteOverlaid(OverlaidFile* f, int64_t start, const void* buffer, int32_t count) {
    auto endOf = [](const std::pair<const int64_t, std::string>& e) {
        return e.first + (int64_t)e.second.size();
    };
    int64_t end = start + count;
    auto next = f->extents.upper_bound(start);
    bool reached = next != f->extents.begin() && endOf(*std::prev(next)) >= start;
    int64_t first = reached ? std::prev(next)->first : start;
    int64_t last = reached ? std::max(end, endOf(*std::prev(next))) : end;
    for (auto it = next; it != f->extents.end() && it->first <= end; ++it)
        last = std::max(last, endOf(*it));
    std::string& into = reached ? std::prev(next)->second : f->extents[start];
    into.reserve((size_t)(last - first));
    if ((int64_t)into.size() < end - first) into.resize((size_t)(end - first));
    memcpy(&into[(size_t)(start - first)], buffer, (size_t)count);
    // The extents the bytes reach or touch join this one.
    while (next != f->extents.end() && next->first <= end) {
        int64_t intoEnd = first + (int64_t)into.size();
        if (endOf(*next) > intoEnd)
            into.append(next->second, (size_t)(intoEnd - next->first), std::string::npos);
        next = f->extents.erase(next);
    }
}

// A cut (or growth) to at hides everything past it, underneath and in the
// writes: a later growth reads as zeros there.
inline void CutOverlaid(OverlaidFile* f, int64_t at) {
    f->extents.erase(f->extents.lower_bound(at), f->extents.end());
    if (!f->extents.empty()) {
        auto last = std::prev(f->extents.end());
        if (last->first + (int64_t)last->second.size() > at)
            last->second.resize((size_t)(at - last->first));
    }
    if (at < f->baseLimit) f->baseLimit = at;
    f->length = at;
}

// --- the layer's calls ---------------------------------------------------
// The calls that name a path make strings of it, which may throw: all of
// their work is guarded.

inline bool Open(void* c, const char* path, FileAccess access, PlatformFile* file) {
    return Guarded(c, [&] {
        std::string name = path;
        if (!Disk(c)->files.count(name))
            return Disk(c)->base ? OpenOverlaid(c, name, access, file) : Fail(c, ENOENT);
        *file = NewHandle(c, name);
        return true;
    });
}

// The length of the file behind h, or -1 when h is not open on one.
inline int64_t LengthOf(void* c, MemoryDisk::Handle* h) {
    if (h && h->overlaid) return h->overlaid->length;
    std::string* bytes = h ? FileOf(c, h) : nullptr;
    return bytes ? (int64_t)bytes->size() : -1;
}

inline bool Size(void* c, PlatformFile file, int32_t* size) {
    int64_t length = LengthOf(c, HandleOf(c, file));
    if (length < 0) return Fail(c, EBADF);
    if (length > (int64_t)INT32_MAX) return Fail(c, FileErrorTooLarge);
    *size = (int32_t)length;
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
    int64_t length = LengthOf(c, h);
    if (length < 0) return Fail(c, EBADF);
    int64_t left = length - h->position;
    if (count <= 0 || left <= 0) return true;
    int32_t n = left < count ? (int32_t)left : count;
    if (h->overlaid) {
        if (!ReadOverlaid(c, h, h->position, (uint8_t*)buffer, n)) return false;
    } else {
        memcpy(buffer, FileOf(c, h)->data() + h->position, (size_t)n);
    }
    h->position += n;
    *got = n;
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
    if (LengthOf(c, h) < 0) return Fail(c, EBADF);
    if (count <= 0) return true;
    int64_t end = h->position + count;
    if (end > Disk(c)->furthestWrite) Disk(c)->furthestWrite = end;
    if (h->overlaid) {
        if (end > INT32_MAX) return Fail(c, FileErrorTooLarge);
        if (!Guarded(c, [&] {
                WriteOverlaid(h->overlaid, h->position, buffer, count);
                return true;
            }))
            return false;
        if (end > h->overlaid->length) h->overlaid->length = end;
    } else {
        std::string* bytes = FileOf(c, h);
        if (!Reach(c, bytes, end)) return false;
        memcpy(&(*bytes)[(size_t)h->position], buffer, (size_t)count);
    }
    h->position = end;
    Disk(c)->bytesWritten += count;
    return true;
}

inline bool SetEnd(void* c, PlatformFile file) {
    MemoryDisk::Handle* h = HandleOf(c, file);
    if (LengthOf(c, h) < 0) return Fail(c, EBADF);
    if (h->overlaid) {
        CutOverlaid(h->overlaid, h->position);
        return true;
    }
    std::string* bytes = FileOf(c, h);
    if (!Reach(c, bytes, h->position)) return false;
    bytes->resize((size_t)h->position);
    return true;
}

inline bool Flush(void* c, PlatformFile file) { return HandleOf(c, file) ? true : Fail(c, EBADF); }

inline bool Close(void* c, PlatformFile file) {
    MemoryDisk::Handle* h = HandleOf(c, file);
    if (!h) return Fail(c, EBADF);
    h->open = false;
    const FileLayer* b = Disk(c)->base;
    if (h->overlaid) b->close(b->context, h->base);
    return true;
}

inline bool CreateNew(void* c, const char* path, PlatformFile, PlatformFile* file) {
    return Guarded(c, [&] {
        if (Disk(c)->files.count(path)) return Fail(c, EEXIST);
        if (Disk(c)->base) return Fail(c, FileErrorNotRegular); // no backups through an overlay
        Disk(c)->files[path] = std::string();
        *file = NewHandle(c, path);
        return true;
    });
}

// Why a file that is not held whole cannot be renamed or removed: it is not
// there, or, over a base, it is a real file the overlay never changes.
inline uint32_t Missing(void* c) {
    return Disk(c)->base ? (uint32_t)FileErrorNotRegular : (uint32_t)ENOENT;
}

// An open handle follows its file to the new name, as on a real disk.
inline void FollowRename(MemoryDisk* d, const char* from, const char* to) {
    for (MemoryDisk::Handle& h : d->handles)
        if (h.open && h.path == from) h.path = to;
}

inline bool RenameNoReplace(void* c, const char* from, const char* to) {
    MemoryDisk* d = Disk(c);
    return Guarded(c, [&] {
        if (!d->files.count(from)) return Fail(c, Missing(c));
        if (d->files.count(to)) return Fail(c, EEXIST);
        d->files[to] = std::move(d->files[from]);
        d->files.erase(from);
        FollowRename(d, from, to);
        return true;
    });
}

inline bool Remove(void* c, const char* path) {
    return Guarded(c, [&] { return Disk(c)->files.erase(path) ? true : Fail(c, Missing(c)); });
}

// One run at a time: nobody else holds a lock here, and an overlay's
// writes are its own.
inline bool Lock(void* c, PlatformFile file) { return HandleOf(c, file) ? true : Fail(c, EBADF); }

inline uint32_t LastError(void* c) { return Disk(c)->lastError; }

inline bool RenameReplace(void* c, const char* from, const char* to) {
    MemoryDisk* d = Disk(c);
    return Guarded(c, [&] {
        if (!d->files.count(from)) return Fail(c, Missing(c));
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

// The whole of path as it reads through disk now, into bytes. False when it
// cannot be read. While a run holds the file open, its handle serves:
// Windows refuses a second open, as the run's handle shares no write
// access. Each read seeks first, so the run's reads do not feel it.
inline bool MemoryContents(MemoryDisk* disk, const std::string& path, std::string* bytes) {
    using namespace memory_files;
    auto whole = [&](MemoryDisk::Handle* h) {
        return Guarded(disk, [&] {
            if (!h->overlaid) {
                *bytes = *FileOf(disk, h);
                return true;
            }
            bytes->assign((size_t)h->overlaid->length, '\0');
            return bytes->empty() ||
                   ReadOverlaid(disk, h, 0, (uint8_t*)&(*bytes)[0], (int32_t)bytes->size());
        });
    };
    for (MemoryDisk::Handle& h : disk->handles)
        if (h.open && h.path == path && LengthOf(disk, &h) >= 0) return whole(&h);
    PlatformFile file;
    if (!Open(disk, path.c_str(), FileReadOnly, &file)) return false;
    bool ok = whole(HandleOf(disk, file));
    Close(disk, file);
    return ok;
}
