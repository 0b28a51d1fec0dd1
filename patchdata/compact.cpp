#include "patchdata/compact.h"

#include <stdlib.h>
#include <string.h>

#include "patchdata/inflate.h"
#include "platform/allocate.h"

namespace {

// The largest length a target can have: files stay below 2 GiB.
const uint32_t MaxTargetLength = 0x7FFFFFFFu;

uint32_t LoadLe32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// Exactly count bytes from the decoder, or false.
bool ReadExactly(Inflater* inflater, uint8_t* out, uint32_t count) {
    return InflateRead(inflater, out, count) == count;
}

// The stream's decoded length (the reader has made sure that the three
// parts together count in 32 bits).
uint32_t DecodedLength(const CompactSection* c) {
    return c->commandsLength + c->addsLength + c->literalsLength;
}

// Starts inflater on the section's stream, or on its kept bytes, offset
// decoded bytes in.
bool StartAt(Inflater* inflater, const CompactSection* c, uint32_t offset) {
    uint32_t length = DecodedLength(c);
    InflateStart(inflater, c->stream, c->streamLength, length);
    if (c->decoded) InflateTakeDecoded(inflater, c->decoded, length);
    return ReadExactly(inflater, 0, offset);
}

// Whether a decoder that has given every byte ended exactly where the
// section does.
bool EndedThere(const Inflater* inflater, const CompactSection* c) {
    return inflater->status == InflateEnd && InflateUsed(inflater) == c->streamLength;
}

// Whether the stream has ended, exactly where the section does.
bool EndsThere(Inflater* inflater, const CompactSection* c) {
    uint8_t byte;
    return InflateRead(inflater, &byte, 1) == 0 && EndedThere(inflater, c);
}

// A DEFLATE stream decodes to at most 1032 bytes for each of its own (a
// match of 258 bytes takes at least two bits): room is made only for a
// length the stream could reach, so that a damaged header asks for none.
const uint32_t MostExpansion = 1032;

// The whole stream decoded into the caller's room, which the section then
// keeps; false when the stream does not decode to exactly its parts. No
// room (none given, or none made) is no failure: the stream is then decoded
// as it goes.
bool KeepDecoded(Inflater* inflater, CompactSection* c, const CompactRoom* room) {
    uint32_t length = DecodedLength(c);
    uint8_t* kept = 0;
    if (room && length / MostExpansion <= c->streamLength) kept = room->make(room->context, length);
    if (!kept) return true;
    InflateStart(inflater, c->stream, c->streamLength, length);
    if (InflateAll(inflater, kept) != length || !EndedThere(inflater, c)) return false;
    c->decoded = kept;
    return true;
}

void ParseCommand(const uint8_t* bytes, CompactCommand* command) {
    command->kind = bytes[0];
    command->a = LoadLe32(bytes + 1);
    command->b = LoadLe32(bytes + 5);
    command->c = LoadLe32(bytes + 9);
}

// Whether [at, at + length) lies within limit, which is below 2^31: a move's
// source before the file's start wraps to 2^31 or more, past any limit.
bool Within(uint32_t at, uint32_t length, uint32_t limit) {
    return at <= limit && length <= limit - at;
}

// Checks one command against its step's reserved length and counts what it
// takes from the add and literal parts.
// Each part's bytes are counted against the part's length, so that what
// the commands take from it can neither overflow nor run past it.
bool CheckCommand(const CompactCommand* c, CompactStep* step, const CompactSection* compact,
                  uint32_t* adds, uint32_t* literals) {
    uint32_t limit = step->reserveLength;
    if (c->kind == CompactMove) {
        if (!Within(c->b, c->c, limit) || !Within(c->b + c->a, c->c, limit)) return false;
        step->work += c->c;
        return true;
    }
    bool add = c->kind == CompactAdd;
    uint32_t* used = add ? adds : literals;
    uint32_t part = add ? compact->addsLength : compact->literalsLength;
    if ((!add && c->kind != CompactLiteral) || c->c != 0 || !Within(c->a, c->b, limit) ||
        c->b > part - *used)
        return false;
    *used += c->b;
    step->work += c->b;
    return true;
}

// The commands part: each step's header and commands, checked, with where
// each step's shares of the add and literal parts begin.
bool ReadPrograms(Inflater* inflater, uint8_t stepCount, CompactSection* compact) {
    uint32_t decoded = 0, adds = 0, literals = 0;
    int previous = -1;
    while (decoded < compact->commandsLength) {
        uint8_t header[CompactProgramHeaderLength];
        if (compact->commandsLength - decoded < CompactProgramHeaderLength ||
            !ReadExactly(inflater, header, CompactProgramHeaderLength))
            return false;
        decoded += CompactProgramHeaderLength;
        int stepIndex = header[0];
        // Each step once, in step order: a later step may not come first.
        if (stepIndex >= stepCount || stepIndex <= previous || header[1] != 0) return false;
        previous = stepIndex;
        CompactStep* step = &compact->steps[stepIndex];
        step->present = 1;
        step->reserveLength = LoadLe32(header + 2);
        step->finalLength = LoadLe32(header + 6);
        step->commandCount = LoadLe32(header + 10);
        step->commandStart = decoded;
        step->addStart = adds;
        step->literalStart = literals;
        if (step->reserveLength > MaxTargetLength || step->finalLength > step->reserveLength ||
            step->commandCount > (compact->commandsLength - decoded) / CompactCommandLength)
            return false;
        for (uint32_t i = 0; i < step->commandCount; i++) {
            uint8_t bytes[CompactCommandLength];
            CompactCommand command;
            if (!ReadExactly(inflater, bytes, CompactCommandLength)) return false;
            ParseCommand(bytes, &command);
            if (!CheckCommand(&command, step, compact, &adds, &literals)) return false;
        }
        decoded += step->commandCount * CompactCommandLength;
    }
    return adds == compact->addsLength && literals == compact->literalsLength;
}

} // namespace

