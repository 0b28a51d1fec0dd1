/*
 * A FileLayer is built whose calls come here with the OverlayFiles as context. Opens and sizes
 * pass through to the base layer, and reads lay the extents written in memory over the base's
 * bytes. Writes, SetEnd and growth change only the OverlayFile records. Every handle opened on a
 * path shares one OverlayFile, so a later open sees earlier writes, while each handle keeps its
 * own position and base handle. A PlatformFile is an index into handles. The calls that allocate
 * catch exceptions, set outOfMemory and fail with FileErrorNoMemory.
 */
#include "tool/overlay_files.h"

#include <string.h>

#include <new>

namespace {

OverlayFiles* Of(void* context) { return (OverlayFiles*)context; }

// Records error for LastError and returns false, so a failing call ends in one statement.
bool Failed(OverlayFiles* o, uint32_t error) {
    o->lastError = error;
    return false;
}

// An index past the end, or one whose entry is closed, gives null; callers turn that into
// FileErrorNotRegular.
OverlayFiles::Handle* HandleOf(OverlayFiles* o, PlatformFile file) {
    size_t i = (size_t)file.handle;
    return i < o->handles.size() && o->handles[i].open ? &o->handles[i] : nullptr;
}

// Handles are only appended and never erased, so the returned index keeps naming this entry after
// other handles come and go.
PlatformFile NewHandle(OverlayFiles* o, OverlayFile* file, PlatformFile base) {
    o->handles.push_back({file, base, 0, true});
    return {(intptr_t)(o->handles.size() - 1)};
}

bool Track(OverlayFiles* o, const char* path, PlatformFile base, PlatformFile* file);

bool OpenUnguarded(void* context, const char* path, FileAccess access, PlatformFile* file) {
    OverlayFiles* o = Of(context);
    const FileLayer* b = o->base;
    // The file underneath is opened as asked, so that a file the real run
    // could not write is refused here too; it is never written.
    PlatformFile base;
    if (!b->open(b->context, path, access, &base)) return Failed(o, b->lastError(b->context));
    try {
        return Track(o, path, base, file);
    } catch (...) {
        b->close(b->context, base); // no handle stays open behind a failed call
        throw;
    }
}

// The overlay's record of the file at path, opened underneath as base.
bool Track(OverlayFiles* o, const char* path, PlatformFile base, PlatformFile* file) {
    const FileLayer* b = o->base;
    OverlayFile* f = nullptr;
    // A later open of the same path, even after a close, finds the same record, so writes made
    // through one handle are read through the next.
    for (auto& known : o->files)
        if (known->path == path) f = known.get();
    if (!f) {
        int32_t size = 0;
        // The base handle is closed when its size cannot be had, as no overlay handle will own it.
        if (!b->size(b->context, base, &size)) {
            uint32_t error = b->lastError(b->context);
            b->close(b->context, base);
            return Failed(o, error);
        }
        o->files.push_back(std::make_unique<OverlayFile>());
        f = o->files.back().get();
        f->path = path;
        // All three start at the size underneath: nothing cut yet, nothing written.
        f->baseSize = f->baseLimit = f->length = size;
    }
    *file = NewHandle(o, f, base);
    return true;
}

// The calls that allocate, as the engine calls them: no exception leaves.
bool Open(void* context, const char* path, FileAccess access, PlatformFile* file) {
    try {
        return OpenUnguarded(context, path, access, file);
    } catch (...) {
        Of(context)->outOfMemory = true;
        return Failed(Of(context), FileErrorNoMemory);
    }
}

bool Size(void* context, PlatformFile file, int32_t* size) {
    OverlayFiles* o = Of(context);
    OverlayFiles::Handle* h = HandleOf(o, file);
    if (!h || !h->file) return Failed(o, FileErrorNotRegular);
    if (h->file->length > INT32_MAX) return Failed(o, FileErrorTooLarge);
    *size = (int32_t)h->file->length;
    return true;
}

bool Seek(void* context, PlatformFile file, int32_t position) {
    OverlayFiles* o = Of(context);
    OverlayFiles::Handle* h = HandleOf(o, file);
    // A position past length is accepted: Read then gives 0 bytes, and a Write there grows the
    // file with the gap reading as zeros.
    if (!h || !h->file || position < 0) return Failed(o, FileErrorNotRegular);
    h->position = position;
    return true;
}

// count bytes at at, as the overlay holds them, into out.
bool ReadAt(OverlayFiles* o, OverlayFiles::Handle* h, int64_t at, uint8_t* out, int32_t count) {
    OverlayFile* f = h->file;
    // The buffer starts zeroed, so bytes at or past baseLimit that no write covers read as zeros.
    memset(out, 0, (size_t)count);
    // Only bytes below baseLimit come from underneath: with baseLimit 100, at 90 and count 20, 10
    // bytes are read there and 10 stay zero.
    int64_t fromBase = f->baseLimit - at < count ? f->baseLimit - at : count;
    const FileLayer* b = o->base;
    if (fromBase > 0) {
        if (!b->seek(b->context, h->base, (int32_t)at)) return Failed(o, b->lastError(b->context));
        int64_t done = 0;
        while (done < fromBase) {
            int32_t got = 0;
            if (!b->read(b->context, h->base, out + done, (int32_t)(fromBase - done), &got))
                return Failed(o, b->lastError(b->context));
            if (got == 0) break; // changed underneath: what is missing reads as zeros
            done += got;
        }
    }
    // upper_bound gives the first extent starting after at; stepping back one takes in an extent
    // that starts earlier but may reach into the range.
    auto it = f->extents.upper_bound(at);
    if (it != f->extents.begin()) --it;
    for (; it != f->extents.end() && it->first < at + count; ++it) {
        int64_t from = it->first > at ? it->first : at;
        int64_t to = it->first + (int64_t)it->second.size();
        if (to > at + count) to = at + count;
        // Written bytes overwrite the base's: an extent at 80 of 16 bytes, read at 90 for 20,
        // gives its bytes 10 to 15 as out[0..6).
        if (from < to)
            memcpy(out + (from - at), it->second.data() + (from - it->first), (size_t)(to - from));
    }
    return true;
}

bool Read(void* context, PlatformFile file, void* buffer, int32_t count, int32_t* got) {
    OverlayFiles* o = Of(context);
    OverlayFiles::Handle* h = HandleOf(o, file);
    if (!h || !h->file) return Failed(o, FileErrorNotRegular);
    int64_t available = h->file->length - h->position;
    // Reads stop at length, not the base size: position 95, length 100, count 10 gives 5 bytes.
    int32_t n = available <= 0 ? 0 : available < count ? (int32_t)available : count;
    if (n > 0 && !ReadAt(o, h, h->position, (uint8_t*)buffer, n)) return false;
    h->position += n;
    *got = n;
    return true;
}

// Drops the written bytes from at on.
void CutExtents(OverlayFile* f, int64_t at) {
    // Every extent starting at or after at goes; only the one before can still reach past at, and
    // it is shortened, so an extent at 10 of 20 bytes cut at 25 keeps 15.
    auto it = f->extents.lower_bound(at);
    f->extents.erase(it, f->extents.end());
    if (f->extents.empty()) return;
    auto last = std::prev(f->extents.end());
    if (last->first + (int64_t)last->second.size() > at)
        last->second.resize((size_t)(at - last->first));
}

bool WriteUnguarded(void* context, PlatformFile file, const void* buffer, int32_t count) {
    OverlayFiles* o = Of(context);
    OverlayFiles::Handle* h = HandleOf(o, file);
    if (!h || !h->file) return Failed(o, FileErrorNotRegular);
    // Refused when the file would grow past what an int32_t size can report.
    if (h->position + count > INT32_MAX) return Failed(o, FileErrorTooLarge);
    OverlayFile* f = h->file;
    int64_t start = h->position, end = start + count;
    std::string merged((const char*)buffer, (size_t)count);
    // The extent before start is merged too when it reaches start, touching included, so extents
    // stay disjoint and never touch.
    auto it = f->extents.upper_bound(start);
    if (it != f->extents.begin() &&
        std::prev(it)->first + (int64_t)std::prev(it)->second.size() >= start)
        --it;
    // Extents [0,10) and [20,30) with 5 bytes written at 8: the first gives bytes 0 to 7 and the
    // result is [0,13); the second, starting past 13, stays.
    while (it != f->extents.end() && it->first <= end) {
        int64_t s = it->first, e = s + (int64_t)it->second.size();
        if (s < start) {
            merged.insert(0, it->second, 0, (size_t)(start - s));
            start = s;
        }
        if (e > end) {
            // Only the old bytes past end are kept; where old and new overlap, the new ones win.
            merged.append(it->second, (size_t)(end - s), std::string::npos);
            end = e;
        }
        it = f->extents.erase(it);
    }
    f->extents[start] = std::move(merged);
    h->position += count;
    // Growth moves length only, so between baseLimit and the write the file reads as zeros.
    if (h->position > f->length) f->length = h->position;
    return true;
}

bool Write(void* context, PlatformFile file, const void* buffer, int32_t count) {
    try {
        return WriteUnguarded(context, file, buffer, count);
    } catch (...) {
        Of(context)->outOfMemory = true;
        return Failed(Of(context), FileErrorNoMemory);
    }
}

bool SetEnd(void* context, PlatformFile file) {
    OverlayFiles* o = Of(context);
    OverlayFiles::Handle* h = HandleOf(o, file);
    if (!h || !h->file) return Failed(o, FileErrorNotRegular);
    OverlayFile* f = h->file;
    // Cutting the extents and lowering baseLimit makes a later growth past this point read zeros,
    // not the old writes or the bytes underneath; a position past length grows the file instead.
    CutExtents(f, h->position);
    if (h->position < f->baseLimit) f->baseLimit = h->position;
    f->length = h->position;
    return true;
}

// Nothing is written underneath, so there is nothing to flush.
bool Flush(void*, PlatformFile) { return true; }

bool Close(void* context, PlatformFile file) {
    OverlayFiles* o = Of(context);
    OverlayFiles::Handle* h = HandleOf(o, file);
    if (!h) return Failed(o, FileErrorNotRegular);
    // The entry stays, only marked closed, so other indexes keep their meaning and a second Close
    // of this one fails.
    h->open = false;
    // A handle with no file has no base handle to close.
    if (h->file) o->base->close(o->base->context, h->base);
    return true;
}

// Each of these fails with FileErrorNotRegular, so the engine sees an ordinary file error.
bool CreateNew(void* context, const char*, PlatformFile, PlatformFile*) {
    return Failed(Of(context), FileErrorNotRegular);
}
bool Rename(void* context, const char*, const char*) {
    return Failed(Of(context), FileErrorNotRegular);
}
bool Remove(void* context, const char*) { return Failed(Of(context), FileErrorNotRegular); }

// Nothing to hold: the overlay's writes are its own.
bool Lock(void*, PlatformFile) { return true; }

// The whole file as the overlay holds it, through the handle h.
bool ReadWhole(OverlayFiles* overlay, OverlayFiles::Handle* h, std::string* bytes) {
    bytes->assign((size_t)h->file->length, '\0');
    // An empty file returns at once without calling ReadAt. ReadAt takes the offset itself and
    // leaves h->position alone, so a run's handle keeps its place.
    return bytes->empty() || ReadAt(overlay, h, 0, (uint8_t*)&(*bytes)[0], (int32_t)bytes->size());
}

uint32_t LastError(void* context) { return Of(context)->lastError; }

} // namespace

