/*
 * Tests the patch block format end to end: sample patches are written after a marker with
 * PatchBodySize and WritePatchBody, found again with FindMarker, parsed with ReadPatchData and
 * compared field by field. Parsed owns each parsed PatchData and releases its operations when it
 * goes out of scope, so a test can stop at any failed assertion without leaking. Other tests cut
 * or corrupt the bytes and check that the reader reports PatchReadDamaged with the field's name,
 * its file offset and the step. LoadPatchFile adds the file layer on top, telling a missing file,
 * a missing marker and a damaged block apart.
 */
#include "patchdata/patchdata.h"
#include "platform/file.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace {

// Gives the marker as a std::string so it can be joined with stubs, bodies and trailing bytes.
std::string Marker() { return std::string((const char*)PatchMarkerBytes, MarkerLength); }

std::string Body(const PatchData& patch) {
    // The buffer is sized by PatchBodySize, and the check below makes the calling test fail when
    // WritePatchBody writes a different count, so the two size calculations must agree.
    std::string out(PatchBodySize(&patch), '\0');
    size_t n = WritePatchBody(&patch, (uint8_t*)&out[0]);
    EXPECT_EQ(n, out.size());
    return out;
}

struct Parsed {
    PatchData patch;
    PatchReadResult result;
    // Zeroed so that ReleaseOperations in the destructor finds only null ops pointers when parsing
    // never ran, for example when ParseFile stops at its ASSERT_GE.
    Parsed() { memset(&patch, 0, sizeof patch); }
    ~Parsed() { ReleaseOperations(&patch); }
};

// Parses file bytes the way the patcher does: the last marker, then the body.
void ParseFile(const std::string& file, Parsed* p) {
    // Only the block after the marker that FindMarker returns is read; TheLastOfTwoBlocksCounts
    // shows this is the later of two.
    int32_t at = FindMarker((const uint8_t*)file.data(), (int32_t)file.size(), PatchMarkerBytes);
    ASSERT_GE(at, 0);
    // The body starts right after the marker, and any offset in the result is a position in the
    // whole file, which is why BrokenCountsAreDamaged expects MarkerLength plus the offset within
    // the body.
    p->result = ReadPatchData((const uint8_t*)file.data(), (int32_t)file.size(), at + MarkerLength,
                              &p->patch);
}

PatchOp MakeOp(uint8_t kind, int32_t offset, const std::string& data, const std::string& pattern) {
    PatchOp op;
    // The whole record is zeroed before the fields are set, so anything not given here starts at
    // zero.
    memset(&op, 0, sizeof op);
    op.kind = kind;
    op.offset = offset;
    SetText(&op.data, data.data(), data.size());
    SetText(&op.pattern, pattern.data(), pattern.size());
    return op;
}

// A patch with every field set to something recognisable; ops point into
// storage owned by the caller.
void FillSample(PatchData* patch, std::vector<PatchOp>* ops, uint8_t scrambled) {
    memset(patch, 0, sizeof *patch);
    PatchHeader& h = patch->header;
    h.reservedByte = 4;
    h.scrambled = scrambled;
    SetTextZ(&h.windowTitle, "Title");
    SetTextZ(&h.headline, "Headline");
    SetTextZ(&h.notes, "Notes\r\nline two");
    SetTextZ(&h.aboutText, "About");
    SetTextZ(&h.link1Caption, "Home");
    SetTextZ(&h.link1Target, "http://example.invalid/");
    h.stepCount = 2;
    ops->clear();
    // The data holds a NUL and a 0xFF byte, so the round trip shows that texts are carried by
    // their length and are not ended at a NUL.
    ops->push_back(MakeOp(OpWrite, 16, std::string("\0\x01\xff?", 4), ""));
    ops->push_back(MakeOp(OpMaskReplaceAll, 0, "X?Z", "A?C"));
    ops->push_back(MakeOp(OpTruncate, 50, "", ""));
    ops->push_back(MakeOp(200, 7, "dd", "pp")); // an unknown kind, kept as read
    PatchStep& s0 = patch->steps[0];
    SetTextZ(&s0.targetName, "\"A description\"");
    s0.expectedSize = 0x01020304u;
    SetTextZ(&s0.sizeText, "16,909,060 bytes");
    SetTextZ(&s0.dateText, "2026-01-01");
    SetTextZ(&s0.filter, "Programs|*.exe|All|*.*");
    s0.expectedCrc = 0xCBF43926u;
    s0.checkSize = 1;
    s0.checkCrc = 255;
    s0.showDate = 1;
    s0.reservedFlag = 9;
    SetTextZ(&s0.reservedText, "reserved");
    s0.opCount = 3;
    // Both steps point into *ops, so the caller must not add to or resize the vector while the
    // patch is in use.
    s0.ops = &(*ops)[0];
    PatchStep& s1 = patch->steps[1];
    SetTextZ(&s1.targetName, "game.exe");
    s1.opCount = 1;
    s1.ops = &(*ops)[3];
}

