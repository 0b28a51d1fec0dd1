// Windows filling of the tool's file questions, through the wide calls.
#include "platform/tool_files.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace {

// The path as UTF-16 in a new block (release with free), or null.
WCHAR* Wide(const char* utf8) {
    // Asks first for the length in UTF-16 units, terminator included because the length passed is
    // -1, then converts into a block of that size. MB_ERR_INVALID_CHARS makes malformed UTF-8
    // fail, so such a path gives null, which callers treat as a name they cannot use.
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, NULL, 0);
    if (n <= 0) return NULL;
    WCHAR* wide = (WCHAR*)malloc((size_t)n * sizeof(WCHAR));
    if (wide && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, n) != n) {
        free(wide);
        return NULL;
    }
    return wide;
}

// Reserves one byte of out for the terminator. When the conversion fails, out becomes an empty
// string and 0 is returned, which callers read as failure.
size_t Narrow(const WCHAR* wide, int length, char* out, size_t outSize) {
    if (outSize == 0) return 0;
    int n = length > 0
                ? WideCharToMultiByte(CP_UTF8, 0, wide, length, out, (int)outSize - 1, NULL, NULL)
                : 0;
    if (n < 0) n = 0;
    out[n] = 0;
    return (size_t)n;
}

// GetFinalPathNameByHandleW, looked up: the headers of the patcher's
// target Windows do not declare it.
typedef DWORD(WINAPI* FinalPathFunction)(HANDLE, LPWSTR, DWORD, DWORD);

// Looked up again on every call. Without the function it returns 0 with ERROR_NOT_SUPPORTED set,
// so a caller reading GetLastError still gets a reason. A result at least as large as room is the
// size the name needs, not a name.
DWORD FinalPath(HANDLE h, WCHAR* out, DWORD room) {
    FinalPathFunction get = (FinalPathFunction)(void*)GetProcAddress(
        GetModuleHandleW(L"kernel32.dll"), "GetFinalPathNameByHandleW");
    if (!get) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    return get(h, out, room, 0); // FILE_NAME_NORMALIZED
}

// Fails with a Windows code, so FileErrorTextUtf8 can give words for it.
bool Copy(const char* from, char* to, size_t room, uint32_t* error) {
    size_t n = strlen(from);
    if (n >= room) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    memcpy(to, from, n + 1);
    return true;
}

} // namespace

const FileLayer* Utf8PathFileLayer() { return Utf8FileLayer(); }

bool FileIsFolder(const char* path) {
    WCHAR* wide = Wide(path);
    DWORD attributes = wide ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
    free(wide);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileByteCount(const char* path, uint64_t* size) {
    WCHAR* wide = Wide(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    bool ok = wide && GetFileAttributesExW(wide, GetFileExInfoStandard, &data);
    free(wide);
    // Joins the two 32-bit halves: high 1 and low 5 give 4294967301.
    if (ok) *size = (uint64_t)data.nFileSizeHigh << 32 | data.nFileSizeLow;
    return ok;
}

bool FileErrorIsMissing(uint32_t error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool FileModifiedTime(const char* path, int64_t* seconds) {
    WCHAR* wide = Wide(path);
    struct _stat64 st;
    bool ok = wide && _wstat64(wide, &st) == 0;
    free(wide);
    if (ok) *seconds = (int64_t)st.st_mtime;
    return ok;
}

size_t FileErrorTextUtf8(uint32_t error, char* out, size_t outSize) {
    // The file layer's own codes are looked up first; only the others go to the system's message
    // table.
    const char* own = OwnFileErrorText(error);
    if (own) return (size_t)snprintf(out, outSize, "%s", own);
    WCHAR* text = NULL;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             NULL, error, 0, (LPWSTR)&text, 0, NULL);
    // The system's texts end in a full stop and a line break.
    while (n > 0 && text &&
           (text[n - 1] == L'\r' || text[n - 1] == L'\n' || text[n - 1] == L' ' ||
            text[n - 1] == L'.'))
        n--;
    // An empty or unconvertible message falls back to the numbered text below.
    size_t length = n > 0 && text ? Narrow(text, (int)n, out, outSize) : 0;
    if (text) LocalFree(text);
    if (length == 0)
        length = (size_t)snprintf(out, outSize, "system error %lu", (unsigned long)error);
    return length;
}

uint32_t FileProcessNumber() { return (uint32_t)GetCurrentProcessId(); }

bool FileOutputPlace(const char* path, OutputKind* kind, char* target, size_t targetSize,
                     uint32_t* error) {
    WCHAR* wide = Wide(path);
    if (!wide) {
        *error = ERROR_INVALID_NAME;
        return false;
    }
    // Opened for nothing but questions: a folder, a device, a link's end.
    HANDLE h = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    // Read from the name itself, so a link shows its reparse point flag rather than its target's
    // attributes.
    DWORD attributes = GetFileAttributesW(wide);
    free(wide);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        // A missing target counts as a new file only when the name has no attributes either. A
        // dangling link has attributes, so it ends here as an error rather than being replaced.
        if (!FileErrorIsMissing(e) || attributes != INVALID_FILE_ATTRIBUTES) {
            *error = e;
            return false;
        }
        *kind = OutputReplace;
        return Copy(path, target, targetSize, error);
    }
    bool ok = true;
    // Consoles, pipes and other devices are written in place; this test comes before the folder
    // test.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        *kind = OutputInPlace;
        ok = Copy(path, target, targetSize, error);
    } else if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *kind = OutputFolder;
        ok = Copy(path, target, targetSize, error);
    } else if (attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A link: the file it leads to is replaced, in its own folder.
        WCHAR final[MAX_PATH * 4];
        DWORD n = FinalPath(h, final, MAX_PATH * 4);
        *kind = OutputReplace;
        // Zero is a failure, and n at least the buffer's size means the name did not fit; both
        // report the last error.
        if (n == 0 || n >= MAX_PATH * 4) {
            *error = GetLastError();
            ok = false;
        } else {
            ok = Narrow(final, (int)n, target, targetSize) > 0;
            if (!ok) *error = ERROR_FILENAME_EXCED_RANGE;
        }
    } else {
        *kind = OutputReplace;
        ok = Copy(path, target, targetSize, error);
    }
    // Reached on every path once the open succeeded, so the handle is always closed.
    CloseHandle(h);
    return ok;
}

bool FileOpenInPlace(const char* path, PlatformFile* file, uint32_t* error) {
    WCHAR* wide = Wide(path);
    // OPEN_EXISTING: nothing is created; a missing name fails.
    HANDLE h = wide ? CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL)
                    : INVALID_HANDLE_VALUE;
    // Taken at once, before free can change the thread's last error; a bad name gets its own code.
    DWORD e = wide ? GetLastError() : ERROR_INVALID_NAME;
    free(wide);
    if (h == INVALID_HANDLE_VALUE) {
        *error = e;
        return false;
    }
    file->handle = (intptr_t)h;
    return true;
}

// Windows has no name for the standard output but the console's own.
bool FileIsStandardOutput(const char* path) { return lstrcmpiA(path, "CON") == 0; }
