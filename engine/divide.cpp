/*
 * Divides 64-bit numbers. On 32-bit targets it uses binary long division, settling one quotient
 * bit per step from the top. Elsewhere it uses the native operators.
 */
#include "engine/divide.h"

uint64_t DivideU64(uint64_t n, uint64_t d, uint64_t* remainder) {
#if UINTPTR_MAX == 0xFFFFFFFFu
    uint64_t quotient = 0, rest = 0;
    for (int bit = 63; bit >= 0; bit--) {
        rest = rest << 1 | ((n >> bit) & 1);
        if (rest >= d) {
            rest -= d;
            quotient |= (uint64_t)1 << bit;
        }
    }
    *remainder = rest;
    return quotient;
#else
    *remainder = n % d;
    return n / d;
#endif
}
