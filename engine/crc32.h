// The CRC-32 of a whole file, read through the shell's file layer.
#pragma once

#include <stdint.h>

#include "patchdata/crc32.h"

#include "platform/file.h"

struct RunShell;

// Where and why a file call failed: the OS's error code, and the place in
// the code that saw it (for the patcher's fatal report).
struct FileFailure {
    uint32_t error;
    uintptr_t location;
};

// The CRC-32 of the whole file at path into *crc, read in 64 KiB blocks with
// one buffer through the shell's file layer. After each non-empty block
// (before it is folded in) the shell gets the percentage read, unless the
// file's size, taken at opening, is 0. The loop ends on the first empty
// read, not on reaching the size. False when a file call failed (or memory
// ran out); *failure says which and where. shell may be null.
bool FileCrc32(const char* path, const RunShell* shell, uint32_t* crc, FileFailure* failure);

// The same for a file the caller holds open, through files, from its start.
bool FileCrc32Of(const FileLayer* files, PlatformFile file, const RunShell* shell, uint32_t* crc,
                 FileFailure* failure);

enum { CrcBlockSize = 65536 };

// The same with the caller's buffer of CrcBlockSize bytes: a check that must
// not wait on memory (the result check, once the target has changed).
bool FileCrc32Using(const FileLayer* files, PlatformFile file, const RunShell* shell,
                    uint8_t* buffer, uint32_t* crc, FileFailure* failure);
