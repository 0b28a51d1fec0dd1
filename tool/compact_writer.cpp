// The compact section as the format lays it down: a header of four lengths,
// then one raw DEFLATE stream of the commands part, the add part and the
// literal part. One stream rather than three lets the compressor find the
// repeats between parts, and the reader needs no more than one decoder per
// part's cursor either way.
#include "tool/compact_writer.h"

#include <libdeflate.h>

namespace {

void PutU32(std::string* out, uint32_t v) {
    for (int i = 0; i < 4; i++) out->push_back((char)(uint8_t)(v >> (8 * i)));
}

void PutCommands(const StepProgram& s, std::string* out) {
    const CompactProgram& p = s.program;
    out->push_back((char)s.step);
    out->push_back(0); // flags
    PutU32(out, p.reserveLength);
    PutU32(out, p.finalLength);
    PutU32(out, (uint32_t)p.commands.size());
    for (const CompactCommand& c : p.commands) {
        out->push_back((char)c.kind);
        PutU32(out, c.a);
        PutU32(out, c.b);
        PutU32(out, c.c);
    }
}

// Parts up to this many bytes are compressed at the strongest level, in a
// few milliseconds.
const size_t StrongestUpTo = 64 * 1024;

} // namespace

bool WriteCompactSection(const std::vector<StepProgram>& programs, std::string* section,
                         std::string* why) {
    std::string commands, adds, literals;
    for (const StepProgram& s : programs) {
        PutCommands(s, &commands);
        adds += s.program.adds;
        literals += s.program.literals;
    }
    std::string parts = commands + adds + literals;
    // The strongest level while the parts are small; beyond, level 10: on
    // the parts of a rebuilt libgcc (272 KB) it takes 38 ms against 94 for
    // a stream 2.7 % larger (libstdc++'s 13 MB: 2.6 s against 4.8, 1.3 %
    // larger), where 12 took two thirds of diff's time.
    libdeflate_compressor* c = libdeflate_alloc_compressor(parts.size() <= StrongestUpTo ? 12 : 10);
    if (!c) {
        *why = "out of memory for the compressor";
        return false;
    }
    std::string stream(libdeflate_deflate_compress_bound(c, parts.size()), '\0');
    size_t length =
        libdeflate_deflate_compress(c, parts.data(), parts.size(), &stream[0], stream.size());
    libdeflate_free_compressor(c);
    if (length == 0) {
        *why = "the compressor found no room for the stream";
        return false;
    }
    section->clear();
    PutU32(section, (uint32_t)commands.size());
    PutU32(section, (uint32_t)adds.size());
    PutU32(section, (uint32_t)literals.size());
    PutU32(section, (uint32_t)length);
    section->append(stream, 0, length);
    return true;
}
