// POSIX filling of the tool's file questions.
#include "platform/tool_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum { NameRoom = 4096, MostLinks = 40 };

bool StartsWith(const char* text, const char* start) {
    return strncmp(text, start, strlen(start)) == 0;
}

// A name under /proc or /dev/fd: its links lead to open descriptors (a pipe,
// a terminal, the file a shell redirected to), not to names to replace.
bool IsDescriptorName(const char* path) {
    return StartsWith(path, "/proc/") || StartsWith(path, "/dev/fd/") ||
           strcmp(path, "/dev/stdout") == 0 || strcmp(path, "/dev/stderr") == 0;
}

// The descriptor of this process that path names (/dev/stdout, /dev/fd/3,
// /proc/self/fd/3), or -1.
int OwnDescriptor(const char* path) {
    if (strcmp(path, "/dev/stdout") == 0) return 1;
    if (strcmp(path, "/dev/stderr") == 0) return 2;
    const char* number = StartsWith(path, "/dev/fd/")         ? path + 8
                         : StartsWith(path, "/proc/self/fd/") ? path + 14
                                                              : nullptr;
    if (!number || *number < '0' || *number > '9') return -1;
    int fd = 0;
    for (; *number >= '0' && *number <= '9' && fd < 1000000; number++)
        fd = fd * 10 + (*number - '0');
    return *number == 0 ? fd : -1;
}

bool Copy(const char* from, char* to, size_t room, uint32_t* error) {
    if (strlen(from) >= room) {
        *error = ENAMETOOLONG;
        return false;
    }
    strcpy(to, from);
    return true;
}

} // namespace

const FileLayer* Utf8PathFileLayer() { return &OsFileLayer; }

bool FileIsFolder(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileByteCount(const char* path, uint64_t* size) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    *size = (uint64_t)st.st_size;
    return true;
}

bool FileErrorIsMissing(uint32_t error) { return error == ENOENT || error == ENOTDIR; }

bool FileModifiedTime(const char* path, int64_t* seconds) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    *seconds = (int64_t)st.st_mtime;
    return true;
}

size_t FileErrorTextUtf8(uint32_t error, char* out, size_t outSize) {
    return FileErrorText(error, out, outSize);
}

uint32_t FileProcessNumber() { return (uint32_t)getpid(); }

bool FileOutputPlace(const char* path, OutputKind* kind, char* target, size_t targetSize,
                     uint32_t* error) {
    char name[NameRoom];
    if (!Copy(path, name, sizeof name, error)) return false;
    for (int hop = 0; hop < MostLinks; hop++) {
        struct stat st;
        if (IsDescriptorName(name)) {
            if (stat(name, &st) != 0) {
                *error = (uint32_t)errno;
                return false;
            }
            *kind = S_ISDIR(st.st_mode) ? OutputFolder : OutputInPlace;
            return Copy(name, target, targetSize, error);
        }
        if (lstat(name, &st) != 0) {
            if (errno != ENOENT) {
                *error = (uint32_t)errno;
                return false;
            }
            *kind = OutputReplace; // a new file, or the one a dangling link names
            return Copy(name, target, targetSize, error);
        }
        if (!S_ISLNK(st.st_mode)) {
            *kind = S_ISDIR(st.st_mode)   ? OutputFolder
                    : S_ISREG(st.st_mode) ? OutputReplace
                                          : OutputInPlace;
            return Copy(name, target, targetSize, error);
        }
        char link[NameRoom];
        ssize_t n = readlink(name, link, sizeof link - 1);
        if (n < 0) {
            *error = (uint32_t)errno;
            return false;
        }
        link[n] = 0;
        if (link[0] == '/') {
            if (!Copy(link, name, sizeof name, error)) return false;
            continue;
        }
        // Relative to the link's own folder.
        char* slash = strrchr(name, '/');
        size_t folder = slash ? (size_t)(slash - name) + 1 : 0;
        if (folder + (size_t)n >= sizeof name) {
            *error = ENAMETOOLONG;
            return false;
        }
        memcpy(name + folder, link, (size_t)n + 1);
    }
    *error = ELOOP;
    return false;
}

bool FileOpenInPlace(const char* path, PlatformFile* file, uint32_t* error) {
    // One of our own descriptors is written through a copy of it, which
    // shares its position: the bytes follow what was written there before,
    // as a shell's redirection to a file expects.
    int own = OwnDescriptor(path);
    if (own >= 0) {
        int fd = fcntl(own, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            *error = (uint32_t)errno;
            return false;
        }
        file->handle = fd;
        return true;
    }
    struct stat st;
    int append = stat(path, &st) == 0 && S_ISREG(st.st_mode) ? O_APPEND : 0;
    int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | append);
    if (fd < 0) {
        *error = (uint32_t)errno;
        return false;
    }
    file->handle = fd;
    return true;
}

bool FileIsStandardOutput(const char* path) {
    struct stat named, out;
    return stat(path, &named) == 0 && fstat(1, &out) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
}
