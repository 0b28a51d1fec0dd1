// The Win32 file layer for UTF-8 paths: what the Windows tool uses, so that
// a file name in any script opens whatever the ANSI code page is. Paths go
// through the wide calls; handle calls are the ANSI filling's own.
#include "platform/file.h"

#include <windows.h>

#include <stdlib.h>

namespace {

// The path as UTF-16 in a new block (release with free), or null.
WCHAR* Wide(const char* utf8) {
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, NULL, 0);
    if (n <= 0) return NULL;
    WCHAR* wide = (WCHAR*)malloc((size_t)n * sizeof(WCHAR));
    if (wide && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, n) != n) {
        free(wide);
        return NULL;
    }
    return wide;
}

// Calls use(wide path) and frees it; a path that is not UTF-8 fails as a
// bad name.
template <typename F> bool WithWide(const char* path, F use) {
    WCHAR* wide = Wide(path);
    if (!wide) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    bool ok = use(wide);
    DWORD error = GetLastError();
    free(wide);
    SetLastError(error);
    return ok;
}

bool Adopt(HANDLE h, PlatformFile* file) {
    if (h == INVALID_HANDLE_VALUE) return false;
    file->handle = (intptr_t)h;
    return true;
}

bool Open(void*, const char* path, FileAccess access, PlatformFile* file) {
    return WithWide(path, [&](const WCHAR* wide) {
        DWORD attributes = GetFileAttributesW(wide);
        bool readOnly = attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_READONLY) &&
                        !(attributes & FILE_ATTRIBUTE_DIRECTORY);
        if (access == FileReadWrite && readOnly) {
            SetLastError(ERROR_ACCESS_DENIED); // as the ANSI filling refuses it
            return false;
        }
        DWORD rights = access == FileReadWrite ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
        HANDLE h = CreateFileW(wide, rights, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
        if (h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_DISK) {
            CloseHandle(h);
            SetLastError(FileErrorNotRegular);
            return false;
        }
        return Adopt(h, file);
    });
}

bool CreateNew(void*, const char* path, PlatformFile, PlatformFile* file) {
    return WithWide(path, [&](const WCHAR* wide) {
        return Adopt(CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL),
                     file);
    });
}

bool RenameNoReplace(void*, const char* from, const char* to) {
    return WithWide(from, [&](const WCHAR* wideFrom) {
        return WithWide(to, [&](const WCHAR* wideTo) {
            return MoveFileExW(wideFrom, wideTo, MOVEFILE_WRITE_THROUGH) != 0;
        });
    });
}

bool RenameReplace(void*, const char* from, const char* to) {
    return WithWide(from, [&](const WCHAR* wideFrom) {
        return WithWide(to, [&](const WCHAR* wideTo) {
            return MoveFileExW(wideFrom, wideTo,
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        });
    });
}

bool Remove(void*, const char* path) {
    return WithWide(path, [](const WCHAR* wide) { return DeleteFileW(wide) != 0; });
}

bool LockRun(void*, const char* path, PlatformFile* guard) {
    HANDLE h = INVALID_HANDLE_VALUE;
    bool opened = WithWide(path, [&](const WCHAR* wide) {
        h = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, NULL);
        return h != INVALID_HANDLE_VALUE;
    });
    return opened && FileLockHandle((intptr_t)h, guard);
}

} // namespace

// The ANSI table with the calls that take a path replaced; the calls on
// open handles are the same for both.
const FileLayer* Utf8FileLayer() {
    static FileLayer layer;
    static bool made;
    if (!made) {
        layer = OsFileLayer;
        layer.open = Open;
        layer.createNew = CreateNew;
        layer.renameNoReplace = RenameNoReplace;
        layer.renameReplace = RenameReplace;
        layer.remove = Remove;
        layer.lockRun = LockRun;
        made = true;
    }
    return &layer;
}