void ExpectSameText(const PatchText& a, const PatchText& b, const char* what) {
    EXPECT_EQ(std::string(a.bytes, a.length), std::string(b.bytes, b.length)) << what;
    // Also reads the byte at index length, so every parsed text must keep a terminating zero after
    // its bytes.
    EXPECT_EQ(a.bytes[a.length], 0) << what;
}

void ExpectSamePatch(const PatchData& a, const PatchData& b) {
    const PatchHeader &x = a.header, &y = b.header;
    EXPECT_EQ(x.reservedByte, y.reservedByte);
    EXPECT_EQ(x.scrambled, y.scrambled);
    ExpectSameText(x.windowTitle, y.windowTitle, "windowTitle");
    ExpectSameText(x.headline, y.headline, "headline");
    ExpectSameText(x.notes, y.notes, "notes");
    ExpectSameText(x.aboutText, y.aboutText, "aboutText");
    ExpectSameText(x.link1Caption, y.link1Caption, "link1Caption");
    ExpectSameText(x.link1Target, y.link1Target, "link1Target");
    ExpectSameText(x.link2Caption, y.link2Caption, "link2Caption");
    ExpectSameText(x.link2Target, y.link2Target, "link2Target");
    ASSERT_EQ(x.stepCount, y.stepCount);
    for (int i = 0; i < x.stepCount; i++) {
        const PatchStep &s = a.steps[i], &t = b.steps[i];
        ExpectSameText(s.targetName, t.targetName, "targetName");
        EXPECT_EQ(s.expectedSize, t.expectedSize);
        ExpectSameText(s.sizeText, t.sizeText, "sizeText");
        ExpectSameText(s.dateText, t.dateText, "dateText");
        ExpectSameText(s.filter, t.filter, "filter");
        EXPECT_EQ(s.expectedCrc, t.expectedCrc);
        EXPECT_EQ(s.checkSize, t.checkSize);
        EXPECT_EQ(s.checkCrc, t.checkCrc);
        EXPECT_EQ(s.showDate, t.showDate);
        EXPECT_EQ(s.reservedFlag, t.reservedFlag);
        ExpectSameText(s.reservedText, t.reservedText, "reservedText");
        ASSERT_EQ(s.opCount, t.opCount);
        // An empty step must have a null ops pointer, and a step with ops a non-null one.
        EXPECT_EQ(s.ops == nullptr, s.opCount == 0);
        for (int j = 0; j < s.opCount; j++) {
            EXPECT_EQ(s.ops[j].kind, t.ops[j].kind);
            EXPECT_EQ(s.ops[j].offset, t.ops[j].offset);
            ExpectSameText(s.ops[j].data, t.ops[j].data, "data");
            // A parsed write must have an empty pattern whatever the source held, since write
            // records carry no pattern (OpRecordLayout shows "ignored" being dropped).
            if (s.ops[j].kind == OpWrite) {
                EXPECT_EQ(s.ops[j].pattern.length, 0);
            } else
                ExpectSameText(s.ops[j].pattern, t.ops[j].pattern, "pattern");
        }
    }
    // Steps past stepCount must stay zeroed by the reader: no ops and no name.
    for (int i = x.stepCount; i < MaxSteps; i++) {
        EXPECT_EQ(a.steps[i].ops, nullptr);
        EXPECT_EQ(a.steps[i].targetName.length, 0);
    }
}

