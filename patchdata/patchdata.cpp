/*
 * Reads and writes the patch block: a header of flags and counted texts, then stepCount steps,
 * each with fixed fields and a counted array of op records. ReadPatchData walks the block from
 * dataOffset through a BlockReader, and reports the first failure by offset, field name, step and
 * op. If any read fails, it frees every op array and sets stepCount to zero. The writer sends the
 * same layout through PutBody, once with no buffer to count bytes (PatchBodySize) and once to fill
 * out (WritePatchBody). When the header's scrambled flag is set, each text is XORed by position,
 * in the same way on read and on write.
 */
#include "patchdata/patchdata.h"

#include <stdlib.h>
#include <string.h>

#include "platform/allocate.h"

// Smallest op record: kind, offset and an empty data text (an OpWrite).
// Used to refuse an opCount that the remaining bytes cannot hold before any
// memory is sized from it.
static const int32_t MinOpRecordSize = 1 + 4 + 1;

// XORs byte i with the low 8 bits of i + 1: byte 0 with 1, byte 4 with 5. Applying it twice
// restores the bytes, so one routine both scrambles and unscrambles.
static void ScrambleBytes(uint8_t* bytes, int32_t count) {
    for (int32_t i = 0; i < count; i++) bytes[i] ^= (uint8_t)(i + 1);
}

void ScrambleText(PatchText* text) { ScrambleBytes((uint8_t*)text->bytes, text->length); }

// Longer input is cut to MaxTextLength. A zero is stored after the last byte, so bytes must have
// room for length + 1.
void SetText(PatchText* text, const void* bytes, size_t length) {
    if (length > MaxTextLength) length = MaxTextLength;
    memcpy(text->bytes, bytes, length);
    text->bytes[length] = 0;
    text->length = (uint8_t)length;
}

void SetTextZ(PatchText* text, const char* zeroTerminated) {
    SetText(text, zeroTerminated, strlen(zeroTerminated));
}

// Scans backwards from the last place a whole marker fits and returns the last match. It returns
// -1 when there is no match, which includes size < MarkerLength, since the loop then never runs.
// The first byte is tested before the memcmp, which skips most positions cheaply.
int32_t FindMarker(const uint8_t* bytes, int32_t size, const uint8_t* marker) {
    for (int32_t p = size - MarkerLength; p >= 0; p--) {
        if (bytes[p] == marker[0] && memcmp(bytes + p, marker, MarkerLength) == 0) return p;
    }
    return -1;
}

