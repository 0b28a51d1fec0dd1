/*
 * Runs lists of patch operations on temporary files through RunEngine, then compares four things
 * with hand-worked expectations: the resulting bytes, the written count, the truncated flag and
 * the sequence of reported progress percentages. Separate tests cover targets that cannot be
 * opened for writing, the rounding of ProgressPercent, the agreement of the cached ProgressAt with
 * that division, the byte helpers and ResetProgress. The one- and two-letter helpers below build
 * single operations, and Put and Z build the expected file contents.
 */
#include "engine/ops.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "ops_test_support.h"
#include "test_files.h"

namespace {

// Lays bytes over a copy of s, first padding with zero bytes if the write reaches past the end.
// For example, Put("ab", 3, "X") resizes to 4 and gives "ab\0X".
std::string Put(std::string s, size_t at, const std::string& bytes) {
    if (s.size() < at + bytes.size()) s.resize(at + bytes.size(), '\0');
    s.replace(at, bytes.size(), bytes);
    return s;
}

std::string Z(size_t n) { return std::string(n, 'z'); }

// Writes and truncations carry no pattern, and T also carries no data.
PatchOp W(int32_t at, const std::string& d) { return MakeOp(OpWrite, at, d); }
PatchOp T(int32_t at) { return MakeOp(OpTruncate, at, ""); }
// The search kinds take the replacement data before the pattern, the same order MakeOp receives
// them in.
PatchOp RF(int32_t at, const std::string& d, const std::string& p) {
    return MakeOp(OpReplaceFirst, at, d, p);
}
PatchOp RA(int32_t at, const std::string& d, const std::string& p) {
    return MakeOp(OpReplaceAll, at, d, p);
}
PatchOp MF(int32_t at, const std::string& d, const std::string& p) {
    return MakeOp(OpMaskReplaceFirst, at, d, p);
}
PatchOp MA(int32_t at, const std::string& d, const std::string& p) {
    return MakeOp(OpMaskReplaceAll, at, d, p);
}

// The expected outcome of one run. written is the byte count the engine reports, and progress is
// every percentage it sends, in order.
struct Row {
    const char* name;
    std::string before;
    std::vector<PatchOp> ops;
    std::string after;
    int32_t written;
    bool truncated;
    std::vector<int32_t> progress;
};

TEST(Ops, EdgeCases) {
    // The 100 bytes come from PatternBytes with seed 1, and the hand-worked rows rely only on
    // their length.
    const std::string hundred = PatternBytes(100, 1);
    // 40000 bytes is more than one 32768-byte block, so an occurrence planted at 32766 or 32767
    // lies on the block boundary.
    const std::string z40k = Z(40000);
    // A table: one row a line, as written.
    // clang-format off
    const std::vector<Row> rows = {
        {"no operations", "abc", {}, "abc", 0, false, {}},
        {"write inside", hundred, {W(10, "WXYZ")}, Put(hundred, 10, "WXYZ"), 4, false, {}},
        {"write beyond the end leaves a gap of zeros", hundred, {W(150, "WXYZ")},
         hundred + std::string(50, '\0') + "WXYZ", 4, false, {}},
        {"write nothing", hundred, {W(10, "")}, hundred, 0, false, {}},
        {"write on an empty file", "", {W(0, "XY")}, "XY", 2, false, {}},
        {"truncate inside", hundred, {T(50)}, hundred.substr(0, 50), 0, true, {}},
        {"truncate beyond the end grows", hundred, {T(150)}, hundred + std::string(50, '\0'), 0, true, {}},
        {"replace all", "ABxAB", {RA(0, "XY", "AB")}, "XYxXY", 4, false, {0, 100, 0}},
        {"replace first", "ABxAB", {RF(0, "XY", "AB")}, "XYxAB", 2, false, {0, 0}},
        {"occurrence begun before the offset", "xABx", {RA(2, "XY", "AB")}, "xABx", 0, false, {50, 100, 0}},
        {"offset beyond the end", hundred, {RA(150, "XY", "AB")}, hundred, 0, false, {150, 0}},
        {"first with empty data", "xxABxx", {RF(0, "", "AB")}, "xxABxx", 0, false, {0, 0}},
        {"pattern absent", "xxABxx", {RA(0, "XY", "QQ")}, "xxABxx", 0, false, {0, 100, 0}},
        {"empty pattern", "xxABxx", {RA(0, "XY", "")}, "xxABxx", 0, false, {0, 100, 0}},
        {"last window shorter than the pattern", "xxxA", {RA(3, "XY", "AB")}, "xxxA", 0, false, {75, 100, 0}},
        {"data longer than the pattern", "ABAB", {RA(0, "XYZ", "AB")}, "XYXYZ", 6, false, {0, 125, 0}},
        {"data shorter than the pattern", "AAA", {RA(0, "B", "AA")}, "BBA", 2, false, {0, 33, 67, 100, 0}},
        {"keep bytes", "zzAbCzz", {MF(0, "?X?", "A?C")}, "zzAXCzz", 1, false, {0, 0}},
        {"wildcard leftmost occurrence", "xxABCxx", {MA(0, "123", "A?C")}, "xx123xx", 3, false, {0, 71, 100, 0}},
        {"plain kinds take ? literally", "AbA?", {RA(0, "X?", "A?")}, "AbX?", 2, false, {0, 100, 0}},
        {"masked without ? reads 32768-byte blocks and keeps bytes", Put(Z(65536), 100, "AB"),
         {MA(0, "?Y", "AB")}, Put(Z(65536), 100, "AY"), 1, false, {0, 50, 100, 100, 0}},
        {"plain occurrence across the block end", Put(z40k, 32767, "AB"), {RA(0, "XY", "AB")},
         Put(z40k, 32767, "XY"), 2, false, {0, 82, 82, 100, 0}},
        {"wildcard occurrence across the window end", Put(Z(2048), 1023, "Ab"), {MA(0, "XY", "A?")},
         Put(Z(2048), 1023, "Ab"), 0, false, {0, 50, 100, 0}},
        {"wildcard occurrence across the window end after a replacement",
         Put(Put(Z(2048), 1023, "Ab"), 10, "Aq"), {MA(0, "XY", "A?")},
         Put(Put(Z(2048), 1023, "XY"), 10, "XY"), 4, false, {0, 1, 50, 100, 0}},
        {"occurrence in the block overlap counted twice", Put(z40k, 32766, "AB"), {RA(0, "AB", "AB")},
         Put(z40k, 32766, "AB"), 4, false, {0, 82, 82, 100, 0}},
        {"blocks overlap by pattern length + 1", Z(65536), {RA(0, "XY", "AB")}, Z(65536), 0, false,
         {0, 50, 100, 100, 0}},
        {"kind 6 is replace all", "ABxAB", {MakeOp(6, 0, "XY", "AB")}, "XYxXY", 4, false, {0, 100, 0}},
        {"kind 255 is replace all", "ABxAB", {MakeOp(255, 0, "X?", "A?")}, "ABxAB", 0, false, {0, 100, 0}},
        {"search on an empty file", "", {RA(0, "XY", "AB"), MA(0, "XY", "A?")}, "", 0, false, {0, 0}},
        {"the size is taken once, at opening", "AB", {W(2, "ABAB"), RA(0, "XY", "AB")}, "XYXYXY", 10,
         false, {0, 300, 0}},
        {"later operations see earlier ones", "ABAB", {W(0, "CD"), RA(0, "XY", "AB"), T(3)}, "CDX", 4,
         true, {0, 100, 0}},
        {"keep-byte skip past the end, then a write", "xxAB", {MF(0, "???X", "AB")},
         std::string("xxAB\0X", 6), 1, false, {0, 0}},
        {"keep-byte skips past the end grow nothing", "xxAB", {MF(0, "X???", "AB")}, "xxXB", 1, false, {0, 0}},
        // Operations that would never end by the plain rules, and where they stop.
        {"replace all with empty data ends once its window repeats", "xxABxx", {RA(0, "", "AB")}, "xxABxx",
         0, false, {0, 33, 0}},
        {"all-wildcard pattern: each window replaced once", "abcde", {MA(0, "XY", "??")}, "XYXYe", 4, false,
         {0, 40, 80, 100, 0}},
        {"all-wildcard pattern, empty data", "abcde", {MA(0, "", "??")}, "abcde", 0, false, {0, 0}},
        {"wildcard pattern with a run", "abcde", {MA(0, "X", "?*")}, "XXXXX", 5, false,
         {0, 20, 40, 60, 80, 100, 0}},
        // Offsets below 0 reach nothing.
        {"negative offsets", hundred,
         {W(-1, "XY"), T(-5), RA(-1, "XY", hundred.substr(0, 2)), MA(-3, "X", "?")}, hundred, 0, false,
         {0, 0}},
        {"progress beyond 32 bits is clamped", "A", {RA(INT32_MAX, "X", "A")}, "A", 0, false, {INT32_MAX, 0}},
    };
    // clang-format on
    TempDir dir;
    // Every row rewrites the same t.bin from its own before, so no row sees what an earlier row
    // did.
    for (const Row& row : rows) {
        std::string path = dir.Write("t.bin", row.before);
        EngineOutcome got = RunEngine(path, row.ops);
        EXPECT_EQ(got.file, row.after) << row.name;
        EXPECT_EQ(got.written, row.written) << row.name;
        EXPECT_EQ(got.truncated, row.truncated) << row.name;
        // The whole progress vector must match, including the 0 that closes each search row in the
        // table.
        EXPECT_EQ(got.progress, row.progress) << row.name;
    }
}

// Two ways the target can fail to open for writing: it is missing, or it is read-only. Either way
// the engine must report no writes, no truncation and no progress, whatever the operations are.
TEST(Ops, TargetThatDoesNotOpen) {
    TempDir dir;
    std::vector<PatchOp> ops = {W(0, "XY"), RA(0, "XY", "ab"), T(1)};
    EngineOutcome missing = RunEngine(dir.Join("missing.bin"), ops);
    EXPECT_EQ(missing.written, 0);
    EXPECT_FALSE(missing.truncated);
    EXPECT_TRUE(missing.progress.empty());
    // The write at offset 0 must not create the missing file.
    EXPECT_FALSE(FileExists(dir.Join("missing.bin")));

    std::string path = dir.Write("ro.bin", "abcabc");
    // With the file read-only, its six bytes must come back unchanged.
    MakeReadOnly(path);
    EngineOutcome readOnly = RunEngine(path, ops);
    EXPECT_EQ(readOnly.written, 0);
    EXPECT_FALSE(readOnly.truncated);
    EXPECT_TRUE(readOnly.progress.empty());
    EXPECT_EQ(readOnly.file, "abcabc");
}

TEST(Ops, ProgressPercent) {
    // A table: one row a line, as written.
    // clang-format off
    struct Case { int64_t position, size; int32_t percent; } cases[] = {
        {0, 5, 0},       {1, 200, 0},   {3, 200, 2},   {5, 200, 2},       {7, 200, 4},
        {1, 3, 33},      {2, 3, 67},    {150, 100, 150}, {1, INT32_MAX, 0},
        {INT32_MAX, 1, INT32_MAX},      {INT32_MAX, 100, INT32_MAX},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(ProgressPercent(c.position, c.size), c.percent) << c.position << "/" << c.size;
}

// The cached span must give what the plain division gives for every
// position, as passes send them: forward, a little back (plain blocks
// overlap), off the scale and back again.
TEST(Ops, ProgressAtAgreesWithTheDivisionEverywhere) {
    // Sizes around 200 put exact halves at many positions, and the large sizes take the cached
    // path over long runs.
    for (int64_t size : {1, 2, 3, 7, 199, 200, 201, 65537, 1000003}) {
        // Only size is set, so the first call finds no cached span to reuse.
        ProgressSpan span = {};
        span.size = size;
        // Negative positions and positions past the end come first, so the cache must also handle
        // values off the scale.
        std::vector<int64_t> positions = {-5, 0, size + 9, size, -1};
        // Forward steps of 1 + size/977 are each followed by a point 9 back, like the overlap
        // between plain blocks.
        for (int64_t p = 0; p <= size; p += 1 + size / 977) {
            positions.push_back(p);
            positions.push_back(p > 9 ? p - 9 : 0);
        }
        // A final backward sweep makes the cache move against its usual direction.
        for (int64_t p = size; p >= 0; p -= 1 + size / 331) positions.push_back(p);
        for (int64_t p : positions)
            ASSERT_EQ(ProgressAt(&span, p), ProgressPercent(p, size)) << p << "/" << size;
    }
}

TEST(Ops, ByteHelpers) {
    const uint8_t in[] = {0, 1, 0x41, 0x3F, 255};
    uint8_t out[5];
    InvertBytes(in, 5, out);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{255, 254, 0xBE, 0xC0, 0}));
    // Because count is zero, out still holds 255 from the call above.
    InvertBytes(in, 0, out); // nothing to do, nothing touched
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(CountNonWildcards((const uint8_t*)"A?B??*", 6), 3);
    EXPECT_EQ(CountNonWildcards((const uint8_t*)"", 0), 0);
}

// RecordedProgress collects percentages across calls, so it is cleared before the check.
// ResetProgress with a shell sends exactly one 0, and with nullptr it sends nothing.
TEST(Ops, ResetProgressSendsZero) {
    RecordedProgress().clear();
    RunShell shell = RecordingShell();
    ResetProgress(&shell);
    ResetProgress(nullptr); // no shell: nothing, and no crash
    EXPECT_EQ(RecordedProgress(), std::vector<int32_t>{0});
}

} // namespace
