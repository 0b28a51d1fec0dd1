// Win32 filling of the file layer: the patcher and the Windows tool.
#include "platform/file.h"

#include <windows.h>

namespace {

HANDLE Handle(PlatformFile file) { return (HANDLE)file.handle; }

bool Fail() { return false; } // GetLastError keeps the reason

} // namespace

uint32_t FileLastError() { return GetLastError(); }

// Windows refuses to open a read-only file for writing; Wine running as root
// does not, since root may write anything. Asking for the attribute first
// keeps the rule the same everywhere.
static bool IsReadOnlyFile(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
           !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileOpenExisting(const char* path, FileAccess access, PlatformFile* file) {
    if (access == FileReadWrite && IsReadOnlyFile(path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return Fail();
    }
    DWORD rights = access == FileReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    HANDLE h = CreateFileA(path, rights, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return Fail();
    file->handle = (intptr_t)h;
    return true;
}

bool FileSize(PlatformFile file, int32_t* size) {
    DWORD high = 0;
    DWORD low = GetFileSize(Handle(file), &high);
    if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return Fail();
    if (high != 0 || low > 0x7FFFFFFFu) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return Fail();
    }
    *size = (int32_t)low;
    return true;
}

bool FileSeek(PlatformFile file, int32_t position) {
    if (position < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return Fail();
    }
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
    if (n != (DWORD)count) {
        SetLastError(ERROR_WRITE_FAULT);
        return Fail();
    }
    return true;
}

bool FileSetEnd(PlatformFile file) { return SetEndOfFile(Handle(file)) != 0; }

bool FileClose(PlatformFile file) { return CloseHandle(Handle(file)) != 0; }

bool FileCopyNoOverwrite(const char* from, const char* to) {
    return CopyFileA(from, to, TRUE) != 0; // TRUE: fail if to exists
}
