// The compact section read back and run on a copy: the model diff checks a
// program with before it ships, and the tests and the fuzzing check the
// ordering against.
#include <libdeflate.h>
#include <string.h>

#include "engine/program.h"
#include "patchdata/compact.h"
#include "tool/compact_writer.h"

namespace {

// A reader over one part of the decoded stream, with a sticky failure.
struct Cursor {
    // p and left track the unread rest of one part. Once ok is false it stays false: every later
    // Take gives null and every read gives 0, so a whole header can be read before ok is checked
    // once.
    const uint8_t* p;
    size_t left;
    bool ok = true;
    const uint8_t* Take(size_t n) {
        if (!ok || n > left) {
            ok = false;
            return nullptr;
        }
        const uint8_t* at = p;
        p += n;
        left -= n;
        return at;
    }
    // Four bytes, least significant first.
    uint32_t U32() {
        const uint8_t* b = Take(4);
        return b ? (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 |
                       (uint32_t)b[3] << 24
                 : 0;
    }
    uint8_t U8() {
        const uint8_t* b = Take(1);
        return b ? b[0] : 0;
    }
};

bool Fail(std::string* why, const std::string& text) {
    *why = text;
    return false;
}

// One program's commands from the commands part; its bytes from the add and
// literal parts, as far as its commands use them.
bool ReadProgram(Cursor* commands, Cursor* adds, Cursor* literals, StepProgram* s,
                 std::string* why) {
    // A program header is a step byte, a flags byte that must be zero, then the reserved length,
    // the final length and the command count.
    s->step = commands->U8();
    uint8_t flags = commands->U8();
    CompactProgram& p = s->program;
    p.reserveLength = commands->U32();
    p.finalLength = commands->U32();
    uint32_t count = commands->U32();
    // The count is checked against what the commands part still holds, so a damaged count cannot
    // drive the loop far past the data.
    if (!commands->ok || flags != 0 || count > commands->left / CompactCommandLength)
        return Fail(why, "a program's header is damaged");
    for (uint32_t k = 0; k < count; k++) {
        CompactCommand c;
        c.kind = commands->U8();
        c.a = commands->U32();
        c.b = commands->U32();
        c.c = commands->U32();
        // Each command is a kind byte and three words. Adds and literals take their b bytes from
        // their own part in order and must leave c at zero; a move reads no part.
        Cursor* bytes = c.kind == CompactAdd ? adds : c.kind == CompactLiteral ? literals : nullptr;
        if (c.kind != CompactMove && (!bytes || c.c != 0))
            return Fail(why, "command " + std::to_string(k + 1) + " is of no known kind");
        if (bytes) {
            const uint8_t* b = bytes->Take(c.b);
            if (!b) return Fail(why, "command " + std::to_string(k + 1) + " runs past its part");
            (c.kind == CompactAdd ? p.adds : p.literals).append((const char*)b, c.b);
        }
        p.commands.push_back(c);
    }
    return true;
}

// Whether [at, at + length) lies within limit, without overflow.
bool Within(int64_t at, uint64_t length, uint64_t limit) {
    // For example, with at 10, length 5 and limit 12, 5 exceeds 12 - 10, so the result is false.
    // Subtracting instead of adding keeps large values from wrapping.
    return at >= 0 && (uint64_t)at <= limit && length <= limit - (uint64_t)at;
}

} // namespace

bool ReadCompactSection(const std::string& section, std::vector<StepProgram>* programs,
                        std::string* why) {
    Cursor header = {(const uint8_t*)section.data(), section.size()};
    // The section opens with the lengths of the commands, add and literal parts, then the deflate
    // stream's length, which must be exactly what remains.
    uint32_t lengths[3] = {header.U32(), header.U32(), header.U32()};
    uint32_t streamLength = header.U32();
    if (!header.ok || streamLength != header.left)
        return Fail(why, "the section's header does not fit its length");
    uint64_t total = (uint64_t)lengths[0] + lengths[1] + lengths[2];
    // The three lengths are summed in 64 bits, so the sum cannot wrap before the 2 GiB cap is
    // checked.
    if (total > ((uint64_t)1 << 31)) return Fail(why, "the section's parts are too large");
    std::string parts((size_t)total, '\0');
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) return Fail(why, "out of memory for the decompressor");
    // With no actual-length argument, libdeflate succeeds only when the stream fills the buffer
    // exactly, so a stream decoding to fewer or more bytes than the three lengths is refused.
    libdeflate_result r =
        libdeflate_deflate_decompress(d, header.p, header.left, &parts[0], parts.size(), nullptr);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS)
        return Fail(why, "the stream does not decode to the parts' lengths");
    const uint8_t* p = (const uint8_t*)parts.data();
    // The decoded bytes hold the three parts back to back, commands first.
    Cursor commands = {p, lengths[0]}, adds = {p + lengths[0], lengths[1]},
           literals = {p + lengths[0] + lengths[1], lengths[2]};
    programs->clear();
    while (commands.left > 0) {
        StepProgram s;
        if (!ReadProgram(&commands, &adds, &literals, &s, why)) return false;
        // Step numbers must strictly rise, so no step can have two programs.
        if (!programs->empty() && s.step <= programs->back().step)
            return Fail(why, "the programs are not in rising step order");
        programs->push_back(s);
    }
    // Every add and literal byte must belong to some command.
    if (adds.left || literals.left) return Fail(why, "bytes are left over in the parts");
    return true;
}

