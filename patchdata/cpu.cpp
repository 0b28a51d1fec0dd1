#include "patchdata/cpu.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>

namespace {

enum { Sse2Bit = 1u << 26, ClmulBit = 1u << 1, Sse41Bit = 1u << 19 };

// Feature leaf 1, read once. __get_cpuid checks first that the processor
// knows the CPUID instruction at all (a 486 may not).
struct Features {
    unsigned ecx, edx;
};

Features Leaf1() {
    static Features features;
    static bool known;
    if (!known) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (__get_cpuid(1, &a, &b, &c, &d)) {
            features.ecx = c;
            features.edx = d;
        }
        known = true;
    }
    return features;
}

} // namespace

bool CpuHasSse2() {
#if defined(__x86_64__)
    return true; // part of the architecture
#else
    return (Leaf1().edx & Sse2Bit) != 0;
#endif
}

bool CpuHasClmul() {
    Features f = Leaf1();
    return (f.ecx & ClmulBit) && (f.ecx & Sse41Bit) && CpuHasSse2();
}

#else

bool CpuHasSse2() { return false; }
bool CpuHasClmul() { return false; }

#endif
