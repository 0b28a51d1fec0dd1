// Applying a compact program in place (program.h): each command in chunks,
// read, combined with the stream's bytes and written; short reads and writes
// go through blocks of the target held in memory (Block), long ones straight
// to the file.
#include "engine/program.h"

#include <stdlib.h>
#include <string.h>

#include "platform/allocate.h"

namespace {

// A block of the target held in memory: its bytes at at as the commands
// so far left them, of which [dirtyFrom, dirtyTo) are still to be written to
// the file. Held blocks are what the target holds where they lie: every
// read and write goes through them there.
struct Block {
    uint32_t at, dirtyFrom, dirtyTo;
    uint32_t used; // the clock at its last use: the least recent goes first
    bool held;
};

struct Program {
    const FileLayer* files;
    PlatformFile file;
    const RunShell* shell;
    CompactReader* reader;
    uint8_t* buffer; // ProgramBufferSize bytes: the file's bytes, then the decoded adds
    // Blocks of the target that small commands work in (see Block).
    uint8_t* blocks; // ProgramBlocks blocks of ProgramBlock bytes
    Block block[ProgramBlocks];
    uint32_t clock; // counts the blocks' uses
    uint64_t work, done;
    int64_t written;
    bool failed;
    uint32_t error;
};

bool Fail(Program* p, uint32_t error) {
    if (!p->failed) p->error = error;
    p->failed = true;
    return false;
}

bool Called(Program* p, bool ok) { return ok || Fail(p, p->files->lastError(p->files->context)); }

// The section's reader took the stream whole, so it cannot fail here; were
// it to, the bytes are not what was written.
bool Decoded(Program* p, bool ok) { return ok || Fail(p, FileErrorMismatch); }

// Straight from the file: bytes past its end read as the zeros of room.
bool ReadFromFile(Program* p, uint32_t at, uint8_t* out, uint32_t count) {
    const FileLayer* f = p->files;
    if (!Called(p, f->seek(f->context, p->file, (int32_t)at))) return false;
    uint32_t done = 0;
    int32_t got = 1;
    while (done < count && got > 0) {
        if (!Called(p, f->read(f->context, p->file, out + done, (int32_t)(count - done), &got)))
            return false;
        done += (uint32_t)got;
    }
    memset(out + done, 0, count - done);
    return true;
}

bool WriteToFile(Program* p, uint32_t at, const uint8_t* bytes, uint32_t count) {
    const FileLayer* f = p->files;
    return Called(p, f->seek(f->context, p->file, (int32_t)at) &&
                         f->write(f->context, p->file, bytes, (int32_t)count));
}

uint8_t* BytesOf(Program* p, int i) { return p->blocks + (size_t)i * ProgramBlock; }

// Block i's changes written to the file.
bool WriteBack(Program* p, int i) {
    Block* b = &p->block[i];
    uint32_t from = b->dirtyFrom, to = b->dirtyTo;
    b->dirtyFrom = b->dirtyTo = 0;
    return from == to || WriteToFile(p, b->at + from, BytesOf(p, i) + from, to - from);
}

bool WriteBackAll(Program* p) {
    for (int i = 0; i < ProgramBlocks; i++)
        if (!WriteBack(p, i)) return false;
    return true;
}

// The held block that holds position at, taken from the file (in place of
// the least recently used one) when none does; -1 when a call failed.
int BlockAt(Program* p, uint32_t at) {
    uint32_t start = at & ~(uint32_t)(ProgramBlock - 1);
    int victim = 0;
    for (int i = 0; i < ProgramBlocks; i++) {
        Block* b = &p->block[i];
        if (b->held && b->at == start) {
            b->used = ++p->clock;
            return i;
        }
        if (!b->held || (p->block[victim].held && b->used < p->block[victim].used)) victim = i;
    }
    Block* b = &p->block[victim];
    if (!WriteBack(p, victim)) return -1;
    b->held = false;
    if (!ReadFromFile(p, start, BytesOf(p, victim), ProgramBlock)) return -1;
    b->at = start;
    b->held = true;
    b->used = ++p->clock;
    return victim;
}

// The part [*from, *to) of held block i that overlaps [at, at + count);
// false when it is not held or does not overlap.
bool Overlap(const Program* p, int i, uint32_t at, uint32_t count, uint32_t* from, uint32_t* to) {
    const Block* b = &p->block[i];
    uint32_t blockEnd = b->at + (uint32_t)ProgramBlock;
    if (!b->held || b->at >= at + count || blockEnd <= at) return false;
    *from = b->at > at ? b->at : at;
    *to = blockEnd < at + count ? blockEnd : at + count;
    return true;
}

// A long read straight from the file: the held blocks hold the target's
// bytes where they lie.
void TakeHeldBytes(Program* p, uint32_t at, uint8_t* out, uint32_t count) {
    uint32_t from, to;
    for (int i = 0; i < ProgramBlocks; i++)
        if (Overlap(p, i, at, count, &from, &to))
            memcpy(out + (from - at), BytesOf(p, i) + (from - p->block[i].at), to - from);
}

// A long write straight to the file: the held blocks it covers take its
// bytes, so that they and the file agree.
void GiveHeldBytes(Program* p, uint32_t at, const uint8_t* bytes, uint32_t count) {
    uint32_t from, to;
    for (int i = 0; i < ProgramBlocks; i++)
        if (Overlap(p, i, at, count, &from, &to))
            memcpy(BytesOf(p, i) + (from - p->block[i].at), bytes + (from - at), to - from);
}

// The piece of [at, end) that lies in one block.
uint32_t PieceEnd(uint32_t at, uint32_t end) {
    uint32_t blockEnd = (at & ~(uint32_t)(ProgramBlock - 1)) + (uint32_t)ProgramBlock;
    return end < blockEnd ? end : blockEnd;
}

// The target's bytes [at, at + count) as the commands so far left them: a
// read as long as a block goes to the file, a shorter one through blocks.
bool ReadTarget(Program* p, uint32_t at, uint8_t* out, uint32_t count) {
    if (count >= (uint32_t)ProgramBlock) {
        if (!ReadFromFile(p, at, out, count)) return false;
        TakeHeldBytes(p, at, out, count);
        return true;
    }
    for (uint32_t end = at + count; at < end;) {
        uint32_t to = PieceEnd(at, end);
        int i = BlockAt(p, at);
        if (i < 0) return false;
        memcpy(out, BytesOf(p, i) + (at - p->block[i].at), to - at);
        out += to - at;
        at = to;
    }
    return true;
}

// Writes the target's bytes [at, at + count), as ReadTarget reads them.
bool WriteTarget(Program* p, uint32_t at, const uint8_t* bytes, uint32_t count) {
    if (count >= (uint32_t)ProgramBlock) {
        if (!WriteToFile(p, at, bytes, count)) return false;
        GiveHeldBytes(p, at, bytes, count);
        return true;
    }
    for (uint32_t end = at + count; at < end;) {
        uint32_t to = PieceEnd(at, end);
        int i = BlockAt(p, at);
        if (i < 0) return false;
        Block* b = &p->block[i];
        uint32_t offset = at - b->at, n = to - at;
        memcpy(BytesOf(p, i) + offset, bytes, n);
        if (b->dirtyFrom == b->dirtyTo) b->dirtyFrom = b->dirtyTo = offset;
        if (offset < b->dirtyFrom) b->dirtyFrom = offset;
        if (offset + n > b->dirtyTo) b->dirtyTo = offset + n;
        bytes += n;
        at = to;
    }
    return true;
}

// count bytes of command c, offset bytes into it: read (a move's source,
// an add's target), combined with the stream's bytes, written.
bool Chunk(Program* p, const CompactCommand* c, uint32_t offset, int32_t count) {
    uint8_t* bytes = p->buffer;
    uint8_t* adds = p->buffer + ProgramChunk;
    // The section's reader has checked every range against the room, which
    // lies below 2 GiB: no sum here wraps.
    uint32_t to = (c->kind == CompactMove ? c->b : c->a) + offset;
    if (c->kind == CompactLiteral) {
        if (!Decoded(p, CompactNextBytes(p->reader, CompactLiteralPart, bytes, (uint32_t)count)))
            return false;
    } else {
        uint32_t from = c->kind == CompactMove ? to + c->a : to;
        if (!ReadTarget(p, from, bytes, (uint32_t)count)) return false;
        if (c->kind == CompactAdd) {
            if (!Decoded(p, CompactNextBytes(p->reader, CompactAddPart, adds, (uint32_t)count)))
                return false;
            for (int32_t i = 0; i < count; i++) bytes[i] = (uint8_t)(bytes[i] + adds[i]);
        }
    }
    if (!WriteTarget(p, to, bytes, (uint32_t)count)) return false;
    p->written += count;
    p->done += (uint64_t)count;
    ShellProgress(p->shell, ProgressPercent((int64_t)p->done, (int64_t)p->work));
    return true;
}

// A command in chunks. A move whose source lies before its destination
// goes from the back, so that no chunk reads bytes an earlier chunk of the
// same move has written: memmove's rule.
bool RunCommand(Program* p, const CompactCommand* c) {
    // The section's reader took only the three kinds: any other is a literal
    // run here, which it never is.
    uint32_t length = c->kind == CompactMove ? c->c : c->b;
    bool backward = c->kind == CompactMove && (int32_t)c->a < 0;
    for (uint32_t done = 0; done < length;) {
        int32_t n =
            length - done < (uint32_t)ProgramChunk ? (int32_t)(length - done) : ProgramChunk;
        if (!Chunk(p, c, backward ? length - done - (uint32_t)n : done, n)) return false;
        done += (uint32_t)n;
    }
    return true;
}

bool RunCommands(Program* p, const CompactStep* s) {
    for (uint32_t i = 0; i < s->commandCount; i++) {
        CompactCommand c;
        if (!Decoded(p, CompactNextCommand(p->reader, &c)) || !RunCommand(p, &c)) return false;
    }
    // The final length: cut, or grown with zeros where no room was reserved.
    const FileLayer* f = p->files;
    return WriteBackAll(p) && Called(p, f->seek(f->context, p->file, (int32_t)s->finalLength) &&
                                            f->setEnd(f->context, p->file));
}

// A file layer over bytes in memory: one file, the bytes themselves.
struct Memory {
    uint8_t* bytes;
    uint32_t length, capacity, position;
};

Memory* Of(void* context) { return (Memory*)context; }

bool MemorySize(void* c, PlatformFile, int32_t* size) {
    *size = (int32_t)Of(c)->length;
    return true;
}

bool MemorySeek(void* c, PlatformFile, int32_t position) {
    Of(c)->position = (uint32_t)position;
    return (uint32_t)position <= Of(c)->capacity;
}

bool MemoryRead(void* c, PlatformFile, void* out, int32_t count, int32_t* got) {
    Memory* m = Of(c);
    uint32_t left = m->position < m->length ? m->length - m->position : 0;
    *got = (uint32_t)count < left ? count : (int32_t)left;
    memcpy(out, m->bytes + m->position, (size_t)*got);
    m->position += (uint32_t)*got;
    return true;
}

bool MemoryWrite(void* c, PlatformFile, const void* in, int32_t count) {
    Memory* m = Of(c);
    if ((uint32_t)count > m->capacity - m->position) return false;
    // A write past the end leaves zeros in the gap, as a file's does.
    if (m->position > m->length) memset(m->bytes + m->length, 0, m->position - m->length);
    memcpy(m->bytes + m->position, in, (size_t)count);
    m->position += (uint32_t)count;
    if (m->position > m->length) m->length = m->position;
    return true;
}

bool MemorySetEnd(void* c, PlatformFile) {
    Memory* m = Of(c);
    if (m->position > m->length) memset(m->bytes + m->length, 0, m->position - m->length);
    m->length = m->position;
    return true;
}

uint32_t MemoryError(void*) { return FileErrorTooLarge; }

} // namespace

