// The file layer: the one place where the core talks to the OS about files.
// Two fillings: file_win32.cpp (CreateFileA and friends) and file_posix.cpp.
//
// Contract shared by both:
// - Files are only ever opened if they exist; FileOpenExisting never creates.
// - A file is shared for reading only: while we hold it (read-only or
//   read-write), others may read it but not write it, and our open fails if
//   another holder is writing it. On POSIX, where there are no share modes,
//   this is not enforced; a file without the owner's write bit is refused for
//   read-write, as Windows refuses a read-only file, even to root.
// - Positions and sizes are 32-bit signed; a file of 2 GiB or more fails the
//   size query.
// - Every call returns false on failure; FileLastError() then gives the OS
//   error code (GetLastError on Windows, errno on POSIX).
#pragma once

#include <stdint.h>

struct PlatformFile {
    intptr_t handle; // HANDLE or file descriptor
};

enum FileAccess { FileReadOnly, FileReadWrite };

bool FileOpenExisting(const char* path, FileAccess access, PlatformFile* file);
bool FileSize(PlatformFile file, int32_t* size);
// Sets the position, counted from the start of the file. Any non-negative
// position is allowed, the end of the file and beyond included.
bool FileSeek(PlatformFile file, int32_t position);
// Reads up to count bytes at the current position; *got is 0 at the end.
bool FileRead(PlatformFile file, void* buffer, int32_t count, int32_t* got);
// Writes count bytes at the current position; a position beyond the end
// grows the file.
bool FileWrite(PlatformFile file, const void* buffer, int32_t count);
// Ends the file at the current position: it is cut there, or grows to it.
bool FileSetEnd(PlatformFile file);
bool FileClose(PlatformFile file);
uint32_t FileLastError();

// Copies from to to, failing if to exists; never follows a link at to. The
// copy keeps the data (and, on Windows, the attributes) of from.
bool FileCopyNoOverwrite(const char* from, const char* to);
