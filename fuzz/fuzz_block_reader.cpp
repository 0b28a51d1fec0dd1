// Feeds arbitrary bytes to the block reader as a whole patcher file: the
// last marker is looked for and the body after it parsed. Whatever the
// bytes, the reader must stay inside them, fill at most 16 steps, leak
// nothing, and a block it accepts must write back to the bytes it read.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "patchdata/patchdata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    int32_t n = (int32_t)size;
    static PatchData patch;
    int32_t at = FindMarker(data, n, PatchMarkerBytes);
    // Without a marker, read the bytes as a body all the same.
    int32_t body = at < 0 ? 0 : at + MarkerLength;
    PatchReadResult result = ReadPatchData(data, n, body, &patch);
    if (result.status == PatchReadOk) {
        if (patch.header.stepCount < 1 || patch.header.stepCount > MaxSteps) abort();
        size_t length = PatchBodySize(&patch);
        if (length > (size_t)(n - body)) abort();
        // Where the reader says the records end is where the writer's end:
        // what follows them (a compact section) is found from there.
        if (result.offset != body + (int32_t)length) abort();
        uint8_t* out = (uint8_t*)malloc(length ? length : 1);
        WritePatchBody(&patch, out);
        if (memcmp(out, data + body, length) != 0) abort();
        free(out);
    } else if (result.status == PatchReadDamaged) {
        if (result.offset < body || result.offset > n) abort();
        for (int i = 0; i < MaxSteps; i++)
            if (patch.steps[i].ops) abort();
    }
    ReleaseOperations(&patch);
    return 0;
}
