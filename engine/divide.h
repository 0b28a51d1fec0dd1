// 64-bit division for the 32-bit patcher without the C run-time helper:
// GCC calls libgcc's __udivdi3 for it, which brings its unwind tables into
// a program that never unwinds. Progress and decimal numbers are the only
// users, and neither is hot.
#pragma once

#include <stdint.h>

// n / d with the remainder in *remainder; d is not 0.
uint64_t DivideU64(uint64_t n, uint64_t d, uint64_t* remainder);
