// The words for a file error on Windows: a file of its own, so that the
// patcher, which never shows them, does not import what it takes.
#include "platform/file.h"

#include <windows.h>

size_t FileErrorText(uint32_t error, char* out, size_t outSize) {
    const char* own = OwnFileErrorText(error);
    if (outSize == 0) return 0;
    size_t n = 0;
    if (own) {
        while (own[n] && n + 1 < outSize) out[n] = own[n], n++;
    } else {
        n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error,
                           0, out, (DWORD)outSize, NULL);
        while (n > 0 && (out[n - 1] == '\n' || out[n - 1] == '\r' || out[n - 1] == '.')) n--;
        if (n == 0) n = (size_t)wsprintfA(out, "system error %lu", (unsigned long)error);
    }
    out[n] = 0;
    return n;
}