CompactReadStatus ReadCompactSection(const uint8_t* section, uint32_t length, uint8_t stepCount,
                                     CompactSection* compact, const CompactRoom* room) {
    memset(compact, 0, sizeof *compact);
    if (length < CompactHeaderLength || LoadLe32(section + 12) != length - CompactHeaderLength)
        return CompactReadDamaged;
    compact->commandsLength = LoadLe32(section);
    compact->addsLength = LoadLe32(section + 4);
    compact->literalsLength = LoadLe32(section + 8);
    compact->streamLength = length - CompactHeaderLength;
    // The parts count in 32 bits together: a section of 4 GiB decoded
    // would not fit beside a target below 2 GiB anyway.
    uint32_t literalsAt = compact->commandsLength + compact->addsLength;
    if (literalsAt < compact->addsLength || literalsAt + compact->literalsLength < literalsAt)
        return CompactReadDamaged;
    compact->stream = section + CompactHeaderLength;
    Inflater* inflater = (Inflater*)CoreAllocate(sizeof(Inflater));
    if (!inflater) {
        compact->stream = 0;
        return CompactReadNoMemory;
    }
    // The programs are read from the kept bytes where there are some; the
    // stream's end is then checked already.
    bool ok = KeepDecoded(inflater, compact, room) && StartAt(inflater, compact, 0) &&
              ReadPrograms(inflater, stepCount, compact) &&
              (compact->decoded ||
               (ReadExactly(inflater, 0, compact->addsLength + compact->literalsLength) &&
                EndsThere(inflater, compact)));
    CoreRelease(inflater);
    if (ok) return CompactReadOk;
    memset(compact, 0, sizeof *compact);
    return CompactReadDamaged;
}

bool CompactReaderStart(CompactReader* reader, const CompactSection* compact, int step) {
    const CompactStep* s = &compact->steps[step];
    uint32_t adds = compact->commandsLength, literals = adds + compact->addsLength;
    reader->literalsAt = literals + s->literalStart;
    reader->literalsStarted = false;
    return StartAt(&reader->parts[CompactCommandPart], compact, s->commandStart) &&
           StartAt(&reader->parts[CompactAddPart], compact, adds + s->addStart);
}

bool CompactNextCommand(CompactReader* reader, CompactCommand* command) {
    uint8_t bytes[CompactCommandLength];
    if (!CompactNextBytes(reader, CompactCommandPart, bytes, CompactCommandLength)) return false;
    ParseCommand(bytes, command);
    return true;
}

// The literal part follows the add part in the stream: its decoder starts,
// when the first literal is wanted, as a copy of the adds decoder as far as
// that has come, rather than decoding all the adds again from the start. A
// program whose literals follow its adds decodes each byte once.
bool CompactNextBytes(CompactReader* reader, CompactPart part, uint8_t* out, uint32_t count) {
    Inflater* inflater = &reader->parts[part];
    if (part == CompactLiteralPart && !reader->literalsStarted) {
        *inflater = reader->parts[CompactAddPart];
        reader->literalsStarted = true;
        if (!ReadExactly(inflater, 0, reader->literalsAt - inflater->total)) return false;
    }
    return ReadExactly(inflater, out, count);
}