bool RunCompactOnCopy(const CompactProgram& program, const std::string& original,
                      std::string* result, std::string* why) {
    size_t reserve = program.reserveLength;
    // The room must hold both the original, copied in at its start, and the result, which is cut
    // from it at the end.
    if (reserve < original.size() || program.finalLength > reserve)
        return Fail(why, "the reserved length is shorter than the file or the result");
    std::string& t = *result;
    t = original;
    t.resize(reserve, '\0');
    // written marks each byte of the room that an earlier command has written.
    std::vector<uint8_t> written(reserve, 0);
    size_t addAt = 0, literalAt = 0;
    for (size_t k = 0; k < program.commands.size(); k++) {
        const CompactCommand& c = program.commands[k];
        std::string where = "command " + std::to_string(k + 1);
        // A move's b is its destination, c its length and a a signed distance to its source; adds
        // and literals use a as destination and b as length. For example, a move with a =
        // 0xFFFFFFF0 and b = 100 reads from 84.
        int64_t to = c.kind == CompactMove ? c.b : c.a;
        uint32_t length = c.kind == CompactMove ? c.c : c.b;
        if (!Within(to, length, reserve)) return Fail(why, where + " writes past the room");
        if (c.kind == CompactMove) {
            int64_t from = to + (int64_t)(int32_t)c.a;
            if (!Within(from, length, reserve)) return Fail(why, where + " reads past the room");
            // This enforces the in-place order: no move may read a byte an earlier command wrote,
            // since that byte no longer holds the original.
            for (int64_t i = from; i < from + length; i++)
                if (written[i])
                    return Fail(why, where + " reads byte " + std::to_string(i) +
                                         ", which an earlier command wrote");
            // memmove, because the source and destination of a single move may overlap.
            if (length) memmove(&t[to], &t[from], length);
        } else if (c.kind == CompactAdd) {
            if (program.adds.size() - addAt < length) return Fail(why, where + ": no add bytes");
            for (uint32_t i = 0; i < length; i++)
                t[to + i] = (char)(uint8_t)((uint8_t)t[to + i] + (uint8_t)program.adds[addAt + i]);
            addAt += length;
        } else if (c.kind == CompactLiteral) {
            if (program.literals.size() - literalAt < length)
                return Fail(why, where + ": no literal bytes");
            if (length) memcpy(&t[to], program.literals.data() + literalAt, length);
            literalAt += length;
        } else {
            return Fail(why, where + " is of no known kind");
        }
        if (length) memset(&written[to], 1, length);
    }
    t.resize(program.finalLength);
    return true;
}

namespace {

// Where result first differs from modified, in words.
bool Differs(const std::string& result, const std::string& modified, const char* whose,
             std::string* why) {
    // at is the first index where the two differ, or the shorter length when one is a prefix of
    // the other. The function always returns false.
    size_t at = 0;
    while (at < result.size() && at < modified.size() && result[at] == modified[at]) at++;
    return Fail(why, std::string(whose) + " result differs from the new file at byte " +
                         std::to_string(at));
}

// The engine's own run of the step, as the patcher will make it: the
// section read by the patcher's reader and decoder, the program run in
// place on a copy of the original in memory.
bool EngineMakes(const std::string& section, uint8_t step, const std::string& original,
                 const std::string& modified, std::string* why) {
    CompactSection parsed;
    if (ReadCompactSection((const uint8_t*)section.data(), (uint32_t)section.size(),
                           (uint8_t)(step + 1), &parsed) != CompactReadOk)
        return Fail(why, "the patcher's reader refuses the section");
    uint32_t capacity = parsed.steps[step].reserveLength;
    // The engine gets at least the original's length as room, even when the program's reserved
    // length is shorter.
    if (capacity < original.size()) capacity = (uint32_t)original.size();
    std::string bytes = original;
    bytes.resize(capacity, '\0');
    uint32_t length = 0;
    if (!ApplyProgramToBytes(&parsed, step, (uint8_t*)&bytes[0], (uint32_t)original.size(),
                             capacity, &length))
        return Fail(why, "the engine could not run the program");
    bytes.resize(length);
    // True on an exact match; otherwise false, with the byte where they part.
    return bytes == modified || Differs(bytes, modified, "the engine's", why);
}

} // namespace

bool VerifyCompactStep(const std::string& section, uint8_t step, const std::string& original,
                       const std::string& modified, std::string* why) {
    std::vector<StepProgram> programs;
    if (!ReadCompactSection(section, &programs, why)) return false;
    for (const StepProgram& s : programs) {
        if (s.step != step) continue;
        // The model first: it says which command broke the order. The
        // engine's run in memory is the final word.
        std::string result;
        if (!RunCompactOnCopy(s.program, original, &result, why)) return false;
        if (result != modified) return Differs(result, modified, "the program's", why);
        return EngineMakes(section, step, original, modified, why);
    }
    // Reached when no decoded program carries the requested step number.
    return Fail(why, "the section holds no program for the step");
}
