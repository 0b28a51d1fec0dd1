// A file layer over one open file that keeps every write and cut in memory:
// the file itself is only read. The run tries a step through it first when
// it must know what the step would do before a byte of the file changes.
// Only the bytes written are held, never a copy of the file.
#pragma once

#include <stdint.h>

#include "platform/file.h"

// Positions are unsigned 32-bit: the engine writes nothing at or past 2 GiB,
// so a write ends at 2^31 at most.
struct OverlayExtent {
    uint32_t at;
    int32_t length;
    uint32_t offset; // where its bytes are in the overlay's store
};

struct Overlay {
    const FileLayer* base;
    PlatformFile file;  // the file underneath, held open by the caller
    uint32_t baseLimit; // bytes from here on no longer come from underneath
    uint32_t length;    // the file's length as the writes and cuts left it
    uint32_t position;
    OverlayExtent* extents; // in the order written: a later one covers an earlier one
    int32_t count, capacity;
    uint8_t* store;
    uint32_t used, room;
    uint32_t lastError;
};

// An overlay over file, whose length is size; release with OverlayRelease.
void OverlayStart(Overlay* overlay, const FileLayer* base, PlatformFile file, int32_t size);
void OverlayRelease(Overlay* overlay);

// The layer that works on the overlay: its calls take the base's handle.
// open, createNew, renameNoReplace and remove fail; lock and close succeed.
FileLayer OverlayLayer(Overlay* overlay);
