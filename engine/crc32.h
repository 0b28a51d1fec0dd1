// CRC-32 of buffers and whole files.
//
// The standard CRC-32 (ISO-HDLC, IEEE 802.3, PNG, zlib): reflected polynomial
// 0xEDB88320, register preset 0xFFFFFFFF, result complemented. Check value:
// the CRC-32 of "123456789" is 0xCBF43926.
#pragma once

#include <stdint.h>

// Folds count (at least 1) bytes into the running register crc. Neither
// presets nor complements: start from 0xFFFFFFFF, complement at the end.
uint32_t Crc32Update(const uint8_t* data, int32_t count, uint32_t crc);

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
