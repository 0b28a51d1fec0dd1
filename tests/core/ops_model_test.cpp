// The engine against its literal model (ops_model.h) on random files and
// op tables, and the model against rows worked out by hand.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/ops.h"
#include "ops_model.h"
#include "ops_test_support.h"
#include "test_files.h"
#include "tests/bytes.h"

namespace {

using ops_model::RunModel;
using ops_model::Text;

// Bytes that make patterns, their blanks and wildcards collide often.
const char Alphabet[] = {'A', 'B', 'x', '?', '*', (char)0xBE, (char)0xBD, (char)0xC0, '\0'};

std::string RandomBytes(std::mt19937& rng, size_t n, bool wildcards) {
    std::string s(n, '\0');
    size_t letters = wildcards ? sizeof Alphabet : 3; // A, B, x only
    for (char& c : s) c = Alphabet[rng() % letters];
    return s;
}

std::string RandomPattern(std::mt19937& rng, bool masked, bool allowRun) {
    std::string p = RandomBytes(rng, rng() % 5, false);
    if (masked) {
        for (char& c : p)
            if (rng() % 3 == 0) c = '?';
        if (allowRun && !p.empty() && rng() % 6 == 0) p[rng() % p.size()] = '*';
    } else if (rng() % 8 == 0 && !p.empty()) {
        p[rng() % p.size()] = '?'; // literal in plain kinds
    }
    return p;
}

int32_t RandomOffset(std::mt19937& rng, size_t size) {
    switch (rng() % 10) {
    case 0: return -1 - (int32_t)(rng() % 3);
    case 1: return (int32_t)(size + rng() % 8); // at or past the end
    case 2: return 0;
    case 3: { // near a window or block boundary
        static const int32_t marks[] = {1024, 2048, 32768, 65536};
        int32_t m = marks[rng() % 4];
        return std::max(0, m - 4 + (int32_t)(rng() % 8));
    }
    default: return size ? (int32_t)(rng() % size) : 0;
    }
}

std::string MakeFile(std::mt19937& rng, size_t size) {
    if (size <= 4096) return RandomBytes(rng, size, true);
    // Large files: mostly bytes that seldom form a pattern, with occurrences
    // planted around the window and block boundaries.
    std::string s = PatternBytes(size, (uint32_t)rng());
    for (int i = 0; i < 24; i++) {
        static const size_t marks[] = {1024, 2048, 32768, 65536, 98304};
        size_t at = marks[rng() % 5] - 6 + rng() % 12;
        if (rng() % 3 == 0) at = rng() % size;
        std::string piece = RandomBytes(rng, 1 + rng() % 6, true);
        if (at + piece.size() <= size) s.replace(at, piece.size(), piece);
    }
    return s;
}

size_t RandomSize(std::mt19937& rng) {
    switch (rng() % 12) {
    case 0: return 1020 + rng() % 10;
    case 1: return 2040 + rng() % 16;
    case 2: return 32760 + rng() % 20;
    case 3: return 65530 + rng() % 12;
    case 4: return 98300 + rng() % 10;
    default: return rng() % 48;
    }
}

std::vector<PatchOp> RandomOps(std::mt19937& rng, size_t size) {
    std::vector<PatchOp> ops;
    int count = 1 + (int)(rng() % 4);
    for (int i = 0; i < count; i++) {
        int roll = (int)(rng() % 16);
        int kinds = roll < 6    ? roll
                    : roll < 10 ? (int)OpMaskReplaceAll
                    : roll < 12 ? (int)OpReplaceAll
                    : roll < 15 ? (int)OpMaskReplaceFirst
                                : 6 + (int)(rng() % 250);
        uint8_t kind = (uint8_t)kinds;
        bool masked = kind == OpMaskReplaceFirst || kind == OpMaskReplaceAll;
        // "*" in a pattern makes the matcher try every split: small files only.
        std::string pattern =
            kind == OpWrite || kind == OpTruncate ? "" : RandomPattern(rng, masked, size <= 64);
        std::string data = RandomBytes(rng, rng() % 6, true);
        if (kind == OpTruncate) data.clear();
        ops.push_back(MakeOp(kind, RandomOffset(rng, size), data, pattern));
    }
    return ops;
}

std::string Describe(const std::vector<PatchOp>& ops) {
    std::string s;
    for (const PatchOp& op : ops) {
        s += "kind " + std::to_string(op.kind) + " at " + std::to_string(op.offset) + " data '" +
             Text(op.data) + "' pattern '" + Text(op.pattern) + "'; ";
    }
    return s;
}

TEST(OpsModel, EngineMatchesTheModel) {
    std::mt19937 rng(20261211);
    TempDir dir;
    std::string path = dir.Join("t.bin");
    int failures = 0;
    for (int iteration = 0; iteration < 2500 && failures < 5; iteration++) {
        size_t size = RandomSize(rng);
        std::string before = MakeFile(rng, size);
        std::vector<PatchOp> ops = RandomOps(rng, size);
        WriteFileBytes(path, before);
        EngineOutcome engine = RunEngine(path, ops);
        EngineOutcome model = RunModel(before, ops);
        if (!(engine == model)) failures++;
        EXPECT_TRUE(SameBytes(engine.file, model.file))
            << iteration << " size " << size << ": " << Describe(ops);
        EXPECT_EQ(engine.written, model.written) << iteration << ": " << Describe(ops);
        EXPECT_EQ(engine.truncated, model.truncated) << iteration;
        EXPECT_EQ(engine.progress, model.progress) << iteration << ": " << Describe(ops);
    }
}

// The model itself against rows worked out by hand, so that the comparison
// above does not rest on a model that shares a mistake with the engine.
TEST(OpsModel, ModelAgreesWithHandWorkedRows) {
    struct Row {
        std::string before;
        std::vector<PatchOp> ops;
        std::string after;
        int32_t written;
        std::vector<int32_t> progress;
    };
    const std::vector<Row> rows = {
        {"ABAB", {MakeOp(OpReplaceAll, 0, "XYZ", "AB")}, "XYXYZ", 6, {0, 125, 0}},
        {"AAA", {MakeOp(OpReplaceAll, 0, "B", "AA")}, "BBA", 2, {0, 33, 67, 100, 0}},
        {"zzAbCzz", {MakeOp(OpMaskReplaceFirst, 0, "?X?", "A?C")}, "zzAXCzz", 1, {0, 0}},
        {std::string(65536, 'z'),
         {MakeOp(OpReplaceAll, 0, "XY", "AB")},
         std::string(65536, 'z'),
         0,
         {0, 50, 100, 100, 0}},
    };
    for (const Row& row : rows) {
        EngineOutcome m = RunModel(row.before, row.ops);
        EXPECT_EQ(m.file, row.after);
        EXPECT_EQ(m.written, row.written);
        EXPECT_EQ(m.progress, row.progress);
    }
}

} // namespace
