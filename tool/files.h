// The tool's own files (descriptions, originals, stubs, patchers, diff
// inputs, outputs, backups), by UTF-8 path on every system, all through one
// file layer. Every failure comes with the OS's reason, for messages of the
// form "cannot read x.toml: No such file or directory".
#pragma once

#include <stdint.h>

#include <string>

#include "platform/file.h"

// Below 2 GiB: the patcher's offsets and sizes are 32-bit signed, so an
// original, a diff input or a patcher of 2 GiB or more lies outside it.
const uint64_t PatchableFileLimit = (uint64_t)1 << 31;
// A description or a stub is small; one of this size is a mistake, and
// reading it would only fill the memory.
const uint64_t SmallFileLimit = (uint64_t)64 << 20;

// The file layer every file of the tool goes through: the OS's, by UTF-8
// name (on Windows through the wide calls, so that any name reaches its
// file), unless a ScopedToolFiles puts another in its place.
const FileLayer* ToolFiles();

// Puts files in the place of the tool's file layer for its lifetime: how a
// test makes the tool's file calls fail.
struct ScopedToolFiles {
    explicit ScopedToolFiles(const FileLayer* files);
    ~ScopedToolFiles();
    ScopedToolFiles(const ScopedToolFiles&) = delete;
    ScopedToolFiles& operator=(const ScopedToolFiles&) = delete;
    const FileLayer* previous;
};

enum ReadStatus {
    ReadOk,
    ReadFailed,     // the OS refused the open or the read
    ReadNotRegular, // a folder, FIFO, device or socket
    ReadTooLarge,   // at or above the limit; nothing was read
};

struct ReadOutcome {
    ReadStatus status;
    std::string reason; // empty on ReadOk: "No such file or directory", ...
    uint32_t error;     // the file layer's code for ReadFailed, else 0
};

// Reads the regular file at utf8Path whole, once, into bytes, when its size
// is below limit. The size is known before a byte is read, and the open
// never blocks (a FIFO is refused, not waited on).
ReadOutcome ReadInputFile(const std::string& utf8Path, uint64_t limit, std::string* bytes);

// The message for a failed read: "cannot read x.toml: No such file or
// directory", or for a file at or above limit what the limit is for.
std::string ReadFailureText(const std::string& utf8Path, const ReadOutcome& outcome,
                            uint64_t limit);

// Writes bytes to the output utf8Path. A regular file (or none) is written
// under a temporary name in the same folder, flushed, then renamed into
// place: a failure leaves the old file as it was, and no half-written file
// under the final name. A symbolic link stays a link: the file it leads to
// is replaced so. A FIFO or a device (/dev/stdout) is written to as it is.
// False with the reason.
bool WriteOutputFile(const std::string& utf8Path, const std::string& bytes, std::string* reason);

// The file's modification time as local "YYYY-MM-DD HH:MM", or empty when
// the OS does not say.
std::string ModifiedTimeText(const std::string& utf8Path);

// The words for an error of the file layer in UTF-8.
std::string FileReasonText(uint32_t error);
