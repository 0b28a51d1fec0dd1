/*
 * Makes a file layer that leaves the real file untouched: writes are copied onto the end of a
 * growing byte store and recorded as extents, and a cut only shortens the visible length. Reads
 * build their result in three layers: the file underneath below baseLimit, zeros past it, then
 * every extent in write order, so a later write wins. Call OverlayStart before the layer from
 * OverlayLayer is used, and OverlayRelease afterwards to free the extents and store.
 */
#include "engine/overlay.h"

#include <stdlib.h>
#include <string.h>

#include "platform/allocate.h"

namespace {

Overlay* Of(void* context) { return (Overlay*)context; }

bool Fail(Overlay* o, uint32_t error) {
    o->lastError = error;
    return false;
}

// Doubles from the current room, or from 64 when it is zero, until need fits. For example, room 64
// and need 200 go to 128, then 256. On failure the block and room are left as they were.
bool Grow(void** block, uint32_t* room, uint32_t need, uint32_t unit) {
    if (need <= *room) return true;
    uint32_t bigger = *room ? *room * 2 : 64;
    while (bigger < need) bigger *= 2;
    void* grown = CoreReallocate(*block, (size_t)bigger * unit);
    if (!grown) return false;
    *block = grown;
    *room = bigger;
    return true;
}

// Reads from the file underneath, as far as it still shows through.
bool ReadBase(Overlay* o, uint32_t at, uint8_t* out, int32_t count) {
    const FileLayer* f = o->base;
    if (!f->seek(f->context, o->file, (int32_t)at)) return Fail(o, f->lastError(f->context));
    int32_t done = 0;
    while (done < count) {
        int32_t got = 0;
        if (!f->read(f->context, o->file, out + done, count - done, &got))
            return Fail(o, f->lastError(f->context));
        if (got == 0) break;
        done += got;
    }
    memset(out + done, 0, (size_t)(count - done));
    return true;
}

bool Size(void* c, PlatformFile, int32_t* size) {
    *size = (int32_t)Of(c)->length;
    return true;
}

bool Seek(void* c, PlatformFile, int32_t position) {
    Of(c)->position = (uint32_t)position;
    return true;
}

// For example, with length 100, baseLimit 50, position 40 and count 30: n is 30, the first 10
// bytes come from the file, the other 20 start as zeros, and then any extents covering 40 to 70
// are copied over them.
bool Read(void* c, PlatformFile, void* buffer, int32_t count, int32_t* got) {
    Overlay* o = Of(c);
    int64_t at = o->position;
    int64_t available = o->length - at;
    *got = 0;
    if (count <= 0 || available <= 0) return true;
    int32_t n = available < count ? (int32_t)available : count;
    uint8_t* out = (uint8_t*)buffer;
    int32_t fromBase =
        o->baseLimit - at > 0 ? (int32_t)(o->baseLimit - at < n ? o->baseLimit - at : n) : 0;
    if (fromBase > 0 && !ReadBase(o, at, out, (int32_t)fromBase)) return false;
    memset(out + fromBase, 0, (size_t)(n - fromBase));
    for (int32_t i = 0; i < o->count; i++) {
        const OverlayExtent* e = &o->extents[i];
        uint32_t from = e->at > at ? e->at : at;
        uint32_t to = e->at + (uint32_t)e->length < at + n ? e->at + (uint32_t)e->length : at + n;
        if (from < to)
            memcpy(out + (from - at), o->store + e->offset + (from - e->at), (size_t)(to - from));
    }
    o->position = at + n;
    *got = (int32_t)n;
    return true;
}

// The store only ever grows, so rewriting the same bytes takes new room each time. Each extent
// records where its bytes sit in the store.
bool Write(void* c, PlatformFile, const void* buffer, int32_t count) {
    Overlay* o = Of(c);
    if (count <= 0) return true;
    uint32_t extents = (uint32_t)o->capacity;
    if (!Grow((void**)&o->extents, &extents, (uint32_t)o->count + 1, sizeof(OverlayExtent)) ||
        !Grow((void**)&o->store, &o->room, o->used + (uint32_t)count, 1))
        return Fail(o, FileErrorNoMemory);
    o->capacity = (int32_t)extents;
    memcpy(o->store + o->used, buffer, (size_t)count);
    o->extents[o->count++] = {o->position, count, o->used};
    o->used += (uint32_t)count;
    o->position += (uint32_t)count;
    // baseLimit stays where it was, so any gap between the old end and this write reads as zeros,
    // not as file bytes.
    if (o->position > o->length) o->length = o->position;
    return true;
}

// A cut hides everything past it, underneath and in the writes: a later
// growth reads as zeros there.
bool SetEnd(void* c, PlatformFile) {
    // Lowering baseLimit and clipping the extents keeps bytes past the cut hidden if a later write
    // grows the file again.
    Overlay* o = Of(c);
    o->length = o->position;
    if (o->baseLimit > o->length) o->baseLimit = o->length;
    for (int32_t i = 0; i < o->count; i++) {
        OverlayExtent* e = &o->extents[i];
        if (e->at >= o->length)
            e->length = 0;
        else if (e->at + (uint32_t)e->length > o->length)
            e->length = (int32_t)(o->length - e->at);
    }
    return true;
}

bool Passes(void*, PlatformFile) { return true; }
bool Refuses(void* c, const char*, FileAccess, PlatformFile*) {
    return Fail(Of(c), FileErrorNotRegular);
}
bool RefusesCopy(void* c, const char*, PlatformFile, PlatformFile*) {
    return Fail(Of(c), FileErrorNotRegular);
}
bool RefusesRename(void* c, const char*, const char*) { return Fail(Of(c), FileErrorNotRegular); }
bool RefusesRemove(void* c, const char*) { return Fail(Of(c), FileErrorNotRegular); }
uint32_t LastError(void* c) { return Of(c)->lastError; }

} // namespace

// Clearing the struct starts it with no extents, an empty store and position 0.
void OverlayStart(Overlay* overlay, const FileLayer* base, PlatformFile file, int32_t size) {
    memset(overlay, 0, sizeof *overlay);
    overlay->base = base;
    overlay->file = file;
    overlay->baseLimit = (uint32_t)size;
    overlay->length = (uint32_t)size;
}

// Both pointers are cleared after release, so the overlay keeps no pointer to freed memory.
void OverlayRelease(Overlay* overlay) {
    CoreRelease(overlay->extents);
    CoreRelease(overlay->store);
    overlay->extents = 0;
    overlay->store = 0;
}

FileLayer OverlayLayer(Overlay* overlay) {
    FileLayer layer = {overlay,       Refuses,       Size,   Seek,      Read,
                       Write,         SetEnd,        Passes, Passes,    RefusesCopy,
                       RefusesRename, RefusesRemove, Passes, LastError, RefusesRename};
    return layer;
}