FileLayer OverlayFileLayer(OverlayFiles* overlay) {
    // The fields follow FileLayer's order; Rename also fills the last slot, which therefore fails
    // in the same way.
    return {overlay, Open,      Size,   Seek,   Read, Write,     SetEnd, Flush,
            Close,   CreateNew, Rename, Remove, Lock, LastError, Rename};
}

bool OverlayContents(OverlayFiles* overlay, const std::string& path, std::string* bytes) {
    // While a run holds the file open, its handle serves: Windows refuses a
    // second open, as the run's handle shares no write access. Each read
    // seeks first, so the run's reads do not feel it.
    for (OverlayFiles::Handle& h : overlay->handles)
        if (h.open && h.file && h.file->path == path) return ReadWhole(overlay, &h, bytes);
    FileLayer layer = OverlayFileLayer(overlay);
    PlatformFile file;
    // This open adds a handle and, for a path not yet known, an OverlayFile; the close marks the
    // handle closed but the record remains.
    if (!layer.open(overlay, path.c_str(), FileReadOnly, &file)) return false;
    bool ok = ReadWhole(overlay, HandleOf(overlay, file), bytes);
    layer.close(overlay, file);
    return ok;
}

void ThrowIfOutOfMemory(const OverlayFiles& overlay, uint32_t fileError) {
    // Either sign is enough: outOfMemory covers failures inside the overlay's own calls, fileError
    // those the engine reports.
    if (overlay.outOfMemory || fileError == FileErrorNoMemory) throw std::bad_alloc();
}
