// The file layer: the one place where the core talks to the OS about files.
// Two fillings: file_win32.cpp (CreateFileW and friends, UTF-8 paths) and
// file_posix.cpp.
//
// Contract shared by both:
// - Files are only ever opened if they exist; FileOpenExisting never creates,
//   never blocks (a FIFO or a device is refused, not waited on) and opens
//   regular files only: anything else fails with FileErrorNotRegular.
// - A file is shared for reading only: while we hold it (read-only or
//   read-write), others may read it but not write it, and our open fails if
//   another holder is writing it. On POSIX, where there are no share modes,
//   this is not enforced; a file without the owner's write bit is refused for
//   read-write, as Windows refuses a read-only file, even to root.
// - A symbolic link is not followed where the OS lets us say so (POSIX):
//   the target of a run is the file named, never what a link points at.
// - Positions and sizes are 32-bit signed; a file of 2 GiB or more fails the
//   size query with FileErrorTooLarge.
// - Every call returns false on failure; FileLastError() then gives the OS
//   error code (GetLastError on Windows, errno on POSIX) or one of ours.
//
// The engine reaches the layer through a FileLayer table, so that a test can
// put a faulty filling in its place and the tool can give one of its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct PlatformFile {
    intptr_t handle; // HANDLE or file descriptor
};

enum FileAccess { FileReadOnly, FileReadWrite };

// Our own error codes, beside the OS's. On Windows they carry the bit that
// marks application codes; errno values never come near them.
enum : uint32_t {
    FileErrorNotRegular = 0x20000001u, // a folder, FIFO, device or socket
    FileErrorTooLarge = 0x20000002u,   // 2 GiB or more, or a write that would make it so
    FileErrorLocked = 0x20000003u,     // another run holds the file
    FileErrorMismatch = 0x20000004u,   // a copy that reads back different bytes
    FileErrorNoMemory = 0x20000005u,   // no memory for the buffers of a file's work
    FileErrorLink = 0x20000006u,       // a symbolic link, where the file itself must be named
};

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
// Makes what was written reach the disk before it returns.
bool FileFlush(PlatformFile file);
bool FileClose(PlatformFile file);
uint32_t FileLastError();

// Creates path for reading and writing, failing if the name exists in any
// form (a link, even a dangling one, included). It takes the permissions of
// model. The new file may be renamed while it is open.
bool FileCreateNew(const char* path, PlatformFile model, PlatformFile* file);
// Gives from the name to, failing if to exists; never replaces a file.
bool FileRenameNoReplace(const char* from, const char* to);
// Gives from the name to in one step, replacing the file named to if there
// is one: whoever opens to sees the old file or the new, never neither.
// Outputs are written so, under a temporary name first.
bool FileRenameReplace(const char* from, const char* to);
bool FileRemove(const char* path);
// Holds the open file against other runs of ours until it is closed: a
// second holder fails with FileErrorLocked at once rather than waiting. It
// keeps nobody from reading or writing the file itself.
bool FileLock(PlatformFile file);

// A whole file in memory, read with one read; release with FileBytesRelease.
struct FileBytes {
    uint8_t* bytes;
    int32_t size;
};
bool FileReadAll(const char* path, FileBytes* file);
void FileBytesRelease(FileBytes* file);

// The reason for an error code in words (the OS's message for its codes),
// zero-terminated in out; returns the length.
size_t FileErrorText(uint32_t error, char* out, size_t outSize);
// The words for our own codes above; null for the OS's.
const char* OwnFileErrorText(uint32_t error);

// The same calls as a table with a context pointer: what the engine uses.
struct FileLayer {
    void* context;
    bool (*open)(void* context, const char* path, FileAccess access, PlatformFile* file);
    bool (*size)(void* context, PlatformFile file, int32_t* size);
    bool (*seek)(void* context, PlatformFile file, int32_t position);
    bool (*read)(void* context, PlatformFile file, void* buffer, int32_t count, int32_t* got);
    bool (*write)(void* context, PlatformFile file, const void* buffer, int32_t count);
    bool (*setEnd)(void* context, PlatformFile file);
    bool (*flush)(void* context, PlatformFile file);
    bool (*close)(void* context, PlatformFile file);
    bool (*createNew)(void* context, const char* path, PlatformFile model, PlatformFile* file);
    bool (*renameNoReplace)(void* context, const char* from, const char* to);
    bool (*remove)(void* context, const char* path);
    bool (*lock)(void* context, PlatformFile file);
    uint32_t (*lastError)(void* context);
    bool (*renameReplace)(void* context, const char* from, const char* to);
};

// The OS's own filling: the functions above. Paths are 8-bit text as the
// OS takes it on POSIX, and UTF-8 on Windows, through the wide calls.
extern const FileLayer OsFileLayer;
#ifdef _WIN32
// The same table, named for callers that hand over UTF-8 paths.
const FileLayer* Utf8FileLayer();
#endif
