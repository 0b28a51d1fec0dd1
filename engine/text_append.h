// Building texts into fixed buffers without overflowing them: what the run's
// and the dialogs' compositions are made of.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Appends text to out (length *used of outSize), cutting it if need be; out
// stays zero-terminated.
void AppendText(char* out, size_t outSize, size_t* used, const char* text);
void AppendBytes(char* out, size_t outSize, size_t* used, const char* bytes, size_t count);

// Decimal digits of value (no sign for non-negative, a '-' otherwise) into
// out, which needs room for 21 bytes. Returns the length.
size_t FormatDecimal(int64_t value, char* out);