TEST(PatchData, ScrambleIsPositionalXorAndItsOwnInverse) {
    PatchText t;
    SetTextZ(&t, "abc");
    ScrambleText(&t);
    EXPECT_EQ(std::string(t.bytes, 3), "\x60\x60\x60");
    // Scrambling twice restores the text; the 255-byte case below fixes the expected output at
    // every one of its positions.
    ScrambleText(&t);
    EXPECT_EQ(std::string(t.bytes, 3), "abc");
    std::string all(255, '\0');
    for (int i = 0; i < 255; i++) all[i] = (char)(i + 1);
    SetText(&t, all.data(), all.size());
    ScrambleText(&t); // byte i holds i, so every byte becomes 0
    EXPECT_EQ(std::string(t.bytes, 255), std::string(255, '\0'));
}

TEST(PatchData, RoundTripPlainAndScrambled) {
    // Each of these scrambled values must round-trip, and bytes after the body must not disturb
    // the parse.
    for (uint8_t scrambled : {0, 1, 255}) {
        PatchData patch;
        std::vector<PatchOp> ops;
        FillSample(&patch, &ops, scrambled);
        std::string file = "MZ stub bytes" + Marker() + Body(patch) + "trailing bytes are ignored";
        Parsed p;
        ParseFile(file, &p);
        ASSERT_EQ(p.result.status, PatchReadOk) << int(scrambled);
        ExpectSamePatch(p.patch, patch);
    }
}

TEST(PatchData, ScrambledTextsAreStoredScrambledOnly) {
    PatchData patch;
    std::vector<PatchOp> ops;
    FillSample(&patch, &ops, 1);
    std::string body = Body(patch);
    // With scrambling on, the headline never appears in plain form anywhere in the body; with it
    // off, it does.
    EXPECT_EQ(body.find("Headline"), std::string::npos);
    patch.header.scrambled = 0;
    EXPECT_NE(Body(patch).find("Headline"), std::string::npos);
}

TEST(PatchData, SmallestBlockIs44BytesWithTheMarker) {
    // Two header bytes (reserved byte 4, scrambled 0), eight empty header texts of one length byte
    // each, stepCount 1, then a 21-byte step record: 12 marker bytes plus 32 make 44.
    std::string body =
        std::string("\x04\x00", 2) + std::string(8, '\0') + "\x01" + std::string(21, '\0');
    std::string file = Marker() + body;
    EXPECT_EQ(file.size(), 44u);
    Parsed p;
    ParseFile(file, &p); // the marker at position 0 is found too
    ASSERT_EQ(p.result.status, PatchReadOk);
    EXPECT_EQ(p.patch.header.stepCount, 1);
    EXPECT_EQ(p.patch.steps[0].opCount, 0);
    EXPECT_EQ(p.patch.steps[0].ops, nullptr);
    PatchData empty;
    memset(&empty, 0, sizeof empty);
    empty.header.reservedByte = 4;
    empty.header.stepCount = 1;
    EXPECT_EQ(Body(empty), body);
}

TEST(PatchData, OpRecordLayout) {
    PatchData patch;
    memset(&patch, 0, sizeof patch);
    patch.header.stepCount = 1;
    // Each op record is a kind byte, a four-byte little-endian offset and the length-prefixed
    // data, then the length-prefixed pattern for every kind except a write.
    PatchOp ops[2] = {MakeOp(OpWrite, 0x11223344, "ab", "ignored"), MakeOp(OpTruncate, 5, "", "")};
    patch.steps[0].opCount = 2;
    patch.steps[0].ops = ops;
    std::string body = Body(patch);
    // An OpWrite record has no pattern; an OpTruncate record carries both texts.
    std::string expectedOps = std::string("\x00\x44\x33\x22\x11\x02"
                                          "ab",
                                          8) +
                              std::string("\x05\x05\x00\x00\x00\x00\x00", 7);
    EXPECT_EQ(body.substr(body.size() - expectedOps.size()), expectedOps);
}

