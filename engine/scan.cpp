/*
 * Finds the first place in a range that holds one byte, or a byte pair at a fixed distance, and
 * ranks how common a byte is. ScanByte and ScanPair use the SSE2 routines when the build has them
 * and CpuHasSse2 agrees on that call, else the byte loops. Each SSE2 routine tests 32 places per
 * round, then 16, and hands its last few places to the matching byte loop, so both paths return
 * the same place.
 */
#include "engine/scan.h"

#include "patchdata/cpu.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define SP_HAVE_SSE2 1
#endif

// An empty or reversed range (from >= to) also returns -1.
int32_t ScanBytePortable(const uint8_t* text, int32_t from, int32_t to, uint8_t byte) {
    for (int32_t p = from; p < to; p++)
        if (text[p] == byte) return p;
    return -1;
}

int32_t ScanPairPortable(const uint8_t* text, int32_t from, int32_t to, uint8_t first, int32_t gap,
                         uint8_t second) {
    // Reads text[p + gap] for every p tried, up to text[to - 1 + gap], which the caller keeps
    // inside the buffer.
    for (int32_t p = from; p < to; p++)
        if (text[p] == first && text[p + gap] == second) return p;
    return -1;
}

#ifdef SP_HAVE_SSE2

namespace {

#if defined(__i386__)
// On i386 these functions are built for SSE2 whatever the build's target, and
// force_align_arg_pointer realigns the stack on entry.
#define SP_SSE2 __attribute__((target("sse2"), force_align_arg_pointer))
#else
#define SP_SSE2
#endif

// The index of the lowest set bit of a non-zero mask.
inline int32_t LowestBit(uint32_t mask) { return __builtin_ctz(mask); }

// 32 places per round: two 16-byte compares joined before the one branch.
SP_SSE2 int32_t ScanByteSse2(const uint8_t* text, int32_t from, int32_t to, uint8_t byte) {
    __m128i b = _mm_set1_epi8((char)byte);
    int32_t p = from;
    // The joined mask only says whether this round hit. On a hit, the two masks are rebuilt as one
    // 32-bit mask, low half first. A lone match at p + 20 sets bit 4 of e1, which becomes bit 20,
    // and the scan returns p + 20.
    for (; p + 32 <= to; p += 32) {
        __m128i e0 = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(text + p)), b);
        __m128i e1 = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(text + p + 16)), b);
        uint32_t m = (uint32_t)_mm_movemask_epi8(_mm_or_si128(e0, e1));
        if (m) {
            m = (uint32_t)_mm_movemask_epi8(e0) | (uint32_t)_mm_movemask_epi8(e1) << 16;
            return p + LowestBit(m);
        }
    }
    // Fewer than 32 places remain here, so this runs at most once and the byte loop takes the last
    // 0 to 15.
    for (; p + 16 <= to; p += 16) {
        uint32_t m = (uint32_t)_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(text + p)), b));
        if (m) return p + LowestBit(m);
    }
    return ScanBytePortable(text, p, to, byte);
}

SP_SSE2 int32_t ScanPairSse2(const uint8_t* text, int32_t from, int32_t to, uint8_t first,
                             int32_t gap, uint8_t second) {
    __m128i a = _mm_set1_epi8((char)first), b = _mm_set1_epi8((char)second);
    int32_t p = from;
    // A place counts only when its byte is first and the byte gap further on is second. The second
    // loads reach q + gap + 31, within the caller's bound since p + 31 < to.
    for (; p + 32 <= to; p += 32) {
        const uint8_t* q = text + p;
        __m128i e0 = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)q), a),
                                   _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(q + gap)), b));
        __m128i e1 =
            _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(q + 16)), a),
                          _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(q + gap + 16)), b));
        uint32_t m = (uint32_t)_mm_movemask_epi8(_mm_or_si128(e0, e1));
        if (m) {
            m = (uint32_t)_mm_movemask_epi8(e0) | (uint32_t)_mm_movemask_epi8(e1) << 16;
            return p + LowestBit(m);
        }
    }
    for (; p + 16 <= to; p += 16) {
        const uint8_t* q = text + p;
        __m128i e = _mm_and_si128(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)q), a),
                                  _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(q + gap)), b));
        uint32_t m = (uint32_t)_mm_movemask_epi8(e);
        if (m) return p + LowestBit(m);
    }
    return ScanPairPortable(text, p, to, first, gap, second);
}

} // namespace

int32_t ScanByte(const uint8_t* text, int32_t from, int32_t to, uint8_t byte) {
    if (CpuHasSse2()) return ScanByteSse2(text, from, to, byte);
    return ScanBytePortable(text, from, to, byte);
}

int32_t ScanPair(const uint8_t* text, int32_t from, int32_t to, uint8_t first, int32_t gap,
                 uint8_t second) {
    if (CpuHasSse2()) return ScanPairSse2(text, from, to, first, gap, second);
    return ScanPairPortable(text, from, to, first, gap, second);
}

#else

int32_t ScanByte(const uint8_t* text, int32_t from, int32_t to, uint8_t byte) {
    return ScanBytePortable(text, from, to, byte);
}

int32_t ScanPair(const uint8_t* text, int32_t from, int32_t to, uint8_t first, int32_t gap,
                 uint8_t second) {
    return ScanPairPortable(text, from, to, first, gap, second);
}

#endif

// Most common first: padding and fill bytes, the space, the commonest x86
// opcodes and ModR/M bytes, small numbers, the commonest letters.
static const uint8_t CommonBytes[] = {
    0x00, 0xFF, 0x20, 0x8B, 0x48, 0x89, 0xCC, 0x90, 0x01, 0x24, 0x0F, 0xE8, 0x83, 0x45, 0x65,
    0x74, 0x44, 0x02, 0x04, 0x08, 0x10, 0x80, 0x85, 0xC0, 0x75, 0x61, 0x6F, 0x69, 0x6E, 0x73,
};

// The first entry scores the table's length, each later one one less, the last 1, and an unlisted
// byte 0.
int32_t ByteCommonness(uint8_t byte) {
    int32_t n = (int32_t)sizeof CommonBytes;
    for (int32_t i = 0; i < n; i++)
        if (CommonBytes[i] == byte) return n - i;
    return 0;
}
