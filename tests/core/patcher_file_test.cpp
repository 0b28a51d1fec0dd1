// The one reader of a patcher file: the block, its trailer and what damage
// does to them. A block that says a trailer follows can no longer be made
// to read as one without: no flipped bit in the trailer, its magic
// included, together with one in the body, gets past the reader.
#include "patchdata/patcher_file.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

namespace {

PatchOp Op(uint8_t kind, int32_t offset, const char* data, const char* pattern) {
    PatchOp op;
    memset(&op, 0, sizeof op);
    op.kind = kind;
    op.offset = offset;
    SetTextZ(&op.data, data);
    SetTextZ(&op.pattern, pattern);
    return op;
}

// The least of a PE header: the DOS header's pointer, "PE\0\0", a file
// header and a PE32 optional header with 16 data directories.
std::string PeStub() {
    std::string stub(0x200, '\0');
    stub[0] = 'M';
    stub[1] = 'Z';
    stub[0x3C] = (char)0x80;
    memcpy(&stub[0x80], "PE\0\0", 4);
    stub[0x80 + 24] = 0x0B; // PE32
    stub[0x80 + 25] = 0x01;
    stub[0x80 + 24 + 92] = 16; // NumberOfRvaAndSizes
    for (size_t i = 0x180; i < stub.size(); i++) stub[i] = (char)(i * 7);
    return stub;
}

const size_t CheckSumAt = 0x80 + 24 + 64, SecurityAt = 0x80 + 24 + 96 + 32;

void PutU32(std::string* bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) (*bytes)[at + i] = (char)(value >> (8 * i));
}

// A stub, the marker, a one-step body and, when asked, its trailer (with
// the body's reserved byte saying so, and the stub vouched for).
std::string Patcher(bool trailer, uint8_t reservedByte, const std::string& stub = "MZ stub ") {
    static PatchOp ops[2] = {Op(OpWrite, 4, "fix", ""), Op(OpReplaceAll, 0, "new", "old")};
    PatchData patch;
    memset(&patch, 0, sizeof patch);
    patch.header.reservedByte = reservedByte;
    SetTextZ(&patch.header.windowTitle, "t");
    patch.header.stepCount = 1;
    patch.steps[0].opCount = 2;
    patch.steps[0].ops = ops;
    patch.steps[0].checkCrc = 1;
    std::string body(PatchBodySize(&patch), '\0');
    WritePatchBody(&patch, (uint8_t*)&body[0]);
    std::string file = stub + std::string((const char*)PatchMarkerBytes, MarkerLength) + body;
    if (!trailer) return file;
    PatchTrailer t;
    memset(&t, 0, sizeof t);
    t.stepCount = 1;
    t.bodyLength = (uint32_t)body.size();
    t.bodyCrc = Crc32OfBytes((const uint8_t*)body.data(), (int32_t)body.size());
    t.results[0] = {1, 123, 0xABCDEF01u};
    t.stubLength = (uint32_t)stub.size();
    t.stubCrc = StubCrc32((const uint8_t*)stub.data(), (int32_t)stub.size());
    std::string bytes(TrailerSize(1), '\0');
    WriteTrailer(&t, (uint8_t*)&bytes[0]);
    return file + bytes;
}

PatchReadStatus Read(const std::string& file, PatcherFile* out) {
    PatchData patch;
    PatchReadStatus status = ReadPatcherFile((const uint8_t*)file.data(), (int32_t)file.size(),
                                             PatchMarkerBytes, &patch, out);
    ReleaseOperations(&patch);
    return status;
}

PatchReadStatus Read(const std::string& file) {
    PatcherFile out;
    return Read(file, &out);
}

std::string Flipped(std::string file, size_t bit) {
    file[bit / 8] = (char)(file[bit / 8] ^ (1 << bit % 8));
    return file;
}

TEST(PatcherFile, ReadsTheBlockAndItsTrailer) {
    PatcherFile out;
    std::string file = Patcher(true, TrailerFollowsMark);
    ASSERT_EQ(Read(file, &out), PatchReadOk);
    EXPECT_EQ(out.markerOffset, 8);
    EXPECT_EQ(out.blockOffset, 20);
    EXPECT_EQ(out.end, (int32_t)file.size());
    EXPECT_EQ(out.signatureStart, -1);
    EXPECT_EQ(out.trailerStatus, TrailerValid);
    EXPECT_EQ(out.trailer.stepCount, 1);
    EXPECT_EQ(out.trailer.results[0].crc, 0xABCDEF01u);
}

