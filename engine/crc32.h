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

// Called once per non-empty block read, before the block is folded in, with
// the bytes read so far and the size taken when the file was opened.
typedef void (*ProgressProc)(int32_t done, int32_t total);

// What happens when a file operation inside FileCrc32 fails: the program
// installs a handler that reports error (the OS error code) and location
// (where in the code the failed call was made) and ends the process. It
// must not return; if it does all the same, FileCrc32 returns 0.
typedef void (*FileFailureHandler)(uint32_t error, uintptr_t location);
void SetFileFailureHandler(FileFailureHandler handler);

// The finished CRC-32 of the whole file at path, read in 64 KiB blocks with
// one buffer. The loop ends on the first empty read, not on reaching the
// size. progress may be null.
uint32_t FileCrc32(const char* path, ProgressProc progress);
