/*
 * Appends into fixed buffers, cutting at their end, and writes decimals through DivideU64.
 */
#include "engine/text_append.h"

#include <string.h>

#include "engine/divide.h"

void AppendBytes(char* out, size_t outSize, size_t* used, const char* bytes, size_t count) {
    if (outSize == 0) return;
    // One byte stays for the terminator: outSize 8 with 5 used leaves room for 2.
    size_t room = outSize - 1 - *used;
    if (count > room) count = room;
    memcpy(out + *used, bytes, count);
    *used += count;
    out[*used] = 0;
}

void AppendText(char* out, size_t outSize, size_t* used, const char* text) {
    AppendBytes(out, outSize, used, text, strlen(text));
}

size_t FormatDecimal(int64_t value, char* out) {
    char digits[24];
    size_t n = 0;
    // Negating in unsigned arithmetic keeps INT64_MIN's magnitude; the do-while gives 0 its one
    // digit.
    uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    do {
        uint64_t digit = 0;
        magnitude = DivideU64(magnitude, 10, &digit);
        digits[n++] = (char)('0' + digit);
    } while (magnitude);
    size_t length = 0;
    if (value < 0) out[length++] = '-';
    while (n) out[length++] = digits[--n];
    out[length] = 0;
    return length;
}
