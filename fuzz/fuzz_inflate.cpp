// Our DEFLATE decoder against zlib on any bytes: where zlib decodes a raw
// stream to its end, ours gives the same bytes, ends there too, has used
// the same input, gives them in pieces of any size alike, and refuses to
// give one byte more than a total one short of them. Where zlib refuses, ours
// may do as it likes but read or write out of bounds (the sanitizers watch).
// On any bytes, decoding whole into one buffer and decoding in reads agree.
// The same bytes go to the compact section's reader too: a section it
// takes has every program's ranges within their room, and it reads alike
// whether it keeps the decoded stream or not.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <string>

#include "patchdata/compact.h"
#include "patchdata/inflate.h"

namespace {

const size_t MaxOutput = 1 << 20;

// zlib's reading: true with the bytes and the input used when the stream
// ends within MaxOutput.
bool ZlibInflate(const uint8_t* data, size_t size, std::string* out, size_t* used) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (inflateInit2(&z, -15) != Z_OK) abort();
    static uint8_t buffer[MaxOutput + 1];
    z.next_in = (Bytef*)data;
    z.avail_in = (uInt)size;
    z.next_out = buffer;
    z.avail_out = (uInt)sizeof buffer;
    int status = inflate(&z, Z_FINISH);
    out->assign((const char*)buffer, z.total_out);
    *used = z.total_in;
    inflateEnd(&z);
    return status == Z_STREAM_END;
}

struct Result {
    std::string bytes;
    InflateStatus status;
    uint32_t used;
};

Inflater decoder;

Result Ours(const uint8_t* data, size_t size, uint32_t limit, size_t piece) {
    InflateStart(&decoder, data, (uint32_t)size, limit);
    Result r;
    static uint8_t buffer[1 << 16];
    for (;;) {
        uint32_t got = InflateRead(&decoder, buffer, (uint32_t)piece);
        r.bytes.append((const char*)buffer, got);
        if (got < piece || r.bytes.size() > MaxOutput) break;
    }
    r.status = decoder.status;
    r.used = InflateUsed(&decoder);
    return r;
}

Result All(const uint8_t* data, size_t size, uint32_t limit) {
    static uint8_t buffer[MaxOutput];
    InflateStart(&decoder, data, (uint32_t)size, limit);
    Result r;
    r.bytes.assign((const char*)buffer, InflateAll(&decoder, buffer));
    r.status = decoder.status;
    r.used = InflateUsed(&decoder);
    return r;
}

} // namespace

uint8_t* MakeRoom(void* context, uint32_t length) {
    std::string* room = (std::string*)context;
    room->assign((size_t)length + 1, '\0');
    return (uint8_t*)&(*room)[0];
}

// A section the reader takes: each program within its room, its share of
// the parts within theirs. Read with room to keep the decoded stream (as
// the tool reads), it gets the same verdict and the same programs, and the
// kept bytes are what the stream decodes to.
void CheckSection(const uint8_t* data, size_t size) {
    static CompactSection section, kept;
    CompactReadStatus status = ReadCompactSection(data, (uint32_t)size, MaxSteps, &section);
    std::string memory;
    CompactRoom room = {&memory, MakeRoom};
    if (ReadCompactSection(data, (uint32_t)size, MaxSteps, &kept, &room) != status ||
        memcmp(kept.steps, section.steps, sizeof section.steps) != 0)
        abort();
    if (status != CompactReadOk) return;
    if (kept.decoded) {
        uint32_t length = section.commandsLength + section.addsLength + section.literalsLength;
        std::string decoded;
        decoded.resize(length);
        InflateStart(&decoder, section.stream, section.streamLength, length);
        if (InflateRead(&decoder, (uint8_t*)&decoded[0], length) != length ||
            memcmp(decoded.data(), kept.decoded, length) != 0)
            abort();
    }
    for (const CompactStep& s : section.steps) {
        if (!s.present) continue;
        if (s.finalLength > s.reserveLength || s.reserveLength > 0x7FFFFFFFu ||
            s.addStart > section.addsLength || s.literalStart > section.literalsLength ||
            s.commandStart > section.commandsLength)
            abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    CheckSection(data, size);
    size_t piece = 1 + data[0] % 64 * 97; // the first byte picks the reads' size (at most 6112)
    data++;
    size--;
    std::string expected;
    size_t used = 0;
    bool ends = ZlibInflate(data, size, &expected, &used);
    Result whole = Ours(data, size, 0xFFFFFFFFu, 1 << 16);
    // Decoded whole into one buffer, as the tool keeps a stream, any bytes
    // read alike: the same bytes, the same ending, the same input used.
    Result read = Ours(data, size, MaxOutput, 1 << 16), all = All(data, size, MaxOutput);
    if (all.status != read.status || all.bytes != read.bytes || all.used != read.used) abort();
    if (!ends) return 0;
    if (whole.status != InflateEnd || whole.bytes != expected || whole.used != used) abort();
    Result pieces = Ours(data, size, 0xFFFFFFFFu, piece);
    if (pieces.status != InflateEnd || pieces.bytes != expected) abort();
    if (!expected.empty()) {
        Result short_ = Ours(data, size, (uint32_t)expected.size() - 1, piece);
        if (short_.status != InflateTooLong || short_.bytes.size() >= expected.size()) abort();
    }
    return 0;
}
