// The compact section as the one reader of a patcher file reads it: where
// it lies, what its programs say, and that no program can reach outside
// its room, no part can be short or long, and no single flipped bit of a
// block that carries one gets past.
#include "patchdata/compact.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "compact_builder.h"
#include "patchdata/patcher_file.h"

namespace {

// Two steps: the first with a program of each kind of command, the second
// with an op record and no program.
struct Block {
    PatchOp op{};
    PatchData patch{};
    StepResult results[MaxSteps] = {};
    Block() {
        SetTextZ(&patch.header.windowTitle, "t");
        patch.header.stepCount = 2;
        op.kind = OpWrite;
        op.offset = 1;
        SetTextZ(&op.data, "x");
        patch.steps[1].opCount = 1;
        patch.steps[1].ops = &op;
        results[0] = {1, 40, 0x12345678u};
    }
    std::string File(const std::string& section) {
        return PatcherWithSection("MZ stub ", &patch, results, section);
    }
};

TestProgram FirstProgram() {
    TestProgram p;
    p.step = 0;
    p.reserveLength = 50;
    p.finalLength = 40;
    p.commands.push_back(MoveCommand(0, 10, 20));
    p.commands.push_back(AddCommand(&p, 30, "\x01\x02\x03"));
    p.commands.push_back(LiteralCommand(&p, 0, "literal"));
    return p;
}

// Room the reader may keep the decoded stream in, as the tool gives it.
uint8_t* MakeRoom(void* context, uint32_t length) {
    std::vector<uint8_t>* room = (std::vector<uint8_t>*)context;
    room->assign(length + 1, 0);
    return room->data();
}

PatchReadStatus ReadOnce(const std::string& file, PatcherFile* out, const CompactRoom* room) {
    PatchData patch;
    PatchReadStatus status = ReadPatcherFile((const uint8_t*)file.data(), (int32_t)file.size(),
                                             PatchMarkerBytes, &patch, out, room);
    ReleaseOperations(&patch);
    return status;
}

// Read as the patcher reads, decoding as it goes, and as the tool reads,
// keeping the decoded stream: the same verdict and the same programs.
PatchReadStatus Read(const std::string& file, PatcherFile* out) {
    PatchReadStatus status = ReadOnce(file, out, nullptr);
    static PatcherFile kept;
    std::vector<uint8_t> memory;
    CompactRoom room = {&memory, MakeRoom};
    EXPECT_EQ(ReadOnce(file, &kept, &room), status);
    EXPECT_EQ(kept.compact.decoded != nullptr, status == PatchReadOk && out->compact.stream);
    EXPECT_EQ(memcmp(kept.compact.steps, out->compact.steps, sizeof kept.compact.steps), 0);
    return status;
}

PatchReadStatus Read(const std::string& file) {
    static PatcherFile out;
    return Read(file, &out);
}

TEST(CompactSection, TrailerOfTheThirdFormRoundTrips) {
    PatchTrailer t;
    memset(&t, 0, sizeof t);
    t.stepCount = 2;
    t.compactLength = 0x1234;
    t.results[1] = {1, 7, 9};
    std::string bytes(TrailerLength(&t), '\0');
    ASSERT_EQ(WriteTrailer(&t, (uint8_t*)&bytes[0]), bytes.size());
    EXPECT_EQ(bytes.size(), TrailerSize(2) + 8);
    EXPECT_EQ(bytes.substr(bytes.size() - 20), "#selfpatch-trailer-3");
    std::string file = bytes; // a body of length 0 right before it
    PatchTrailer read;
    ASSERT_EQ(ReadTrailer((const uint8_t*)file.data(), (int32_t)file.size(), 0, &read),
              TrailerValid);
    EXPECT_EQ(read.compactLength, 0x1234u);
    EXPECT_EQ(read.results[1].size, 7u);
    t.compactLength = 0;
    EXPECT_EQ(TrailerLength(&t), TrailerSize(2));
}

TEST(CompactSection, ReadsThePrograms) {
    Block b;
    TestProgram p = FirstProgram();
    std::string section = CompactSectionBytes({p});
    std::string file = b.File(section);
    PatcherFile out;
    ASSERT_EQ(Read(file, &out), PatchReadOk);
    const CompactSection& c = out.compact;
    ASSERT_NE(c.stream, nullptr);
    EXPECT_EQ(c.streamLength, section.size() - CompactHeaderLength);
    EXPECT_EQ(c.commandsLength, 14u + 3 * 13u);
    EXPECT_EQ(c.addsLength, 3u);
    EXPECT_EQ(c.literalsLength, 7u);
    EXPECT_TRUE(c.steps[0].present);
    EXPECT_FALSE(c.steps[1].present);
    EXPECT_EQ(c.steps[0].reserveLength, 50u);
    EXPECT_EQ(c.steps[0].finalLength, 40u);
    EXPECT_EQ(c.steps[0].commandCount, 3u);
    EXPECT_EQ(c.steps[0].commandStart, 14u);
    EXPECT_EQ(c.steps[0].work, 20u + 3 + 7);
    EXPECT_EQ(c.stream,
              (const uint8_t*)file.data() + (file.size() - TrailerSize(2) - 8 - c.streamLength));
}

TEST(CompactSection, EachStepsShareBeginsWhereThePreviousEnds) {
    Block b;
    TestProgram first = FirstProgram();
    TestProgram second;
    second.step = 1;
    second.reserveLength = second.finalLength = 10;
    second.commands.push_back(AddCommand(&second, 0, "ab"));
    second.commands.push_back(LiteralCommand(&second, 2, "cd"));
    PatcherFile out;
    std::string file = b.File(CompactSectionBytes({first, second})); // the stream points into it
    ASSERT_EQ(Read(file, &out), PatchReadOk);
    EXPECT_EQ(out.compact.steps[1].commandStart, 14u + 3 * 13u + 14u);
    EXPECT_EQ(out.compact.steps[1].addStart, 3u);
    EXPECT_EQ(out.compact.steps[1].literalStart, 7u);
    // And the reader hands each step its own share.
    std::vector<uint64_t> memory(sizeof(CompactReader) / 8 + 1);
    CompactReader* reader = (CompactReader*)memory.data();
    ASSERT_TRUE(CompactReaderStart(reader, &out.compact, 1));
    CompactCommand c;
    ASSERT_TRUE(CompactNextCommand(reader, &c));
    EXPECT_EQ(c.kind, CompactAdd);
    uint8_t bytes[2];
    ASSERT_TRUE(CompactNextBytes(reader, CompactAddPart, bytes, 2));
    EXPECT_EQ(std::string((char*)bytes, 2), "ab");
    ASSERT_TRUE(CompactNextBytes(reader, CompactLiteralPart, bytes, 2));
    EXPECT_EQ(std::string((char*)bytes, 2), "cd");
}

TEST(CompactSection, RefusesProgramsThatBreakTheLayout) {
    struct Case {
        const char* name;
        std::vector<TestProgram> programs;
    };
    auto with = [](void (*change)(TestProgram*)) {
        TestProgram p = FirstProgram();
        change(&p);
        return p;
    };
    TestProgram second = FirstProgram();
    second.step = 1;
    const Case cases[] = {
        {"a step past the block's", {with([](TestProgram* p) { p->step = 2; })}},
        {"a step twice", {FirstProgram(), FirstProgram()}},
        {"steps out of order", {second, FirstProgram()}},
        {"final length past the room", {with([](TestProgram* p) { p->finalLength = 51; })}},
        {"room of 2 GiB", {with([](TestProgram* p) { p->reserveLength = 0x80000000u; })}},
        {"a move's end past the room",
         {with([](TestProgram* p) { p->commands[0] = MoveCommand(0, 31, 20); })}},
        {"a move's source past the room",
         {with([](TestProgram* p) { p->commands[0] = MoveCommand(31, 0, 20); })}},
        {"a move's source before the start", {with([](TestProgram* p) {
             p->commands[0] = MoveCommand(0, 5, 20);
             p->commands[0].a = 0xFFFFFFF0u;
         })}},
        {"an add past the room", {with([](TestProgram* p) { p->commands[1].a = 48; })}},
        {"a literal past the room", {with([](TestProgram* p) { p->commands[2].a = 0xFFFFFFFFu; })}},
        {"an unknown command", {with([](TestProgram* p) { p->commands[0].kind = 4; })}},
        {"a literal with a third field", {with([](TestProgram* p) { p->commands[2].c = 1; })}},
        {"adds left over", {with([](TestProgram* p) { p->adds += "!"; })}},
        {"literals left over", {with([](TestProgram* p) { p->literals += "!"; })}},
        {"too few literals", {with([](TestProgram* p) { p->literals.pop_back(); })}},
    };
    Block b;
    ASSERT_EQ(Read(b.File(CompactSectionBytes({FirstProgram()}))), PatchReadOk);
    for (const Case& c : cases)
        EXPECT_EQ(Read(b.File(CompactSectionBytes(c.programs))), PatchReadDamaged) << c.name;
}

TEST(CompactSection, RefusesAStreamThatDoesNotDecodeToItsParts) {
    std::string commands, adds, literals;
    CompactParts({FirstProgram()}, &commands, &adds, &literals);
    std::string all = commands + adds + literals;
    struct Case {
        const char* name;
        std::string section;
    };
    std::string flagged = commands;
    flagged[1] = 1;
    const Case cases[] = {
        {"a stream one byte short", SectionOf(commands, adds, literals, RawDeflate(all.substr(1)))},
        {"a stream one byte long", SectionOf(commands, adds, literals, RawDeflate(all + "!"))},
        {"bytes after the stream", SectionOf(commands, adds, literals, RawDeflate(all) + "x")},
        {"a program's flags",
         SectionOf(flagged, adds, literals, RawDeflate(flagged + adds + literals))},
        {"a commands part cut inside a command",
         SectionOf(commands.substr(0, commands.size() - 1), adds, literals, RawDeflate(all))},
        {"a stream length that is not the section's",
         [&] {
             std::string s = SectionOf(commands, adds, literals, RawDeflate(all));
             s[12] = (char)(s[12] + 1);
             return s;
         }()},
        {"a section shorter than its header", std::string(15, '\0')},
    };
    Block b;
    for (const Case& c : cases) EXPECT_EQ(Read(b.File(c.section)), PatchReadDamaged) << c.name;
}

// The section lies between the op records and the versions section; a
// trailer that declares more or fewer bytes for it is refused.
TEST(CompactSection, MustFillTheBodyBetweenRecordsAndVersions) {
    Block b;
    std::string section = CompactSectionBytes({FirstProgram()});
    // Built with one byte of the section counted as op records: the trailer
    // declares a section one byte shorter than the bytes after the records.
    std::string file = b.File(section);
    PatcherFile out;
    ASSERT_EQ(Read(file, &out), PatchReadOk);
    PatchTrailer t = out.trailer;
    for (int delta : {-1, 1}) {
        t.compactLength = out.trailer.compactLength + delta;
        std::string trailer(TrailerLength(&t), '\0');
        WriteTrailer(&t, (uint8_t*)&trailer[0]);
        std::string changed = file.substr(0, file.size() - trailer.size()) + trailer;
        EXPECT_EQ(Read(changed), PatchReadDamaged) << delta;
    }
}

std::string Flipped(std::string file, size_t bit) {
    file[bit / 8] = (char)(file[bit / 8] ^ (1 << bit % 8));
    return file;
}

// Every single bit of the body (op records, section), the trailer and its
// magic: none flipped reads as an intact block.
TEST(CompactSection, NoOneBitFlipGetsPast) {
    Block b;
    std::string file = b.File(CompactSectionBytes({FirstProgram()}));
    PatcherFile out;
    ASSERT_EQ(Read(file, &out), PatchReadOk);
    size_t bodyStart = (size_t)out.blockOffset;
    for (size_t bit = bodyStart * 8; bit < file.size() * 8; bit++)
        ASSERT_NE(Read(Flipped(file, bit)), PatchReadOk) << "bit " << bit;
}

// A section whose last bytes spell the versions magic is followed by an
// empty versions section, and still reads.
TEST(CompactSection, ReadsBeforeAVersionsSection) {
    Block b;
    PatchTrailer t;
    memset(&t, 0, sizeof t);
    t.stepCount = 2;
    std::string versions(VersionsSize(&t, true), '\0');
    WriteVersions(&t, true, (uint8_t*)&versions[0]);
    std::string section = CompactSectionBytes({FirstProgram()}) + versions;
    // The section itself does not end with the magic; the builder adds the
    // empty versions section only when it does, so build by hand: the
    // section counted without the versions bytes.
    std::string file = b.File(CompactSectionBytes({FirstProgram()}));
    PatcherFile out;
    ASSERT_EQ(Read(file, &out), PatchReadOk);
    std::string withVersions;
    {
        std::string body(PatchBodySize(&b.patch), '\0');
        WritePatchBody(&b.patch, (uint8_t*)&body[0]);
        body += section;
        PatchTrailer v = out.trailer;
        v.bodyLength = (uint32_t)body.size();
        v.bodyCrc = Crc32OfBytes((const uint8_t*)body.data(), (int32_t)body.size());
        std::string trailer(TrailerLength(&v), '\0');
        WriteTrailer(&v, (uint8_t*)&trailer[0]);
        withVersions = std::string("MZ stub ") +
                       std::string((const char*)PatchMarkerBytes, MarkerLength) + body + trailer;
    }
    ASSERT_EQ(Read(withVersions, &out), PatchReadOk);
    EXPECT_TRUE(out.compact.steps[0].present);
}

} // namespace