// A cursor over the block with a sticky failure: once a field does not fit,
// every later read yields zeros and the first failure is what is reported.
namespace {

// step and op are the indices being read when a failure is recorded; -1 means outside any step or
// op.
struct BlockReader {
    const uint8_t* bytes;
    int32_t size;
    int32_t pos;
    bool scrambled;
    bool failed;
    PatchReadResult result;
    int step;
    int op;
};

void FailAt(BlockReader* r, int32_t offset, const char* expected) {
    if (r->failed) return;
    r->failed = true;
    r->result.status = PatchReadDamaged;
    r->result.offset = offset;
    r->result.expected = expected;
    r->result.step = r->step;
    r->result.op = r->op;
}

// Only checks; the caller advances pos. Comparing against size - pos, rather than pos + count,
// cannot overflow because pos never passes size.
bool Take(BlockReader* r, int32_t count, const char* field) {
    if (r->failed) return false;
    if (count > r->size - r->pos) {
        FailAt(r, r->pos, field);
        return false;
    }
    return true;
}

uint8_t ReadU8(BlockReader* r, const char* field) {
    if (!Take(r, 1, field)) return 0;
    return r->bytes[r->pos++];
}

uint32_t ReadU32(BlockReader* r, const char* field) {
    if (!Take(r, 4, field)) return 0;
    const uint8_t* p = r->bytes + r->pos;
    r->pos += 4;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// One counted text at the cursor, unscrambled when the header says so.
void ReadCountedText(BlockReader* r, PatchText* text, const char* field) {
    text->length = 0;
    text->bytes[0] = 0;
    int32_t start = r->pos;
    uint8_t length = ReadU8(r, field);
    // A missing length byte has already failed at pos, which equals start, so it needs no fix-up
    // here.
    if (r->failed) return;
    if (!Take(r, length, field)) {
        r->result.offset = start; // the text is cut short: point at its length byte
        return;
    }
    SetText(text, r->bytes + r->pos, length);
    r->pos += length;
    // Unscrambling runs on the stored copy, which is after any clamp to MaxTextLength.
    if (r->scrambled) ScrambleText(text);
}

void ReadHeader(BlockReader* r, PatchHeader* h) {
    // The order of these fields must match PutBody's exactly.
    h->reservedByte = ReadU8(r, "reservedByte");
    h->scrambled = ReadU8(r, "scrambled");
    r->scrambled = h->scrambled != 0;
    ReadCountedText(r, &h->windowTitle, "windowTitle text");
    ReadCountedText(r, &h->headline, "headline text");
    ReadCountedText(r, &h->notes, "notes text");
    ReadCountedText(r, &h->aboutText, "aboutText text");
    ReadCountedText(r, &h->link1Caption, "link1Caption text");
    ReadCountedText(r, &h->link1Target, "link1Target text");
    ReadCountedText(r, &h->link2Caption, "link2Caption text");
    ReadCountedText(r, &h->link2Target, "link2Target text");
    int32_t at = r->pos;
    h->stepCount = ReadU8(r, "stepCount");
    // The failure points back at the stepCount byte, not past it.
    if (!r->failed && (h->stepCount < 1 || h->stepCount > MaxSteps))
        FailAt(r, at, "stepCount from 1 to 16");
}

void ReadOp(BlockReader* r, PatchOp* op) {
    op->kind = ReadU8(r, "op kind");
    op->offset = (int32_t)ReadU32(r, "op offset");
    ReadCountedText(r, &op->data, "op data");
    op->pattern.length = 0;
    op->pattern.bytes[0] = 0;
    // The pattern is cleared first, so an OpWrite leaves it empty, and the writer skips it for
    // that kind as well.
    if (op->kind != OpWrite) ReadCountedText(r, &op->pattern, "op pattern");
}

bool ReadStep(BlockReader* r, PatchStep* s) {
    ReadCountedText(r, &s->targetName, "targetName text");
    s->expectedSize = ReadU32(r, "expectedSize");
    ReadCountedText(r, &s->sizeText, "sizeText text");
    ReadCountedText(r, &s->dateText, "dateText text");
    ReadCountedText(r, &s->filter, "filter text");
    s->expectedCrc = ReadU32(r, "expectedCrc");
    s->checkSize = ReadU8(r, "checkSize");
    s->checkCrc = ReadU8(r, "checkCrc");
    s->showDate = ReadU8(r, "showDate");
    s->reservedFlag = ReadU8(r, "reservedFlag");
    ReadCountedText(r, &s->reservedText, "reservedText text");
    int32_t at = r->pos;
    int32_t count = (int32_t)ReadU32(r, "opCount");
    if (r->failed) return false;
    // Refuse a count the remaining bytes cannot hold before sizing memory.
    if (count < 0 || count > (r->size - r->pos) / MinOpRecordSize) {
        FailAt(r, at,
               count < 0 ? "opCount of 0 or more"
                         : "opCount no larger than the op records present");
        return false;
    }
    if (count == 0) return true;
    s->ops = (PatchOp*)CoreAllocateZeroed((size_t)count, sizeof(PatchOp));
    if (!s->ops) {
        // The fields are set here rather than through FailAt, which would report PatchReadDamaged.
        // The result's op stays at -1.
        r->failed = true;
        r->result.status = PatchReadNoMemory;
        r->result.offset = at;
        r->result.expected = "memory for the op records";
        r->result.step = r->step;
        return false;
    }
    // opCount is set only once the array exists. If a later op fails, the array stays attached so
    // ReleaseOperations can free it.
    s->opCount = count;
    for (int32_t j = 0; j < count && !r->failed; j++) {
        r->op = j;
        ReadOp(r, &s->ops[j]);
    }
    r->op = -1;
    return !r->failed;
}

} // namespace

void ReleaseOperations(PatchData* patch) {
    // Walks all MaxSteps slots, not stepCount. Slots that were never read still hold the null
    // pointer left by the memset in ReadPatchData.
    for (int i = 0; i < MaxSteps; i++) {
        CoreRelease(patch->steps[i].ops);
        patch->steps[i].ops = 0;
        patch->steps[i].opCount = 0;
    }
}

PatchReadResult ReadPatchData(const uint8_t* bytes, int32_t size, int32_t dataOffset,
                              PatchData* patch) {
    memset(patch, 0, sizeof *patch);
    BlockReader r;
    memset(&r, 0, sizeof r);
    r.bytes = bytes;
    r.size = size;
    // An offset outside 0..size puts the cursor at the end. For example, with dataOffset -1, the
    // first ReadU8 fails and reports offset size.
    r.pos = dataOffset < 0 || dataOffset > size ? size : dataOffset;
    r.step = -1;
    r.op = -1;
    r.result.status = PatchReadOk;
    r.result.offset = dataOffset;
    r.result.expected = "";
    r.result.step = -1;
    r.result.op = -1;
    ReadHeader(&r, &patch->header);
    for (int i = 0; i < patch->header.stepCount && !r.failed; i++) {
        r.step = i;
        ReadStep(&r, &patch->steps[i]);
    }
    if (r.failed) {
        ReleaseOperations(patch);
        patch->header.stepCount = 0;
    } else {
        // On success, offset is the first byte after the block.
        r.result.offset = r.pos;
    }
    return r.result;
}

// --- writer -----------------------------------------------------------------

namespace {

struct BlockWriter {
    uint8_t* out; // null: only count
    size_t used;
    bool scrambled;
};

void PutU8(BlockWriter* w, uint8_t value) {
    if (w->out) w->out[w->used] = value;
    w->used++;
}

void PutU32(BlockWriter* w, uint32_t value) {
    for (int i = 0; i < 4; i++) PutU8(w, (uint8_t)(value >> (8 * i)));
}

// The length byte is written unscrambled. Scrambling works on the output copy and leaves the
// PatchText untouched.
void PutText(BlockWriter* w, const PatchText* text) {
    PutU8(w, text->length);
    if (w->out) {
        memcpy(w->out + w->used, text->bytes, text->length);
        if (w->scrambled) ScrambleBytes(w->out + w->used, text->length);
    }
    w->used += text->length;
}

void PutBody(BlockWriter* w, const PatchData* patch) {
    const PatchHeader* h = &patch->header;
    w->scrambled = h->scrambled != 0;
    PutU8(w, h->reservedByte);
    PutU8(w, h->scrambled);
    const PatchText* texts[] = {&h->windowTitle,  &h->headline,     &h->notes,
                                &h->aboutText,    &h->link1Caption, &h->link1Target,
                                &h->link2Caption, &h->link2Target};
    for (const PatchText* t : texts) PutText(w, t);
    PutU8(w, h->stepCount);
    // Steps past MaxSteps are never written, even though the stepCount byte is written as it
    // stands.
    for (int i = 0; i < h->stepCount && i < MaxSteps; i++) {
        const PatchStep* s = &patch->steps[i];
        PutText(w, &s->targetName);
        PutU32(w, s->expectedSize);
        PutText(w, &s->sizeText);
        PutText(w, &s->dateText);
        PutText(w, &s->filter);
        PutU32(w, s->expectedCrc);
        PutU8(w, s->checkSize);
        PutU8(w, s->checkCrc);
        PutU8(w, s->showDate);
        PutU8(w, s->reservedFlag);
        PutText(w, &s->reservedText);
        // A step with no op array writes a count of 0, whatever its opCount holds.
        int32_t count = s->ops ? s->opCount : 0;
        PutU32(w, (uint32_t)count);
        for (int32_t j = 0; j < count; j++) {
            const PatchOp* op = &s->ops[j];
            PutU8(w, op->kind);
            PutU32(w, (uint32_t)op->offset);
            PutText(w, &op->data);
            if (op->kind != OpWrite) PutText(w, &op->pattern);
        }
    }
}

} // namespace

// Runs the same PutBody as WritePatchBody with no buffer, so it returns exactly the number of
// bytes WritePatchBody writes.
size_t PatchBodySize(const PatchData* patch) {
    BlockWriter w = {0, 0, false};
    PutBody(&w, patch);
    return w.used;
}

// out receives PatchBodySize(patch) bytes; no bound is checked here.
size_t WritePatchBody(const PatchData* patch, uint8_t* out) {
    BlockWriter w = {out, 0, false};
    PutBody(&w, patch);
    return w.used;
}
