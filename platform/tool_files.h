// What the selfpatch tool asks the OS about its own files beyond the file
// layer: where an output name leads, a folder, a modification time, the
// words for an error in UTF-8. Paths are UTF-8 on every system (the wide
// calls on Windows). Two fillings: tool_files_posix.cpp, tool_files_win32.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/file.h"

// The file layer for UTF-8 paths: the OS's own on POSIX, the wide calls
// on Windows.
const FileLayer* Utf8PathFileLayer();

// Whether path names a folder.
bool FileIsFolder(const char* path);

// The size of the file at path, however large.
bool FileByteCount(const char* path, uint64_t* size);

// Whether error says that the file, or a folder on its way, does not exist.
bool FileErrorIsMissing(uint32_t error);

// When path was last written, in seconds since 1970 (UTC); false when the
// OS does not say.
bool FileModifiedTime(const char* path, int64_t* seconds);

// Whether path names the file this process writes its standard output to
// (/dev/stdout, or the terminal, pipe or file it stands for).
bool FileIsStandardOutput(const char* path);

// The words for an error code of the file layer, in UTF-8, zero-terminated
// in out; returns the length.
size_t FileErrorTextUtf8(uint32_t error, char* out, size_t outSize);

// A number of this process, for names no other run picks.
uint32_t FileProcessNumber();

// How an output is written, by what its name holds now.
enum OutputKind {
    OutputReplace, // nothing, or a regular file: a new file is made beside it
                   // under a temporary name and renamed over it in one step
    OutputInPlace, // a FIFO, a device or an open descriptor (/dev/stdout):
                   // written to as it is, never replaced
    OutputFolder,  // a folder: no file can be written there
};

// Follows the symbolic links from path to the name that holds the file, so
// that a link stays a link and the file it leads to is replaced in its own
// folder. target receives that name (zero-terminated). False with *error
// when the links cannot be followed (a loop, a name too long).
bool FileOutputPlace(const char* path, OutputKind* kind, char* target, size_t targetSize,
                     uint32_t* error);

// Opens what path names for writing as it is, for OutputInPlace: a regular
// file behind a descriptor is appended to, as a shell's redirection
// expects.
bool FileOpenInPlace(const char* path, PlatformFile* file, uint32_t* error);
