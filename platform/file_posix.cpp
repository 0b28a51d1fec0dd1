// POSIX filling of the file layer (Linux: the tool and the native tests).
#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

uint32_t lastError;

bool Fail(int error) {
    lastError = (uint32_t)error;
    return false;
}

int Fd(PlatformFile file) { return (int)file.handle; }

} // namespace

uint32_t FileLastError() { return lastError; }

bool FileOpenExisting(const char* path, FileAccess access, PlatformFile* file) {
    int flags = (access == FileReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    int fd = open(path, flags); // never O_CREAT: only existing files
    if (fd < 0) return Fail(errno);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        return Fail(error);
    }
    // Windows refuses folders, and refuses a read-only file for writing even
    // to an administrator; keep the same rules here, root included.
    int refusal = 0;
    if (S_ISDIR(st.st_mode)) refusal = EISDIR;
    else if (access == FileReadWrite && !(st.st_mode & S_IWUSR)) refusal = EACCES;
    if (refusal) {
        close(fd);
        return Fail(refusal);
    }
    file->handle = fd;
    return true;
}

bool FileSize(PlatformFile file, int32_t* size) {
    struct stat st;
    if (fstat(Fd(file), &st) != 0) return Fail(errno);
    if (st.st_size > INT32_MAX) return Fail(EFBIG);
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

bool FileClose(PlatformFile file) {
    if (close(Fd(file)) != 0) return Fail(errno);
    return true;
}

bool FileCopyNoOverwrite(const char* from, const char* to) {
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail(errno);
    struct stat st;
    if (fstat(in, &st) != 0) {
        int error = errno;
        close(in);
        return Fail(error);
    }
    if (!S_ISREG(st.st_mode)) {
        close(in);
        return Fail(EISDIR);
    }
    // O_EXCL with O_CREAT fails on any existing name, a symlink (dangling or
    // not) included, so an old backup and whatever a link points at are never
    // touched.
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        int error = errno;
        close(in);
        return Fail(error);
    }
    static char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        PlatformFile target{out};
        if (!FileWrite(target, buffer, (int32_t)n)) {
            ok = false;
            break;
        }
    }
    int error = ok ? 0 : errno;
    close(in);
    if (close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(to); // a half-made backup is worse than none
        return Fail(error);
    }
    return true;
}
