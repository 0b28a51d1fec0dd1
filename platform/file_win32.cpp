// Win32 filling of the file layer: the patcher and the Windows tool. Paths
// are UTF-8 and go through the wide calls, so that a name in any script
// opens whatever the system's ANSI code page is.
#include "platform/file.h"

#include <windows.h>

#include <stdlib.h>

#include "platform/allocate.h"

namespace {

HANDLE Handle(PlatformFile file) { return (HANDLE)file.handle; }

bool Fail() { return false; } // GetLastError keeps the reason

bool Fail(DWORD error) {
    SetLastError(error);
    return false;
}

// The path as UTF-16 in a new block (release with CoreRelease), or null: a
// path that is not UTF-8 fails as a bad name, one with no memory for its
// copy as memory that ran out.
WCHAR* Wide(const char* utf8) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, NULL, 0);
    WCHAR* wide = n > 0 ? (WCHAR*)CoreAllocate((size_t)n * sizeof(WCHAR)) : NULL;
    if (!wide) {
        SetLastError(n > 0 ? (DWORD)FileErrorNoMemory : (DWORD)ERROR_INVALID_NAME);
        return NULL;
    }
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, n) != n) {
        CoreRelease(wide);
        SetLastError(ERROR_INVALID_NAME);
        return NULL;
    }
    return wide;
}

// Frees a wide path, keeping the error of the call that used it.
void Release(WCHAR* wide) {
    DWORD error = GetLastError();
    CoreRelease(wide);
    SetLastError(error);
}

// Windows refuses to open a read-only file for writing; Wine running as root
// does not, since root may write anything. Asking for the attribute first
// keeps the rule the same everywhere.
bool IsReadOnlyFile(const WCHAR* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The lock of a run is a byte-range lock far beyond any file's end: other
// runs that ask for the same range are refused, while reads and writes of
// the file's own bytes are not hindered.
const DWORD LockOffsetHigh = 0x7FFFFFF0u;

} // namespace

uint32_t FileLastError() { return GetLastError(); }

bool FileOpenExisting(const char* path, FileAccess access, PlatformFile* file) {
    WCHAR* wide = Wide(path);
    if (!wide) return false;
    HANDLE h = INVALID_HANDLE_VALUE;
    if (access == FileReadWrite && IsReadOnlyFile(wide)) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else {
        DWORD rights = access == FileReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        h = CreateFileW(wide, rights, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                        NULL);
    }
    Release(wide);
    if (h == INVALID_HANDLE_VALUE) return Fail();
    // Devices, pipes and consoles open too; only disk files are patched.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return Fail(FileErrorNotRegular);
    }
    file->handle = (intptr_t)h;
    return true;
}

bool FileSize(PlatformFile file, int32_t* size) {
    DWORD high = 0;
    DWORD low = GetFileSize(Handle(file), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return Fail();
    if (high != 0 || low > 0x7FFFFFFFu) return Fail(FileErrorTooLarge);
    *size = (int32_t)low;
    return true;
}

bool FileSeek(PlatformFile file, int32_t position) {
    if (position < 0) return Fail(ERROR_NEGATIVE_SEEK);
    SetLastError(NO_ERROR);
    DWORD at = SetFilePointer(Handle(file), position, NULL, FILE_BEGIN);
    if (at == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return Fail();
    return true;
}

bool FileRead(PlatformFile file, void* buffer, int32_t count, int32_t* got) {
    DWORD n = 0;
    *got = 0;
    if (count <= 0) return true;
    if (!ReadFile(Handle(file), buffer, (DWORD)count, &n, NULL)) return Fail();
    *got = (int32_t)n;
    return true;
}

bool FileWrite(PlatformFile file, const void* buffer, int32_t count) {
    DWORD n = 0;
    if (count <= 0) return true;
    if (!WriteFile(Handle(file), buffer, (DWORD)count, &n, NULL)) return Fail();
    if (n != (DWORD)count) return Fail(ERROR_DISK_FULL);
    return true;
}

bool FileSetEnd(PlatformFile file) {
    // A file that already ends here is left alone. Wine sets an end at or
    // past the file's length by writing a byte beyond it first, which fails
    // on a full disk: putting a backup back over a file of the same length
    // would fail there for no reason.
    SetLastError(NO_ERROR);
    DWORD position = SetFilePointer(Handle(file), 0, NULL, FILE_CURRENT);
    if (position == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return Fail();
    DWORD high = 0;
    DWORD size = GetFileSize(Handle(file), &high);
    if (size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return Fail();
    if (high == 0 && size == position) return true;
    return SetEndOfFile(Handle(file)) != 0;
}

bool FileFlush(PlatformFile file) { return FlushFileBuffers(Handle(file)) != 0; }

bool FileClose(PlatformFile file) { return CloseHandle(Handle(file)) != 0; }

bool FileCreateNew(const char* path, PlatformFile, PlatformFile* file) {
    WCHAR* wide = Wide(path);
    if (!wide) return false;
    // CREATE_NEW fails on any existing name. Sharing the deletion lets the
    // finished copy take its final name while the run still holds it.
    HANDLE h = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                           NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    Release(wide);
    if (h == INVALID_HANDLE_VALUE) return Fail();
    file->handle = (intptr_t)h;
    return true;
}

static bool Move(const char* from, const char* to, DWORD flags) {
    WCHAR* wideFrom = Wide(from);
    WCHAR* wideTo = wideFrom ? Wide(to) : NULL;
    bool ok = wideTo && MoveFileExW(wideFrom, wideTo, flags | MOVEFILE_WRITE_THROUGH);
    Release(wideTo);
    Release(wideFrom);
    return ok;
}

bool FileRenameReplace(const char* from, const char* to) {
    return Move(from, to, MOVEFILE_REPLACE_EXISTING);
}

// Without MOVEFILE_REPLACE_EXISTING an existing name makes it fail.
bool FileRenameNoReplace(const char* from, const char* to) { return Move(from, to, 0); }

bool FileRemove(const char* path) {
    WCHAR* wide = Wide(path);
    bool ok = wide && DeleteFileW(wide);
    Release(wide);
    return ok;
}

bool FileLock(PlatformFile file) {
    OVERLAPPED at;
    ZeroMemory(&at, sizeof at);
    at.OffsetHigh = LockOffsetHigh;
    if (LockFileEx(Handle(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return true;
    DWORD error = GetLastError();
    return Fail(error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? (DWORD)FileErrorLocked
                                                                           : error);
}
