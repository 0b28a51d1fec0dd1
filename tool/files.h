// The tool's own files (descriptions, originals, stubs, patchers, diff
// inputs, outputs), by UTF-8 path on every system, and what the tool asks
// the OS about them. Every failure comes with the OS's reason, for messages
// of the form "cannot read x.toml: No such file or directory".
#pragma once

#include <stdint.h>

#include <string>

// Below 2 GiB: the patcher's offsets and sizes are 32-bit signed, so an
// original, a diff input or a patcher of 2 GiB or more lies outside it.
const uint64_t PatchableFileLimit = (uint64_t)1 << 31;
// A description or a stub is small; one of this size is a mistake, and
// reading it would only fill the memory.
const uint64_t SmallFileLimit = (uint64_t)64 << 20;

enum ReadStatus {
    ReadOk,
    ReadFailed,     // the OS refused the open or the read
    ReadNotRegular, // a folder, FIFO, device or socket
    ReadTooLarge,   // at or above the limit; nothing was read
};

struct ReadOutcome {
    ReadStatus status;
    std::string reason; // empty on ReadOk: "No such file or directory", ...
};

// Reads the regular file at utf8Path whole, once, into bytes, when its size
// is below limit. The size is known before a byte is read, and the open
// never blocks (a FIFO is refused, not waited on).
ReadOutcome ReadInputFile(const std::string& utf8Path, uint64_t limit, std::string* bytes);

// The message for a failed read: "cannot read x.toml: No such file or
// directory", or for a file at or above limit what the limit is for.
std::string ReadFailureText(const std::string& utf8Path, const ReadOutcome& outcome,
                            uint64_t limit);

// Writes bytes to utf8Path under a temporary name in the same folder, then
// renames it into place: a failure leaves the old file as it was, and no
// half-written file under the final name. False with the OS's reason.
bool WriteOutputFile(const std::string& utf8Path, const std::string& bytes, std::string* reason);

// The file's modification time as local "YYYY-MM-DD HH:MM", or empty when
// the OS does not say.
std::string ModifiedTimeText(const std::string& utf8Path);

// The words for an error of the file layer in UTF-8: the tool's own, or
// the OS's (on Windows its message in UTF-16, whatever the code page).
std::string FileReasonText(uint32_t error);

struct FileLayer;
// The file layer for targets, named in UTF-8 like every path of the tool:
// on Windows through the wide calls, so that any name reaches its file.
const FileLayer* TargetFileLayer();
