// Crc32Update at memory speed. Both fast ways compute exactly what the
// byte-at-a-time loop computes; they only take more bytes per step:
//
// - Slicing by 8: table k holds the effect of a byte followed by k zero
//   bytes, so eight lookups fold eight bytes at once. All eight tables
//   (8 KiB) are derived from the polynomial on first use rather than carried
//   as data, which keeps the patcher small: table 0, entry i, is i shifted
//   through eight rounds of the reflected polynomial 0xEDB88320 (entry 128
//   is 0xEDB88320 itself).
// - Folding: where the processor multiplies without carries (PCLMULQDQ),
//   four 128-bit lanes are each multiplied by x^512 mod P and added to the
//   next 64 bytes, then folded into one lane and reduced to 32 bits by
//   Barrett's method. The constants are powers of x modulo the polynomial,
//   bit-reflected like the register.
#include "patchdata/crc32.h"

#include "patchdata/cpu.h"
#include "patchdata/crc32_fast.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define SP_HAVE_CLMUL 1
#endif

namespace {

uint32_t slicingTable[8][256];
bool slicingReady;

void BuildSlicingTables() {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int round = 0; round < 8; round++) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        slicingTable[0][i] = c;
    }
    for (int i = 0; i < 256; i++) {
        uint32_t c = slicingTable[0][i];
        for (int k = 1; k < 8; k++) {
            c = (c >> 8) ^ slicingTable[0][c & 0xFF];
            slicingTable[k][i] = c;
        }
    }
    slicingReady = true;
}

uint32_t Load32(const uint8_t* p) {
    // Byte by byte, so that it reads the same on any byte order and
    // alignment; compilers make one load of it on x86.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

typedef uint32_t (*UpdateProc)(const uint8_t* data, int32_t count, uint32_t crc);

// Chosen at the first call. Null until then rather than set to a chooser:
// an initialised pointer would cost the patcher a data section of its own.
UpdateProc update;

void ChooseUpdate() {
    update = Crc32UpdateSlicing;
#ifdef SP_HAVE_CLMUL
    if (CpuHasClmul()) update = Crc32UpdateClmul;
#endif
}

} // namespace

uint32_t Crc32Update(const uint8_t* data, int32_t count, uint32_t crc) {
    if (!update) ChooseUpdate();
    return update(data, count, crc);
}

const uint32_t* Crc32Table() {
    if (!slicingReady) BuildSlicingTables();
    return slicingTable[0];
}

uint32_t Crc32UpdateBytewise(const uint8_t* data, int32_t count, uint32_t crc) {
    const uint32_t* table = Crc32Table();
    for (int32_t i = 0; i < count; i++) crc = (crc >> 8) ^ table[(crc ^ data[i]) & 0xFF];
    return crc;
}

uint32_t Crc32UpdateSlicing(const uint8_t* data, int32_t count, uint32_t crc) {
    if (!slicingReady) BuildSlicingTables();
    const uint32_t(*t)[256] = slicingTable;
    while (count >= 8) {
        uint32_t a = Load32(data) ^ crc, b = Load32(data + 4);
        crc = t[7][a & 0xFF] ^ t[6][(a >> 8) & 0xFF] ^ t[5][(a >> 16) & 0xFF] ^ t[4][a >> 24] ^
              t[3][b & 0xFF] ^ t[2][(b >> 8) & 0xFF] ^ t[1][(b >> 16) & 0xFF] ^ t[0][b >> 24];
        data += 8;
        count -= 8;
    }
    return Crc32UpdateBytewise(data, count, crc);
}

#ifdef SP_HAVE_CLMUL

namespace {

// x^(4*128+32) and x^(4*128-32) mod P: folds a lane over 512 bits.
const uint64_t Fold512[2] = {0x154442BD4ull, 0x1C6E41596ull};
// x^(128+32) and x^(128-32) mod P: folds a lane over 128 bits.
const uint64_t Fold128[2] = {0x1751997D0ull, 0x0CCAA009Eull};
// x^64 mod P: folds 64 bits into 32.
const uint64_t Fold64 = 0x163CD6124ull;
// The reflected polynomial P and floor(x^64 / P), for the Barrett reduction.
const uint64_t Barrett[2] = {0x1DB710641ull, 0x1F7011641ull};

} // namespace

#if defined(__i386__)
// The stack of a Windows thread is only 4-byte aligned; 128-bit spills need 16.
#define SP_SIMD_ENTRY __attribute__((target("pclmul,sse4.1"), force_align_arg_pointer))
#else
#define SP_SIMD_ENTRY __attribute__((target("pclmul,sse4.1")))
#endif

#define SP_FOLD(x, k, next)                                                                        \
    _mm_xor_si128(                                                                                 \
        _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next)

SP_SIMD_ENTRY uint32_t Crc32UpdateClmul(const uint8_t* data, int32_t count, uint32_t crc) {
    if (count < 64) return Crc32UpdateSlicing(data, count, crc);
    const __m128i* p = (const __m128i*)data;
    __m128i x1 = _mm_xor_si128(_mm_loadu_si128(p), _mm_cvtsi32_si128((int)crc));
    __m128i x2 = _mm_loadu_si128(p + 1);
    __m128i x3 = _mm_loadu_si128(p + 2);
    __m128i x4 = _mm_loadu_si128(p + 3);
    p += 4;
    int32_t left = count - 64;

    __m128i k = _mm_set_epi64x((long long)Fold512[1], (long long)Fold512[0]);
    for (; left >= 64; left -= 64, p += 4) {
        x1 = SP_FOLD(x1, k, _mm_loadu_si128(p));
        x2 = SP_FOLD(x2, k, _mm_loadu_si128(p + 1));
        x3 = SP_FOLD(x3, k, _mm_loadu_si128(p + 2));
        x4 = SP_FOLD(x4, k, _mm_loadu_si128(p + 3));
    }

    k = _mm_set_epi64x((long long)Fold128[1], (long long)Fold128[0]);
    x1 = SP_FOLD(x1, k, x2);
    x1 = SP_FOLD(x1, k, x3);
    x1 = SP_FOLD(x1, k, x4);
    for (; left >= 16; left -= 16, p++) x1 = SP_FOLD(x1, k, _mm_loadu_si128(p));

    // 128 bits to 64, then to 32 by Barrett reduction.
    __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k, 0x10));
    __m128i k5 = _mm_set_epi64x(0, (long long)Fold64);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                       _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00));
    __m128i b = _mm_set_epi64x((long long)Barrett[1], (long long)Barrett[0]);
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), b, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), b, 0x00);
    x1 = _mm_xor_si128(x1, t);
    crc = (uint32_t)_mm_extract_epi32(x1, 1);
    return Crc32UpdateSlicing((const uint8_t*)p, left, crc);
}

#else

uint32_t Crc32UpdateClmul(const uint8_t* data, int32_t count, uint32_t crc) {
    return Crc32UpdateSlicing(data, count, crc);
}

#endif