TEST(PatcherFile, BlocksWithoutTheMarkReadAsBefore) {
    PatcherFile out;
    EXPECT_EQ(Read(Patcher(false, 4), &out), PatchReadOk);
    EXPECT_EQ(out.trailer.stepCount, 0);
    EXPECT_EQ(Read(Patcher(true, 4), &out), PatchReadOk); // a trailer before the mark existed
    EXPECT_EQ(out.trailer.stepCount, 1);
    EXPECT_EQ(Read(Patcher(false, 0)), PatchReadOk); // any reserved byte far from the mark
    EXPECT_EQ(Read(Patcher(false, 0xFF)), PatchReadOk);
    EXPECT_EQ(Read(Patcher(false, TrailerFollowsMark)), PatchReadDamaged);
    EXPECT_EQ(Read("no marker here"), PatchReadNoMarker);
}

TEST(PatcherFile, MarkIsTwoBitsFromWhatGeneratorsWrite) {
    EXPECT_TRUE(AsksForTrailer(TrailerFollowsMark));
    for (int bit = 0; bit < 8; bit++) EXPECT_TRUE(AsksForTrailer(TrailerFollowsMark ^ (1 << bit)));
    for (uint8_t byte : {0, 4, 0xFF}) EXPECT_FALSE(AsksForTrailer(byte)) << (int)byte;
}

// Every bit of the trailer flipped together with every bit of the body (the
// marker's own bits are left out: without a marker there is no block).
TEST(PatcherFile, NoTwoFlipsAcrossTrailerAndBodyGetPast) {
    std::string file = Patcher(true, TrailerFollowsMark);
    PatcherFile out;
    ASSERT_EQ(Read(file, &out), PatchReadOk);
    size_t bodyStart = (size_t)out.blockOffset, trailerStart = bodyStart + out.trailer.bodyLength;
    size_t refused = 0;
    for (size_t t = trailerStart * 8; t < file.size() * 8; t++) {
        std::string damaged = Flipped(file, t);
        ASSERT_NE(Read(damaged), PatchReadOk) << "trailer bit " << t;
        for (size_t b = bodyStart * 8; b < trailerStart * 8; b++) {
            ASSERT_NE(Read(Flipped(damaged, b)), PatchReadOk)
                << "trailer bit " << t << ", body bit " << b;
            refused++;
        }
    }
    EXPECT_EQ(refused, (file.size() - trailerStart) * 8 * (trailerStart - bodyStart) * 8);
}

// The program part is vouched for too, except the two header fields that
// signing rewrites; a signature's table after the trailer is set apart.
TEST(PatcherFile, StubIsCoveredAndSigningKeepsItValid) {
    std::string file = Patcher(true, TrailerFollowsMark, PeStub());
    ASSERT_EQ(Read(file), PatchReadOk);
    EXPECT_EQ(Read(Flipped(file, 0x190 * 8 + 3)), PatchReadDamaged); // code
    EXPECT_EQ(Read(Flipped(file, 0x85 * 8)), PatchReadDamaged);      // the PE header
    // What a signer does: a new CheckSum, the table's entry, and the table
    // after the file, aligned to 8 bytes.
    std::string signed_ = file + std::string((8 - file.size() % 8) % 8, '\0');
    size_t table = signed_.size();
    signed_ += std::string(24, '\x30');
    PutU32(&signed_, CheckSumAt, 0x12345678u);
    PutU32(&signed_, SecurityAt, (uint32_t)table);
    PutU32(&signed_, SecurityAt + 4, 24);
    PatcherFile out;
    ASSERT_EQ(Read(signed_, &out), PatchReadOk);
    EXPECT_EQ(out.signatureStart, (int32_t)table);
    EXPECT_EQ(out.signatureSize, 24);
    EXPECT_EQ(out.end, (int32_t)file.size());
    EXPECT_EQ(out.trailer.stepCount, 1);
    EXPECT_EQ(Read(Flipped(signed_, 0x190 * 8)), PatchReadDamaged);
    EXPECT_EQ(Read(Flipped(signed_, (file.size() - 100) * 8)), PatchReadDamaged); // the block
}

// A trailer of the first form, without the stub's fields, still reads.
TEST(PatcherFile, FirstFormOfTheTrailerStillReads) {
    std::string file = Patcher(true, TrailerFollowsMark);
    size_t length = TrailerSize(1), t = file.size() - length;
    std::string v1 = file.substr(t, 18 + 17); // bodyLength, bodyCrc, stepCount, one step
    char number[9];
    snprintf(number, sizeof number, "%08X", (unsigned)(length - 16));
    v1 += number;
    snprintf(number, sizeof number, "%08X",
             (unsigned)Crc32OfBytes((const uint8_t*)v1.data(), (int32_t)v1.size()));
    v1 += number;
    v1 += "#selfpatch-trailer-1";
    PatcherFile out;
    ASSERT_EQ(Read(file.substr(0, t) + v1, &out), PatchReadOk);
    EXPECT_EQ(out.trailer.stepCount, 1);
    EXPECT_EQ(out.trailer.stubLength, 0u);
}

} // namespace