bool ApplyProgramToBytes(const CompactSection* compact, int step, uint8_t* bytes, uint32_t length,
                         uint32_t capacity, uint32_t* resultLength) {
    if (!HasProgram(compact, step) || capacity < compact->steps[step].reserveLength) return false;
    Memory memory = {bytes, length, capacity, 0};
    FileLayer layer;
    memset(&layer, 0, sizeof layer);
    layer.context = &memory;
    layer.size = MemorySize;
    layer.seek = MemorySeek;
    layer.read = MemoryRead;
    layer.write = MemoryWrite;
    layer.setEnd = MemorySetEnd;
    layer.lastError = MemoryError;
    PlatformFile file;
    memset(&file, 0, sizeof file);
    OpsOutcome outcome;
    ApplyProgramTo(compact, step, &layer, file, length, nullptr, &outcome);
    *resultLength = memory.length;
    return !outcome.failed;
}

bool HasProgram(const CompactSection* compact, int step) {
    return compact && compact->stream && (uint32_t)step < MaxSteps && compact->steps[step].present;
}

void ApplyProgramTo(const CompactSection* compact, int step, const FileLayer* files,
                    PlatformFile file, int64_t length, const RunShell* shell, OpsOutcome* outcome) {
    const CompactStep* s = &compact->steps[step];
    Program p;
    memset(&p, 0, sizeof p);
    p.files = files;
    p.file = file;
    p.shell = shell;
    p.work = s->work;
    // One allocation: the file's bytes and the adds, the target's blocks,
    // then the decoders.
    size_t blocks = (size_t)ProgramBlocks * ProgramBlock;
    p.buffer = (uint8_t*)CoreAllocate(ProgramBufferSize + blocks + sizeof(CompactReader));
    p.blocks = p.buffer + ProgramBufferSize;
    p.reader = (CompactReader*)(p.blocks + blocks);
    if (!p.buffer)
        Fail(&p, FileErrorNoMemory);
    else if (Decoded(&p, CompactReaderStart(p.reader, compact, step)))
        RunCommands(&p, s);
    ResetProgress(shell);
    CoreRelease(p.buffer);
    outcome->written = p.written; // every field of the outcome is set here

    outcome->truncated = (int64_t)s->finalLength < length;
    outcome->failed = p.failed;
    outcome->error = p.error;
    outcome->length = p.failed ? length : (int64_t)s->finalLength;
}
