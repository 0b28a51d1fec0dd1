#include "tool/files.h"

#include <time.h>

#ifdef _WIN32
#include <sys/stat.h>
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/file.h"
#include "tool/text_convert.h"

namespace {

// A name beside the final one that no other writer picks: this process's
// id and a counter; an existing file of that name is never reused.
std::string TemporaryName(const std::string& utf8Path, unsigned process, unsigned attempt) {
    return utf8Path + ".tmp-" + std::to_string(process) + "-" + std::to_string(attempt);
}

std::string TooLarge(uint64_t size) { return std::to_string(size) + " bytes"; }

std::string LocalTimeText(time_t when) {
    struct tm* local = localtime(&when);
    if (!local) return std::string();
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", local);
    return text;
}

} // namespace

std::string ReadFailureText(const std::string& utf8Path, const ReadOutcome& outcome,
                            uint64_t limit) {
    if (outcome.status != ReadTooLarge) return "cannot read " + utf8Path + ": " + outcome.reason;
    if (limit == PatchableFileLimit)
        return utf8Path + ": " + outcome.reason +
               "; files of 2 GiB or more lie outside what the patcher handles";
    return utf8Path + ": " + outcome.reason + "; more than the " + std::to_string(limit >> 20) +
           " MiB such a file can sensibly be";
}

#ifdef _WIN32

namespace {

std::string SystemReason(DWORD error) {
    wchar_t* text = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, error, 0, (LPWSTR)&text, 0, nullptr);
    std::wstring wide = n && text ? std::wstring(text, n) : std::wstring();
    if (text) LocalFree(text);
    // The system's texts end in a full stop and a line break.
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' ||
                             wide.back() == L'.'))
        wide.pop_back();
    if (wide.empty()) return "system error " + std::to_string(error);
    return WideToUtf8(wide);
}

} // namespace

ReadOutcome ReadInputFile(const std::string& utf8Path, uint64_t limit, std::string* bytes) {
    std::wstring path = Utf8ToWide(utf8Path);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return {ReadNotRegular, "is a folder"};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {ReadFailed, SystemReason(GetLastError())};
    ReadOutcome outcome = {ReadOk, ""};
    LARGE_INTEGER size = {};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        outcome = {ReadNotRegular, "is not a disk file (a device or a pipe)"};
    } else if (!GetFileSizeEx(file, &size)) {
        outcome = {ReadFailed, SystemReason(GetLastError())};
    } else if ((uint64_t)size.QuadPart >= limit) {
        outcome = {ReadTooLarge, TooLarge((uint64_t)size.QuadPart)};
    } else {
        std::string data((size_t)size.QuadPart, '\0');
        size_t got = 0;
        while (got < data.size()) {
            DWORD chunk = data.size() - got > (1u << 30) ? (1u << 30) : (DWORD)(data.size() - got);
            DWORD n = 0;
            if (!ReadFile(file, &data[got], chunk, &n, nullptr)) {
                outcome = {ReadFailed, SystemReason(GetLastError())};
                break;
            }
            if (n == 0) break; // cut short since the size was asked
            got += n;
        }
        data.resize(got);
        if (outcome.status == ReadOk) bytes->swap(data);
    }
    CloseHandle(file);
    return outcome;
}

bool WriteOutputFile(const std::string& utf8Path, const std::string& bytes, std::string* reason) {
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE; attempt++) {
        temporary = Utf8ToWide(TemporaryName(utf8Path, (unsigned)GetCurrentProcessId(), attempt));
        file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD error = GetLastError();
        if (file == INVALID_HANDLE_VALUE && (error != ERROR_FILE_EXISTS || attempt > 100)) {
            *reason = SystemReason(error);
            return false;
        }
    }
    bool ok = true;
    DWORD error = 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        DWORD chunk = bytes.size() - done > (1u << 30) ? (1u << 30) : (DWORD)(bytes.size() - done);
        DWORD n = 0;
        ok = WriteFile(file, bytes.data() + done, chunk, &n, nullptr) && n == chunk;
        done += n;
    }
    if (ok) ok = FlushFileBuffers(file) != 0;
    if (!ok) error = GetLastError();
    if (!CloseHandle(file) && ok) {
        ok = false;
        error = GetLastError();
    }
    if (ok && !MoveFileExW(temporary.c_str(), Utf8ToWide(utf8Path).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = GetLastError();
    }
    if (!ok) {
        *reason = SystemReason(error ? error : ERROR_WRITE_FAULT);
        DeleteFileW(temporary.c_str());
    }
    return ok;
}

std::string ModifiedTimeText(const std::string& utf8Path) {
    struct _stat64 st;
    if (_wstat64(Utf8ToWide(utf8Path).c_str(), &st) != 0) return std::string();
    return LocalTimeText((time_t)st.st_mtime);
}

#else

ReadOutcome ReadInputFile(const std::string& utf8Path, uint64_t limit, std::string* bytes) {
    // Non-blocking, so that a FIFO with no writer is refused below instead
    // of holding the open; reads of a regular file are not affected.
    int fd = open(utf8Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {ReadFailed, strerror(errno)};
    ReadOutcome outcome = {ReadOk, ""};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        outcome = {ReadFailed, strerror(errno)};
    } else if (S_ISDIR(st.st_mode)) {
        outcome = {ReadNotRegular, "is a folder"};
    } else if (!S_ISREG(st.st_mode)) {
        outcome = {ReadNotRegular, "is not a regular file (a FIFO, a device or a socket)"};
    } else if ((uint64_t)st.st_size >= limit) {
        outcome = {ReadTooLarge, TooLarge((uint64_t)st.st_size)};
    } else {
        std::string data((size_t)st.st_size, '\0');
        size_t got = 0;
        while (got < data.size()) {
            ssize_t n = read(fd, &data[got], data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                outcome = {ReadFailed, strerror(errno)};
                break;
            }
            if (n == 0) break; // cut short since the size was asked
            got += (size_t)n;
        }
        data.resize(got);
        if (outcome.status == ReadOk) bytes->swap(data);
    }
    close(fd);
    return outcome;
}

bool WriteOutputFile(const std::string& utf8Path, const std::string& bytes, std::string* reason) {
    std::string temporary;
    int fd = -1;
    for (unsigned attempt = 0; fd < 0; attempt++) {
        temporary = TemporaryName(utf8Path, (unsigned)getpid(), attempt);
        fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) {
            *reason = strerror(errno);
            return false;
        }
    }
    int error = 0;
    for (size_t done = 0; !error && done < bytes.size();) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            error = n < 0 ? errno : ENOSPC;
        else
            done += (size_t)n;
    }
    // The data on the disk before the name points at it.
    if (!error && fsync(fd) != 0) error = errno;
    if (close(fd) != 0 && !error) error = errno;
    if (!error && rename(temporary.c_str(), utf8Path.c_str()) != 0) error = errno;
    if (error) {
        *reason = strerror(error);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string ModifiedTimeText(const std::string& utf8Path) {
    struct stat st;
    if (stat(utf8Path.c_str(), &st) != 0) return std::string();
    return LocalTimeText((time_t)st.st_mtime);
}

#endif

std::string FileReasonText(uint32_t error) {
#ifdef _WIN32
    const char* own = OwnFileErrorText(error);
    return own ? own : SystemReason(error);
#else
    char text[512];
    FileErrorText(error, text, sizeof text);
    return text;
#endif
}

const FileLayer* TargetFileLayer() {
#ifdef _WIN32
    return Utf8FileLayer();
#else
    return &OsFileLayer;
#endif
}
