#include "engine/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "patchdata/cpu.h"
#include "patchdata/crc32_fast.h"
#include "engine/shell.h"
#include "test_files.h"

namespace {

uint32_t Crc(const std::string& s) {
    if (s.empty()) return 0;
    return Crc32Update((const uint8_t*)s.data(), (int32_t)s.size(), 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

TEST(Crc32, KnownValues) {
    struct Case {
        std::string text;
        uint32_t crc;
    } cases[] = {
        {"", 0},
        {"123456789", 0xCBF43926u}, // the published check value
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(1, '\0'), 0xD202EF8Du},
    };
    for (const Case& c : cases) EXPECT_EQ(Crc(c.text), c.crc) << c.text;
}

TEST(Crc32, UpdateFoldsInPieces) {
    std::string s = "123456789";
    uint32_t crc = Crc32Update((const uint8_t*)s.data(), 4, 0xFFFFFFFFu);
    crc = Crc32Update((const uint8_t*)s.data() + 4, 5, crc);
    EXPECT_EQ(crc ^ 0xFFFFFFFFu, 0xCBF43926u);
}

std::vector<int32_t> calls;
void Record(void*, int32_t position) { calls.push_back(position); }

// The checksum of the file at path through a shell that records progress.
uint32_t FileCrc(const std::string& path, bool record, FileFailure* failure = nullptr) {
    RunShell shell = {};
    shell.progress = record ? Record : nullptr;
    FileFailure ignored;
    uint32_t crc = 0;
    if (!FileCrc32(path.c_str(), &shell, &crc, failure ? failure : &ignored)) return 0;
    return crc;
}

TEST(Crc32, FileBlocksAndProgress) {
    // One position per block: the share of the file read so far, rounded
    // to the nearest percent (65536 / 200000 = 32.768 %).
    struct Case {
        size_t size;
        std::vector<int32_t> expected;
    } cases[] = {
        {0, {}},
        {1, {100}},
        {65535, {100}},
        {65536, {100}},
        {65537, {100, 100}},
        {131073, {50, 100, 100}},
        {200000, {33, 66, 98, 100}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string bytes = PatternBytes(c.size, 7);
        std::string path = dir.Write("f.bin", bytes);
        calls.clear();
        EXPECT_EQ(FileCrc(path, true), Crc(bytes)) << c.size;
        EXPECT_EQ(calls, c.expected) << c.size;
        EXPECT_EQ(FileCrc(path, false), Crc(bytes)) << c.size;
    }
}

TEST(Crc32, MissingFileReportsTheFailure) {
    TempDir dir;
    FileFailure failure = {0, 0};
    EXPECT_EQ(FileCrc(dir.path + "/missing.bin", true, &failure), 0u);
    EXPECT_NE(failure.error, 0u);
    EXPECT_NE(failure.location, 0u);
}

} // namespace

namespace {

// The byte table against entries of the published table of the standard
// CRC-32: entry 0, 1, 128 (the polynomial itself) and 255.
TEST(Crc32, TableHoldsTheReflectedPolynomialRounds) {
    const uint32_t* table = Crc32Table();
    EXPECT_EQ(table[0], 0x00000000u);
    EXPECT_EQ(table[1], 0x77073096u);
    EXPECT_EQ(table[128], 0xEDB88320u);
    EXPECT_EQ(table[255], 0x2D02EF8Du);
}

// A way of computing agrees with the byte-at-a-time loop on random
// lengths, alignments and starting registers, both below and above the
// lengths where the fast ways take over and around their step sizes.
void ExpectAgreesWithTheBytewiseLoop(uint32_t (*update)(const uint8_t*, int32_t, uint32_t)) {
    std::mt19937 random(12);
    std::vector<uint8_t> bytes(70000);
    for (uint8_t& b : bytes) b = (uint8_t)random();
    for (int round = 0; round < 400; round++) {
        int32_t start = (int32_t)(random() % 64);
        int32_t count = round < 200 ? (int32_t)(random() % 300) : (int32_t)(random() % 65600);
        uint32_t crc = round % 3 ? (uint32_t)random() : 0xFFFFFFFFu;
        ASSERT_EQ(update(bytes.data() + start, count, crc),
                  Crc32UpdateBytewise(bytes.data() + start, count, crc))
            << "start " << start << " count " << count;
    }
}

TEST(Crc32, ChosenWayAgreesWithTheBytewiseLoop) { ExpectAgreesWithTheBytewiseLoop(Crc32Update); }

TEST(Crc32, SlicingAgreesWithTheBytewiseLoop) {
    ExpectAgreesWithTheBytewiseLoop(Crc32UpdateSlicing);
}

TEST(Crc32, ClmulAgreesWithTheBytewiseLoop) {
    if (!CpuHasClmul()) GTEST_SKIP() << "this processor has no CLMUL: the folding path cannot run";
    ExpectAgreesWithTheBytewiseLoop(Crc32UpdateClmul);
}

} // namespace
