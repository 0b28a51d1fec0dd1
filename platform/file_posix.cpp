// POSIX filling of the file layer (Linux: the tool and the native tests).
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uint32_t lastError;

bool Fail(int error) {
    lastError = (uint32_t)error;
    return false;
}

int Fd(PlatformFile file) { return (int)file.handle; }

// Why a file of this kind and mode cannot be opened so, or 0. Windows
// refuses folders, and refuses a read-only file for writing even to an
// administrator; the same rules hold here, root included. Only regular files
// are patched: a FIFO would block, a device has no size of its own.
uint32_t Refusal(const struct stat& st, FileAccess access) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return FileErrorNotRegular;
    if (access == FileReadWrite && !(st.st_mode & S_IWUSR)) return EACCES;
    return 0;
}

} // namespace

uint32_t FileLastError() { return lastError; }

bool FileOpenExisting(const char* path, FileAccess access, PlatformFile* file) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer. It changes
    // nothing for regular files, the only kind kept open.
    // O_NOFOLLOW: a link put where the target was is refused, never
    // followed out of the folder the user named.
    int flags = (access == FileReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                O_NOFOLLOW;
    int fd = open(path, flags); // never O_CREAT: only existing files
    if (fd < 0) return Fail(errno == ELOOP ? (int)FileErrorLink : errno);
    struct stat st;
    uint32_t refusal = fstat(fd, &st) != 0 ? (uint32_t)errno : Refusal(st, access);
    if (refusal) {
        close(fd);
        return Fail((int)refusal);
    }
    file->handle = fd;
    return true;
}

bool FileSize(PlatformFile file, int32_t* size) {
    struct stat st;
    if (fstat(Fd(file), &st) != 0) return Fail(errno);
    if (st.st_size > INT32_MAX) return Fail((int)FileErrorTooLarge);
    *size = (int32_t)st.st_size;
    return true;
}

bool FileSeek(PlatformFile file, int32_t position) {
    if (position < 0) return Fail(EINVAL);
    if (lseek(Fd(file), (off_t)position, SEEK_SET) < 0) return Fail(errno);
    return true;
}

bool FileRead(PlatformFile file, void* buffer, int32_t count, int32_t* got) {
    *got = 0;
    if (count <= 0) return true;
    ssize_t n;
    do n = read(Fd(file), buffer, (size_t)count);
    while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(errno);
    *got = (int32_t)n;
    return true;
}

bool FileWrite(PlatformFile file, const void* buffer, int32_t count) {
    const char* p = (const char*)buffer;
    while (count > 0) {
        ssize_t n = write(Fd(file), p, (size_t)count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        if (n == 0) return Fail(ENOSPC);
        p += n;
        count -= (int32_t)n;
    }
    return true;
}

bool FileSetEnd(PlatformFile file) {
    off_t position = lseek(Fd(file), 0, SEEK_CUR);
    if (position < 0) return Fail(errno);
    if (ftruncate(Fd(file), position) != 0) return Fail(errno);
    return true;
}

bool FileFlush(PlatformFile file) {
    if (fsync(Fd(file)) != 0) return Fail(errno);
    return true;
}

bool FileClose(PlatformFile file) {
    if (close(Fd(file)) != 0) return Fail(errno);
    return true;
}

bool FileCreateNew(const char* path, PlatformFile model, PlatformFile* file) {
    struct stat st;
    mode_t mode = fstat(Fd(model), &st) == 0 ? (st.st_mode & 0777) : 0666;
    // O_EXCL with O_CREAT fails on any existing name, a symlink (dangling or
    // not) included, so an old file and whatever a link points at are never
    // touched.
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode | S_IWUSR);
    if (fd < 0) return Fail(errno);
    file->handle = fd;
    return true;
}

bool FileRenameReplace(const char* from, const char* to) {
    if (rename(from, to) != 0) return Fail(errno);
    return true;
}

bool FileRenameNoReplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return Fail(errno);
    // A file system without the no-replace rename: a hard link is made only
    // where no name exists, then the old name goes.
    if (link(from, to) != 0) return Fail(errno);
    if (unlink(from) != 0) return Fail(errno);
    return true;
}

bool FileRemove(const char* path) {
    if (unlink(path) != 0) return Fail(errno);
    return true;
}

bool FileLock(PlatformFile file) {
    // An advisory lock: other runs of ours ask for it too, nobody else is
    // hindered. It goes with the descriptor, so a killed run never leaves it.
    if (flock(Fd(file), LOCK_EX | LOCK_NB) != 0)
        return Fail(errno == EWOULDBLOCK ? (int)FileErrorLocked : errno);
    return true;
}

size_t FileErrorText(uint32_t error, char* out, size_t outSize) {
    const char* own = OwnFileErrorText(error);
    return (size_t)snprintf(out, outSize, "%s", own ? own : strerror((int)error));
}
