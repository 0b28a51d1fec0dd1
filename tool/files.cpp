/*
 * Reads and writes the tool's files through a file layer that a test can swap out. ToolFiles
 * returns the layer of the innermost live ScopedToolFiles, or the OS one. ReadInputFile and
 * WriteReplacing go through ToolFiles, while WriteInPlace opens with FileOpenInPlace and closes
 * through the OS layer. ReadInputFile learns a file's size before it reads a byte and refuses
 * sizes at or above its limit. WriteOutputFile asks the platform where and how the output goes:
 * written straight into the file, or put under a temporary name that is then renamed over the
 * target. Every error code becomes words through FileReasonText.
 */
#include "tool/files.h"

#include <time.h>

#include "platform/tool_files.h"

namespace {

// Null unless a ScopedToolFiles is alive. Each scope restores the value it replaced, so nested
// scopes must end in the reverse order of their start.
const FileLayer* current;

const FileLayer* OsFiles() { return Utf8PathFileLayer(); }

// A name beside the final one that no other writer picks: this process's
// number and a counter; an existing file of that name is never reused.
std::string TemporaryName(const std::string& utf8Path, unsigned attempt) {
    // For example, out.bin written by process 4321 on its first attempt becomes
    // out.bin.tmp-4321-0.
    return utf8Path + ".tmp-" + std::to_string(FileProcessNumber()) + "-" + std::to_string(attempt);
}

std::string LocalTimeText(time_t when) {
    struct tm* local = localtime(&when);
    // localtime gives null for a time it cannot express; the empty text then reaches
    // ModifiedTimeText's caller as "no time".
    if (!local) return std::string();
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", local);
    return text;
}

// Writes bytes at the file's position; false with the layer's error.
bool WriteAll(const FileLayer* f, PlatformFile file, const std::string& bytes, uint32_t* error) {
    // Each write call takes an int32_t count, so the bytes go in slices of at most 1 GiB: 1.5 GiB
    // is written as 1 GiB, then 0.5 GiB. The loop counts a successful call as writing all n bytes.
    const int32_t chunk = 1 << 30;
    for (size_t done = 0; done < bytes.size();) {
        size_t left = bytes.size() - done;
        int32_t n = left > (size_t)chunk ? chunk : (int32_t)left;
        if (!f->write(f->context, file, bytes.data() + done, n)) {
            *error = f->lastError(f->context);
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

bool WriteInPlace(const std::string& path, const std::string& bytes, uint32_t* error) {
    PlatformFile file;
    if (!FileOpenInPlace(path.c_str(), &file, error)) return false;
    const FileLayer* f = OsFiles();
    bool ok = WriteAll(f, file, bytes, error);
    // The close runs even after a failed write, but its error replaces the reported one only when
    // the write had succeeded, so the first failure is the one reported.
    if (!f->close(f->context, file) && ok) {
        *error = f->lastError(f->context);
        ok = false;
    }
    return ok;
}

bool WriteReplacing(const std::string& path, const std::string& bytes, uint32_t* error) {
    const FileLayer* f = ToolFiles();
    std::string temporary;
    PlatformFile file;
    PlatformFile noModel = {-1};
    for (unsigned attempt = 0;; attempt++) {
        temporary = TemporaryName(path, attempt);
        // createNew fails on a name that exists. The read-only open below tells "taken" apart from
        // any other cause. Attempts 0 to 101 are tried, 102 names in all, before giving up with
        // the last error.
        if (f->createNew(f->context, temporary.c_str(), noModel, &file)) break;
        *error = f->lastError(f->context);
        // Taken by another writer: the next name. Anything else is final.
        PlatformFile other;
        bool taken = f->open(f->context, temporary.c_str(), FileReadOnly, &other);
        if (taken) f->close(f->context, other);
        if (!taken || attempt > 100) return false;
    }
    bool ok = WriteAll(f, file, bytes, error);
    // The data on the disk before the name points at it.
    if (ok && !f->flush(f->context, file)) {
        *error = f->lastError(f->context);
        ok = false;
    }
    // The close always runs, so the handle is released before the remove below; after an earlier
    // failure, its error does not replace the first one.
    if (!f->close(f->context, file) && ok) {
        *error = f->lastError(f->context);
        ok = false;
    }
    if (ok && !f->renameReplace(f->context, temporary.c_str(), path.c_str())) {
        *error = f->lastError(f->context);
        ok = false;
    }
    // On any failure in writing, flushing, closing or renaming, the temporary is removed, and the
    // target keeps its old content.
    if (!ok) f->remove(f->context, temporary.c_str());
    return ok;
}

} // namespace

const FileLayer* ToolFiles() { return current ? current : OsFiles(); }

ScopedToolFiles::ScopedToolFiles(const FileLayer* files) : previous(current) { current = files; }

ScopedToolFiles::~ScopedToolFiles() { current = previous; }

std::string ReadFailureText(const std::string& utf8Path, const ReadOutcome& outcome,
                            uint64_t limit) {
    if (outcome.status != ReadTooLarge) return "cannot read " + utf8Path + ": " + outcome.reason;
    // Only the patchable limit gets the 2 GiB wording; any other limit is given in MiB, so
    // SmallFileLimit reads as "more than the 64 MiB".
    if (limit == PatchableFileLimit)
        return utf8Path + ": " + outcome.reason +
               "; files of 2 GiB or more lie outside what the patcher handles";
    return utf8Path + ": " + outcome.reason + "; more than the " + std::to_string(limit >> 20) +
           " MiB such a file can sensibly be";
}

ReadOutcome ReadInputFile(const std::string& utf8Path, uint64_t limit, std::string* bytes) {
    if (FileIsFolder(utf8Path.c_str())) return {ReadNotRegular, "is a folder", 0};
    const FileLayer* f = ToolFiles();
    PlatformFile file;
    if (!f->open(f->context, utf8Path.c_str(), FileReadOnly, &file)) {
        uint32_t error = f->lastError(f->context);
        if (error == FileErrorNotRegular)
            return {ReadNotRegular, "is not a regular file (a FIFO, a device or a socket)", 0};
        return {ReadFailed, FileReasonText(error), error};
    }
    // Closed however this ends, an exception included.
    struct Closer {
        const FileLayer* f;
        PlatformFile file;
        ~Closer() { f->close(f->context, file); }
    } closer = {f, file};
    ReadOutcome outcome = {ReadOk, "", 0};
    int32_t size = 0;
    // A size the 32-bit query cannot hold fails with FileErrorTooLarge. FileByteCount then
    // supplies the true count for the message, and if that fails too, the read counts as failed.
    if (!f->size(f->context, file, &size)) {
        uint32_t error = f->lastError(f->context);
        uint64_t large = 0;
        if (error == FileErrorTooLarge && FileByteCount(utf8Path.c_str(), &large))
            outcome = {ReadTooLarge, std::to_string(large) + " bytes", 0};
        else
            outcome = {ReadFailed, FileReasonText(error), error};
    } else if ((uint64_t)size >= limit) {
        outcome = {ReadTooLarge, std::to_string(size) + " bytes", 0};
    } else {
        std::string data((size_t)size, '\0');
        int32_t got = 0;
        while (got < size) {
            int32_t n = 0;
            if (!f->read(f->context, file, &data[(size_t)got], size - got, &n)) {
                uint32_t error = f->lastError(f->context);
                outcome = {ReadFailed, FileReasonText(error), error};
                break;
            }
            // A file that shrank after the size was taken stops at zero bytes read; the outcome
            // stays ReadOk and bytes receives the shorter content.
            if (n == 0) break; // cut short since the size was asked
            got += n;
        }
        data.resize((size_t)got);
        // bytes is left untouched unless the whole read succeeded.
        if (outcome.status == ReadOk) bytes->swap(data);
    }
    return outcome;
}

bool WriteOutputFile(const std::string& utf8Path, const std::string& bytes, std::string* reason) {
    OutputKind kind;
    char target[4096];
    uint32_t error = 0;
    // target receives the path to write, which for a symbolic link is the file it leads to. kind
    // picks a folder (refused), a write in place, or a replace.
    bool ok = FileOutputPlace(utf8Path.c_str(), &kind, target, sizeof target, &error);
    if (ok && kind == OutputFolder) {
        *reason = "it is a directory; give the name of the file to write";
        return false;
    }
    if (ok)
        ok = kind == OutputInPlace ? WriteInPlace(target, bytes, &error)
                                   : WriteReplacing(target, bytes, &error);
    if (!ok) *reason = FileReasonText(error);
    return ok;
}

std::string ModifiedTimeText(const std::string& utf8Path) {
    int64_t seconds = 0;
    if (!FileModifiedTime(utf8Path.c_str(), &seconds)) return std::string();
    return LocalTimeText((time_t)seconds);
}

std::string FileReasonText(uint32_t error) {
    char text[512];
    FileErrorTextUtf8(error, text, sizeof text);
    return text;
}
