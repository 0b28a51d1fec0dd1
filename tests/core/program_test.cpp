// A step's compact program run in place by the patch run: the file comes
// out as the literal model makes it on a copy, whatever the moves' overlaps
// and sizes; the bar moves through 0..100; the dry run leaves the file
// alone; and a failing disk at any call either leaves the result exactly or
// reports a failure with the original in place or put back.
#include "engine/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compact_builder.h"
#include "engine/crc32.h"
#include "engine/overlay.h"
#include "engine/run.h"
#include "faulty_files.h"
#include "ops_test_support.h"
#include "test_files.h"

namespace {

uint32_t CrcOf(const std::string& bytes) {
    return Crc32Update((const uint8_t*)bytes.data(), (int32_t)bytes.size(), 0xFFFFFFFFu) ^
           0xFFFFFFFFu;
}

// A one-step patcher whose step runs ops, then program; read back so that
// its section is what the reader made of it.
struct CompactPatch {
    std::vector<PatchOp> ops;
    PatchData patch{};
    StepResult results[MaxSteps] = {};
    std::string file;
    PatcherFile read;
    PatchData loaded{};

    std::vector<uint8_t> decoded; // where the stream is kept, when it is

    // keep: read as the tool reads, with the stream kept decoded.
    CompactPatch(const std::string& original, const TestProgram& program,
                 std::vector<PatchOp> opRecords = {}, bool keep = false) {
        ops = opRecords;
        SetTextZ(&patch.header.windowTitle, "t");
        patch.header.stepCount = 1;
        PatchStep& s = patch.steps[0];
        s.opCount = (int32_t)ops.size();
        s.ops = ops.empty() ? nullptr : ops.data();
        s.checkSize = 1;
        s.expectedSize = (uint32_t)original.size();
        s.checkCrc = 1;
        s.expectedCrc = CrcOf(original);
        std::string result = Expected(original, program);
        results[0] = {1, (uint32_t)result.size(), CrcOf(result)};
        file = PatcherWithSection("MZ", &patch, results, CompactSectionBytes({program}));
        CompactRoom room = {&decoded, [](void* context, uint32_t length) {
                                std::vector<uint8_t>* kept = (std::vector<uint8_t>*)context;
                                kept->resize(length + 1);
                                return kept->data();
                            }};
        EXPECT_EQ(ReadPatcherFile((const uint8_t*)file.data(), (int32_t)file.size(),
                                  PatchMarkerBytes, &loaded, &read, keep ? &room : nullptr),
                  PatchReadOk);
        EXPECT_EQ(read.compact.decoded != nullptr, keep);
    }
    ~CompactPatch() { ReleaseOperations(&loaded); }

    // What the op records make of original (writes only), then the program.
    std::string Expected(std::string original, const TestProgram& program) const {
        for (const PatchOp& op : ops) original.replace(op.offset, op.data.length, op.data.bytes);
        return ModelApply(original, program);
    }