TEST(PatchData, TheLastOfTwoBlocksCounts) {
    PatchData first, second;
    std::vector<PatchOp> ops1, ops2;
    FillSample(&first, &ops1, 0);
    FillSample(&second, &ops2, 1);
    SetTextZ(&second.header.windowTitle, "Second");
    // Two complete blocks: only the second, with its own window title, must be parsed.
    std::string file = "stub" + Marker() + Body(first) + Marker() + Body(second);
    Parsed p;
    ParseFile(file, &p);
    ASSERT_EQ(p.result.status, PatchReadOk);
    EXPECT_STREQ(p.patch.header.windowTitle.bytes, "Second");
}

TEST(PatchData, FindMarker) {
    std::string m = Marker();
    // Absent, empty or partly present markers give -1; with two markers, the later one at
    // MarkerLength plus 3 is returned.
    struct Case {
        std::string bytes;
        int32_t at;
    } cases[] = {
        {"", -1},     {m.substr(0, 11), -1},     {m, 0},
        {"x" + m, 1}, {m + "abc" + m + "z", 15}, {m.substr(0, 11) + "X" + m.substr(1), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            FindMarker((const uint8_t*)c.bytes.data(), (int32_t)c.bytes.size(), PatchMarkerBytes),
            c.at);
}

// Every cut of a valid block is reported as damaged, with an offset inside
// the file, and leaves no operations behind (ASan sees any leak).
TEST(PatchData, EveryTruncationIsDamaged) {
    PatchData patch;
    std::vector<PatchOp> ops;
    FillSample(&patch, &ops, 1);
    std::string file = "stub" + Marker() + Body(patch);
    // Four stub bytes and the marker come before the body.
    size_t bodyStart = 4 + MarkerLength;
    // Every length from an empty body up to one byte short of the full file must be damaged, with
    // an offset between the body's start and the cut, a non-empty description and no operations
    // left allocated.
    for (size_t cut = bodyStart; cut < file.size(); cut++) {
        std::string shorter = file.substr(0, cut);
        Parsed p;
        ParseFile(shorter, &p);
        ASSERT_EQ(p.result.status, PatchReadDamaged) << cut;
        EXPECT_GE(p.result.offset, (int32_t)bodyStart) << cut;
        EXPECT_LE(p.result.offset, (int32_t)cut) << cut;
        EXPECT_STRNE(p.result.expected, "") << cut;
        for (int i = 0; i < MaxSteps; i++) EXPECT_EQ(p.patch.steps[i].ops, nullptr);
    }
}

// Seventeen bytes of zeroed step fields, then the four-byte opCount, so opCount sits 17 bytes into
// the record.
std::string StepRecord(const std::string& opCount) {
    // empty targetName, size, 3 empty texts, crc, 4 flags, empty reservedText
    return std::string(1, '\0') + std::string(4, '\0') + std::string(3, '\0') +
           std::string(4, '\0') + std::string(4, '\0') + std::string(1, '\0') + opCount;
}

// After the ten header bytes, stepCount is at 10 and the step record starts at 11. The step count
// cases (zero, and 0x11, one more than the sixteen steps shown to fit below) fail at 10 with step
// -1. The op count cases fail at 28 (11 + 17), where opCount is stored. The last case's op record
// starts at 32 (11 + 21); kind and offset take five bytes, so its data length is at 37.
TEST(PatchData, BrokenCountsAreDamaged) {
    std::string header = std::string("\x04\x00", 2) + std::string(8, '\0');
    std::string zeroOps(4, '\0');
    struct Case {
        std::string body;
        const char* what;
        int32_t offset;
        int step;
    } cases[] = {
        {header + std::string(1, '\0') + StepRecord(zeroOps), "stepCount", 10, -1},
        {header + "\x11" + StepRecord(zeroOps), "stepCount", 10, -1},
        {header + "\x01" + StepRecord("\xff\xff\xff\xff"), "opCount", 11 + 17, 0},
        // 2^31-1 ops promised, none present: refused before any allocation
        {header + "\x01" + StepRecord("\xff\xff\xff\x7f"), "opCount", 11 + 17, 0},
        // one op promised, five bytes present
        {header + "\x01" + StepRecord(std::string("\x01\0\0\0", 4)) + std::string(5, '\0'),
         "opCount", 11 + 17, 0},
        // one op promised, a write whose data text runs past the end
        {header + "\x01" + StepRecord(std::string("\x01\0\0\0", 4)) + std::string(5, '\0') + "\x09",
         "op data", 11 + 21 + 5, 0},
    };
    for (const Case& c : cases) {
        std::string file = Marker() + c.body;
        Parsed p;
        ParseFile(file, &p);
        EXPECT_EQ(p.result.status, PatchReadDamaged) << c.what;
        EXPECT_NE(std::string(p.result.expected).find(c.what), std::string::npos)
            << p.result.expected;
        EXPECT_EQ(p.result.offset, MarkerLength + c.offset) << c.what;
        EXPECT_EQ(p.result.step, c.step) << c.what;
    }
}

// All sixteen steps share one source op, but the parsed copy holds its own operations, which
// ReleaseOperations frees and sets to null; ~Parsed later calls it again on the released patch.
TEST(PatchData, SixteenStepsFitAndTheirOpsAreReleased) {
    PatchData patch;
    memset(&patch, 0, sizeof patch);
    patch.header.stepCount = 16;
    PatchOp op = MakeOp(OpReplaceAll, 3, "xy", "ab");
    for (int i = 0; i < 16; i++) {
        patch.steps[i].opCount = 1;
        patch.steps[i].ops = &op;
    }
    Parsed p;
    ParseFile(Marker() + Body(patch), &p);
    ASSERT_EQ(p.result.status, PatchReadOk);
    ExpectSamePatch(p.patch, patch);
    ReleaseOperations(&p.patch);
    for (int i = 0; i < 16; i++) EXPECT_EQ(p.patch.steps[i].ops, nullptr);
}

// A patcher's file as its entry point reads it: the whole file, its last
// marker, the block after it.
PatchReadResult LoadPatchFile(const char* path, const uint8_t* marker, PatchData* patch) {
    // Zeroed first, so the caller's ReleaseOperations call is harmless when no file or no marker
    // is found.
    memset(patch, 0, sizeof *patch);
    FileBytes file;
    if (!FileReadAll(path, &file)) return {PatchReadNoFile, -1, "", -1, -1};
    int32_t at = FindMarker(file.bytes, file.size, marker);
    PatchReadResult result = {PatchReadNoMarker, -1, "", -1, -1};
    // ReadPatchData runs only when a marker was found, and the file's bytes are released on every
    // path that read them.
    if (at >= 0) result = ReadPatchData(file.bytes, file.size, at + MarkerLength, patch);
    FileBytesRelease(&file);
    return result;
}

TEST(PatchData, LoadPatchFileTellsTheCasesApart) {
    TempDir dir;
    PatchData patch;
    std::vector<PatchOp> ops;
    FillSample(&patch, &ops, 0);
    struct Case {
        std::string name;
        std::string bytes;
        PatchReadStatus status;
    } cases[] = {
        {"good.exe", "MZ" + Marker() + Body(patch), PatchReadOk},
        {"bare.exe", "MZ no block here", PatchReadNoMarker},
        {"short.exe", "MZ", PatchReadNoMarker},
        {"empty.exe", "", PatchReadNoMarker},
        {"damaged.exe", "MZ" + Marker() + "\x04", PatchReadDamaged},
    };
    for (const Case& c : cases) {
        std::string path = dir.Write(c.name, c.bytes);
        Parsed p;
        p.result = LoadPatchFile(path.c_str(), PatchMarkerBytes, &p.patch);
        EXPECT_EQ(p.result.status, c.status) << c.name;
    }
    Parsed p;
    p.result = LoadPatchFile(dir.Join("missing.exe").c_str(), PatchMarkerBytes, &p.patch);
    EXPECT_EQ(p.result.status, PatchReadNoFile);
}

} // namespace
