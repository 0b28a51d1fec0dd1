// A file layer that reads files through another layer and keeps every
// write, cut and growth in memory over them: a run through it leaves the
// files as they were. Only the written bytes are held, never a copy of a
// file, so it serves files far larger than memory. Backups cannot be made
// through it (createNew, rename and remove fail).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tool/files.h"

struct OverlayFile {
    std::string path;
    int64_t baseSize = 0;                   // the size of the file underneath
    int64_t baseLimit = 0;                  // bytes from here on no longer come from underneath
    int64_t length = 0;                     // the file's length as the writes left it
    std::map<int64_t, std::string> extents; // written bytes, disjoint and not touching
};

struct OverlayFiles {
    const FileLayer* base = ToolFiles();
    std::vector<std::unique_ptr<OverlayFile>> files;
    struct Handle {
        OverlayFile* file; // null for a run lock
        PlatformFile base;
        int64_t position;
        bool open;
    };
    std::vector<Handle> handles;
    uint32_t lastError = 0;
    // Memory ran out inside a call: the call failed, for the engine cannot
    // pass an exception on; the tool throws std::bad_alloc once the engine
    // has returned (ThrowIfOutOfMemory).
    bool outOfMemory = false;
};

// Throws std::bad_alloc when memory ran out inside a call of the overlay,
// or the engine's run through it failed for want of memory (fileError).
void ThrowIfOutOfMemory(const OverlayFiles& overlay, uint32_t fileError = 0);

FileLayer OverlayFileLayer(OverlayFiles* overlay);

// The whole of path as it reads through the overlay now. False when it
// cannot be read.
bool OverlayContents(OverlayFiles* overlay, const std::string& path, std::string* bytes);