    StepTerms Terms() const {
        StepTerms terms = {};
        terms.result = &read.trailer.results[0];
        terms.compact = &read.compact;
        terms.step = 0;
        return terms;
    }
    const PatchStep* Step() const { return &loaded.steps[0]; }
};

// A program of every kind of command: moves that overlap from either side,
// an add, a literal run, the room past the old end, and the final length.
TestProgram Mixed(uint32_t size, uint32_t reserve, uint32_t final) {
    TestProgram p;
    p.reserveLength = reserve;
    p.finalLength = final;
    p.commands.push_back(MoveCommand(0, size / 10, size / 2));                 // towards the end
    p.commands.push_back(MoveCommand(size * 7 / 10, size * 6 / 10, size / 4)); // towards the start
    p.commands.push_back(AddCommand(&p, size / 20, PatternBytes(size / 5, 3)));
    p.commands.push_back(LiteralCommand(&p, size - 10, PatternBytes(reserve - size + 10, 4)));
    p.commands.push_back(MoveCommand(size - 300, 0, 300)); // reads the literals just written
    return p;
}

// Thousands of short commands at random places, to and fro across the
// blocks the engine holds in memory, some across a block's end, some longer
// than a block (which go straight to the file), growing the file: what a
// rebuilt program's program is like.
TestProgram Scattered(uint32_t size, uint32_t reserve, uint32_t final, int count) {
    TestProgram p;
    p.reserveLength = reserve;
    p.finalLength = final;
    uint32_t x = 99;
    auto next = [&x](uint32_t below) {
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % below;
    };
    for (int i = 0; i < count; i++) {
        uint32_t length = i % 500 == 0  ? reserve / 4 + next(reserve / 16)
                          : i % 20 == 0 ? 16384 + next(reserve / 20)
                                        : 1 + next(3000);
        uint32_t to = next(reserve - length);
        switch (next(3)) {
        case 0: p.commands.push_back(MoveCommand(next(size - length), to, length)); break;
        case 1: p.commands.push_back(AddCommand(&p, to, PatternBytes(length, i))); break;
        default: p.commands.push_back(LiteralCommand(&p, to, PatternBytes(length, i + 7))); break;
        }
    }
    return p;
}

struct Case {
    const char* name;
    uint32_t size;
    TestProgram program;
};

std::vector<Case> Cases() {
    TestProgram shrink;
    shrink.reserveLength = 3000;
    shrink.finalLength = 1200;
    shrink.commands = {MoveCommand(2000, 0, 1000)};
    shrink.commands.push_back(LiteralCommand(&shrink, 1000, "tail"));
    TestProgram empty;
    empty.reserveLength = empty.finalLength = 500;
    TestProgram big = Mixed(1500000, 1700000, 1650000); // chunks of every command
    return {{"grows", 3000, Mixed(3000, 4000, 3900)},
            {"shrinks", 3000, shrink},
            {"keeps its length", 5000, Mixed(5000, 5000, 5000)},
            {"moves, adds and writes in chunks", 1500000, big},
            {"short commands all over", 1000000, Scattered(1000000, 1100000, 1050000, 3000)},
            {"no commands", 500, empty}};
}

struct Ran {
    StepOutcome outcome;
    std::string target;
    std::vector<int32_t> progress;
};

void Record(void* context, int32_t position) {
    ((std::vector<int32_t>*)context)->push_back(position);
}

Ran RunOn(const CompactPatch& p, const std::string& original, const FileLayer* files = nullptr) {
    TempDir dir;
    std::string path = dir.Write("target.bin", original);
    Ran r;
    RunShell shell = {};
    shell.context = &r.progress;
    shell.progress = Record;
    shell.files = files;
    StepTerms terms = p.Terms();
    RunStepCore(p.Step(), path.c_str(), &terms, &shell, &r.outcome);
    r.target = ReadFileBytes(path);
    return r;
}

// Decoding as it goes, as the patcher does, and from the stream kept
// decoded, as the tool does.
TEST(Program, RunsInPlaceAsTheModelDoes) {
    for (bool keep : {false, true}) {
        for (const Case& c : Cases()) {
            std::string original = PatternBytes(c.size, 17);
            CompactPatch p(original, c.program, {}, keep);
            Ran r = RunOn(p, original);
            ASSERT_EQ(r.outcome.error, RunOk) << c.name << keep;
            EXPECT_TRUE(r.target == ModelApply(original, c.program)) << c.name << keep;
            EXPECT_EQ(r.outcome.written, (int64_t)p.read.compact.steps[0].work) << c.name;
            EXPECT_EQ(r.outcome.truncated, c.program.finalLength < c.size) << c.name;
        }
    }
}

// In memory, as a writer checks what it wrote: the same bytes as the model.
TEST(Program, RunsOnBytesInMemoryAsTheModelDoes) {
    for (const Case& c : Cases()) {
        std::string original = PatternBytes(c.size, 17);
        CompactPatch p(original, c.program);
        std::string bytes = original;
        bytes.resize(c.program.reserveLength > c.size ? c.program.reserveLength : c.size, 'z');
        uint32_t length = 0;
        ASSERT_TRUE(ApplyProgramToBytes(&p.read.compact, 0, (uint8_t*)&bytes[0], c.size,
                                        (uint32_t)bytes.size(), &length))
            << c.name;
        EXPECT_EQ(length, c.program.finalLength) << c.name;
        bytes.resize(length);
        EXPECT_TRUE(bytes == ModelApply(original, c.program)) << c.name;
        // Less room than the program needs: refused before anything runs.
        if (c.program.reserveLength > 0) {
            EXPECT_FALSE(ApplyProgramToBytes(&p.read.compact, 0, (uint8_t*)&bytes[0], 0,
                                             c.program.reserveLength - 1, &length))
                << c.name;
        }
    }
}

TEST(Program, RunsAfterTheStepsOpRecords) {
    std::string original = PatternBytes(3000, 5);
    CompactPatch p(original, Mixed(3000, 3500, 3400), {MakeOp(OpWrite, 100, "records first")});
    Ran r = RunOn(p, original);
    ASSERT_EQ(r.outcome.error, RunOk);
    EXPECT_TRUE(r.target == p.Expected(original, Mixed(3000, 3500, 3400)));
}

TEST(Program, ATargetThatIsTheResultIsLeftAlone) {
    std::string original = PatternBytes(3000, 5);
    CompactPatch p(original, Mixed(3000, 4000, 3900));
    const std::string result = ModelApply(original, Mixed(3000, 4000, 3900));
    Ran r = RunOn(p, result);
    EXPECT_EQ(r.outcome.error, RunOk);
    EXPECT_EQ(r.outcome.verdict, VerdictAlreadyPatched);
    EXPECT_TRUE(r.target == result);
}

// The bar: every position within 0..100, rising through the program's
// work, and back to 0 when a pass ends.
TEST(Program, ProgressMovesThroughTheSamePositions) {
    std::string original = PatternBytes(1500000, 6);
    TestProgram program = Mixed(1500000, 1700000, 1650000);
    CompactPatch p(original, program);
    Ran r = RunOn(p, original);
    ASSERT_EQ(r.outcome.error, RunOk);
    ASSERT_FALSE(r.progress.empty());
    EXPECT_EQ(r.progress.back(), 0);
    bool reached = false;
    int32_t last = 0;
    for (int32_t position : r.progress) {
        EXPECT_GE(position, 0);
        EXPECT_LE(position, 100);
        if (position == 100) reached = true;
        if (position != 0) {
            EXPECT_GE(position, last);
        }
        last = position; // a pass that ends goes back to 0
    }
    EXPECT_TRUE(reached);
}

// Through an overlay: the file underneath is only read, and the overlay
// holds the result.
TEST(Program, DryRunThroughTheOverlayLeavesTheFile) {
    std::string original = PatternBytes(3000, 8);
    TestProgram program = Mixed(3000, 4000, 3900);
    CompactPatch p(original, program);
    TempDir dir;
    std::string path = dir.Write("target.bin", original);
    PlatformFile file;
    ASSERT_TRUE(OsFileLayer.open(nullptr, path.c_str(), FileReadOnly, &file));
    Overlay overlay;
    OverlayStart(&overlay, &OsFileLayer, file, (int32_t)original.size());
    FileLayer layer = OverlayLayer(&overlay);
    OpsOutcome outcome;
    ApplyProgramTo(&p.read.compact, 0, &layer, file, (int64_t)original.size(), nullptr, &outcome);
    ASSERT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.length, 3900);
    std::string result(3900, '\0');
    int32_t got = 0;
    ASSERT_TRUE(layer.seek(&overlay, file, 0));
    ASSERT_TRUE(layer.read(&overlay, file, &result[0], 3900, &got));
    EXPECT_EQ(got, 3900);
    EXPECT_TRUE(result == ModelApply(original, program));
    OverlayRelease(&overlay);
    OsFileLayer.close(nullptr, file);
    EXPECT_TRUE(ReadFileBytes(path) == original);
}

