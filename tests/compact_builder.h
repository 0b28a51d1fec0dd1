// A test-side writer of compact sections (patchdata/compact.h): programs of
// moves, adds and literal runs, encoded as the layout says and compressed
// into one raw DEFLATE stream, with zlib where the tests have it (Linux) and
// as stored blocks where they do not (the Windows tests); and a literal
// model that applies a program to a copy, for the engine to be checked
// against.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "patchdata/compact.h"
#include "patchdata/crc32.h"
#include "patchdata/patchdata.h"
#include "patchdata/patcher_file.h"
#include "patchdata/trailer.h"

#if !defined(_WIN32) && defined(__has_include)
#if __has_include(<zlib.h>)
#include <zlib.h>
#define SP_TESTS_HAVE_ZLIB 1
#endif
#endif

struct TestProgram {
    uint8_t step = 0;
    uint32_t reserveLength = 0;
    uint32_t finalLength = 0;
    std::vector<CompactCommand> commands;
    std::string adds;     // the add part's bytes for this program, in command order
    std::string literals; // the literal part's bytes
};

inline CompactCommand MoveCommand(uint32_t from, uint32_t to, uint32_t length) {
    return {CompactMove, from - to, to, length};
}

// An add of bytes at at: the program's adds grow by them.
inline CompactCommand AddCommand(TestProgram* p, uint32_t at, const std::string& bytes) {
    p->adds += bytes;
    return {CompactAdd, at, (uint32_t)bytes.size(), 0};
}

inline CompactCommand LiteralCommand(TestProgram* p, uint32_t at, const std::string& bytes) {
    p->literals += bytes;
    return {CompactLiteral, at, (uint32_t)bytes.size(), 0};
}

inline void PutLe32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; i++) out->push_back((char)(value >> (8 * i)));
}

// Stored blocks of at most 65535 bytes each (RFC 1951, 3.2.4); an empty
// input is one empty final block.
inline std::string StoredDeflate(const std::string& bytes, size_t blockSize = 65535) {
    std::string out;
    size_t at = 0;
    do {
        size_t n = bytes.size() - at < blockSize ? bytes.size() - at : blockSize;
        bool final = at + n == bytes.size();
        out.push_back(final ? 1 : 0);
        out.push_back((char)(n & 0xFF));
        out.push_back((char)(n >> 8));
        out.push_back((char)(~n & 0xFF));
        out.push_back((char)((~n >> 8) & 0xFF));
        out.append(bytes, at, n);
        at += n;
    } while (at < bytes.size());
    return out;
}

#ifdef SP_TESTS_HAVE_ZLIB
// zlib's raw deflate (no header) at level, with strategy.
inline std::string ZlibDeflate(const std::string& bytes, int level = 9,
                               int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z;
    memset(&z, 0, sizeof z);
    deflateInit2(&z, level, Z_DEFLATED, -15, 9, strategy);
    std::string out(deflateBound(&z, bytes.size()) + 16, '\0');
    z.next_in = (Bytef*)bytes.data();
    z.avail_in = (uInt)bytes.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}
#endif

inline std::string RawDeflate(const std::string& bytes) {
#ifdef SP_TESTS_HAVE_ZLIB
    return ZlibDeflate(bytes);
#else
    return StoredDeflate(bytes);
#endif
}

// The three parts of programs, in step order, decoded.
inline void CompactParts(const std::vector<TestProgram>& programs, std::string* commands,
                         std::string* adds, std::string* literals) {
    for (const TestProgram& p : programs) {
        commands->push_back((char)p.step);
        commands->push_back(0);
        PutLe32(commands, p.reserveLength);
        PutLe32(commands, p.finalLength);
        PutLe32(commands, (uint32_t)p.commands.size());
        for (const CompactCommand& c : p.commands) {
            commands->push_back((char)c.kind);
            PutLe32(commands, c.a);
            PutLe32(commands, c.b);
            PutLe32(commands, c.c);
        }
        *adds += p.adds;
        *literals += p.literals;
    }
}

// The section: header and stream, the stream made of the given decoded
// bytes (all three parts one after the other).
inline std::string SectionOf(const std::string& commands, const std::string& adds,
                             const std::string& literals, const std::string& stream) {
    std::string out;
    PutLe32(&out, (uint32_t)commands.size());
    PutLe32(&out, (uint32_t)adds.size());
    PutLe32(&out, (uint32_t)literals.size());
    PutLe32(&out, (uint32_t)stream.size());
    return out + stream;
}

inline std::string CompactSectionBytes(const std::vector<TestProgram>& programs) {
    std::string commands, adds, literals;
    CompactParts(programs, &commands, &adds, &literals);
    return SectionOf(commands, adds, literals, RawDeflate(commands + adds + literals));
}

// A patcher file: stub, marker, patch's records, the section and a trailer
// of the third form (results as given; the stub vouched for).
inline std::string PatcherWithSection(const std::string& stub, PatchData* patch,
                                      const StepResult* results, const std::string& section) {
    patch->header.reservedByte = TrailerFollowsMark;
    std::string body(PatchBodySize(patch), '\0');
    WritePatchBody(patch, (uint8_t*)&body[0]);
    body += section;
    PatchTrailer t;
    memset(&t, 0, sizeof t);
    t.stepCount = patch->header.stepCount;
    for (int i = 0; i < t.stepCount; i++) t.results[i] = results[i];
    // A section whose bytes end like a versions section gets an empty one
    // after it, so that no reader takes it for one.
    if (EndsWithVersionsMagic((const uint8_t*)body.data(), body.size())) {
        std::string versions(VersionsSize(&t, true), '\0');
        WriteVersions(&t, true, (uint8_t*)&versions[0]);
        body += versions;
    }
    t.bodyLength = (uint32_t)body.size();
    t.bodyCrc = Crc32OfBytes((const uint8_t*)body.data(), (int32_t)body.size());
    t.stubLength = (uint32_t)stub.size();
    t.stubCrc = StubCrc32((const uint8_t*)stub.data(), (int32_t)stub.size());
    t.compactLength = (uint32_t)section.size();
    std::string trailer(TrailerLength(&t), '\0');
    WriteTrailer(&t, (uint8_t*)&trailer[0]);
    return stub + std::string((const char*)PatchMarkerBytes, MarkerLength) + body + trailer;
}

// The program applied to a copy, literally: the room grown with zeros,
// each command in order with memmove's rule, then the final length.
inline std::string ModelApply(std::string file, const TestProgram& p) {
    if (file.size() < p.reserveLength) file.resize(p.reserveLength, '\0');
    size_t adds = 0, literals = 0;
    for (const CompactCommand& c : p.commands) {
        if (c.kind == CompactMove) {
            memmove(&file[c.b], &file[(uint32_t)(c.b + c.a)], c.c);
        } else if (c.kind == CompactAdd) {
            for (uint32_t i = 0; i < c.b; i++)
                file[c.a + i] = (char)(uint8_t)((uint8_t)file[c.a + i] + (uint8_t)p.adds[adds++]);
        } else {
            memcpy(&file[c.a], p.literals.data() + literals, c.b);
            literals += c.b;
        }
    }
    file.resize(p.finalLength);
    return file;
}