TEST(Program, ChecksOnlyWritesNothing) {
    std::string original = PatternBytes(3000, 5);
    CompactPatch p(original, Mixed(3000, 4000, 3900));
    TempDir dir;
    std::string path = dir.Write("target.bin", original);
    StepTerms terms = p.Terms();
    terms.checksOnly = true;
    StepOutcome outcome;
    RunStepCore(p.Step(), path.c_str(), &terms, nullptr, &outcome);
    EXPECT_EQ(outcome.error, RunOk);
    EXPECT_EQ(outcome.verdict, VerdictOriginal);
    EXPECT_TRUE(ReadFileBytes(path) == original);
}

// A disk with room for capacity bytes in the target: a write that would
// take the file past it fails, as a full disk's does, and writes nothing.
struct SmallDisk {
    int64_t capacity;
    int64_t position = 0;
    uint32_t lastError = 0;
};

FileLayer SmallDiskLayer(SmallDisk* disk) {
    FileLayer layer = OsFileLayer;
    layer.context = disk;
    layer.seek = [](void* c, PlatformFile file, int32_t position) {
        ((SmallDisk*)c)->position = position;
        return OsFileLayer.seek(nullptr, file, position);
    };
    layer.write = [](void* c, PlatformFile file, const void* bytes, int32_t count) {
        SmallDisk* d = (SmallDisk*)c;
        if (d->position + count > d->capacity) {
            d->lastError = 28; // ENOSPC
            return false;
        }
        d->position += count;
        return OsFileLayer.write(nullptr, file, bytes, count);
    };
    layer.lastError = [](void* c) {
        SmallDisk* d = (SmallDisk*)c;
        return d->lastError ? d->lastError : OsFileLayer.lastError(nullptr);
    };
    return layer;
}

TEST(Program, AFullDiskStopsTheGrowthBeforeAByteChanges) {
    std::string original = PatternBytes(3000, 9);
    CompactPatch p(original, Mixed(3000, 40000, 39000));
    SmallDisk disk = {10000};
    FileLayer layer = SmallDiskLayer(&disk);
    Ran r = RunOn(p, original, &layer);
    EXPECT_EQ(r.outcome.error, RunWriteFailed);
    EXPECT_EQ(r.outcome.osError, 28u);
    EXPECT_FALSE(r.outcome.changed);
    EXPECT_TRUE(r.target == original);
}

bool WantBackup(void* context) { return *(bool*)context; }

struct Trial {
    StepOutcome outcome;
    std::string target, backup;
    bool backupExists;
    int calls;
};

// The sweep's step: moves both ways, an add and a literal run over a file
// that grows, in chunks (the moves are longer than the engine's buffer).
Trial SweepRun(const CompactPatch& p, const std::string& original, FaultPlan plan, bool backup) {
    TempDir dir;
    std::string path = dir.Write("target.bin", original);
    FileLayer files = FaultyFileLayer(&plan);
    RunShell shell = {};
    shell.context = &backup;
    shell.files = &files;
    shell.backupWanted = WantBackup;
    StepTerms terms = p.Terms();
    Trial t;
    RunStepCore(p.Step(), path.c_str(), &terms, &shell, &t.outcome);
    t.target = ReadFileBytes(path);
    t.backupExists = FileExists(path + ".bak");
    t.backup = t.backupExists ? ReadFileBytes(path + ".bak") : "";
    t.calls = plan.calls;
    return t;
}

void SweepFailures(const Case& c) {
    SCOPED_TRACE(c.name);
    std::string original = PatternBytes(c.size, 12);
    const TestProgram& program = c.program;
    CompactPatch p(original, program);
    const std::string patched = ModelApply(original, program);
    Trial clean = SweepRun(p, original, FaultPlan(), true);
    ASSERT_EQ(clean.outcome.error, RunOk);
    ASSERT_TRUE(clean.target == patched);
    int failures = 0, restores = 0;
    for (bool backup : {true, false})
        for (bool persist : {false, true})
            for (int n = 1; n <= clean.calls; n++) {
                FaultPlan plan;
                plan.failAt = n;
                plan.persist = persist;
                plan.error = persist ? 28 : 5; // ENOSPC from call n on, EIO once
                Trial t = SweepRun(p, original, plan, backup);
                std::string where = "call " + std::to_string(n) + (persist ? " on" : " once") +
                                    (backup ? ", backup" : ", no backup");
                if (t.backupExists) {
                    EXPECT_TRUE(t.backup == original) << where;
                }
                if (t.outcome.error == RunOk) {
                    EXPECT_TRUE(t.target == patched) << where;
                    continue;
                }
                failures++;
                if (t.outcome.restored) restores++;
                bool untouched = t.target == original;
                // Changed and not put back: only where the run says so (a
                // result that cannot be read back is not the promised one).
                if (!untouched) {
                    EXPECT_TRUE(t.outcome.error == RunWriteFailed ||
                                t.outcome.error == RunResultMismatch)
                        << where << ": " << t.outcome.error;
                    EXPECT_FALSE(t.outcome.restored) << where;
                    EXPECT_TRUE(t.outcome.changed) << where;
                }
                // One failure with a backup made: the original comes back.
                if (!persist && t.outcome.backupMade) {
                    EXPECT_TRUE(untouched) << where << ": " << t.outcome.error;
                }
            }
    EXPECT_GT(failures, clean.calls);
    EXPECT_GT(restores, 0);
}

// Each failure of a file call, once or from then on, with and without a
// backup: for large commands, and for short ones held in blocks whose
// changes reach the file only when they leave or the program ends.
TEST(Program, NoFailureReadsAsSuccess) {
    for (const Case& c : {Case{"large commands", 700000, Mixed(700000, 800000, 790000)},
                          Case{"short commands", 150000, Scattered(150000, 170000, 160000, 300)}})
        SweepFailures(c);
}

} // namespace
