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
    struct Case {
        size_t size;
        std::vector<std::pair<int32_t, int32_t>> expected;
    } cases[] = {
        {0, {}},
        {1, {{1, 1}}},
        {65535, {{65535, 65535}}},
        {65536, {{65536, 65536}}},
        {65537, {{65536, 65537}, {65537, 65537}}},
        {200000, {{65536, 200000}, {131072, 200000}, {196608, 200000}, {200000, 200000}}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string bytes = PatternBytes(c.size, 7);
        std::string path = dir.Write("f.bin", bytes);
        calls.clear();
        EXPECT_EQ(FileCrc(path, true), Crc(bytes)) << c.size;
        // One position per block: the share of the file read so far.
        std::vector<int32_t> expected;
        for (auto [done, total] : c.expected) expected.push_back(ProgressPercent(done, total));
        EXPECT_EQ(calls, expected) << c.size;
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

// The table rebuilt bit by bit from the polynomial.
TEST(Crc32, TableHoldsTheReflectedPolynomialRounds) {
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        EXPECT_EQ(Crc32Table[i], c) << i;
    }
}

// Every way of computing agrees with the byte-at-a-time loop on random
// lengths, alignments and starting registers, both below and above the
// lengths where the fast ways take over and around their step sizes.
TEST(Crc32, FastWaysAgreeWithTheBytewiseLoop) {
    std::mt19937 random(12);
    std::vector<uint8_t> bytes(70000);
    for (uint8_t& b : bytes) b = (uint8_t)random();
    struct Way {
        const char* name;
        uint32_t (*update)(const uint8_t*, int32_t, uint32_t);
    } ways[] = {
        {"Crc32Update", Crc32Update},
        {"slicing", Crc32UpdateSlicing},
        {"clmul", CpuHasClmul() ? Crc32UpdateClmul : Crc32UpdateSlicing},
    };
    for (int round = 0; round < 400; round++) {
        int32_t start = (int32_t)(random() % 64);
        int32_t count = round < 200 ? (int32_t)(random() % 300) : (int32_t)(random() % 65600);
        uint32_t crc = round % 3 ? (uint32_t)random() : 0xFFFFFFFFu;
        uint32_t expected = Crc32UpdateBytewise(bytes.data() + start, count, crc);
        for (const Way& w : ways)
            ASSERT_EQ(w.update(bytes.data() + start, count, crc), expected)
                << w.name << " start " << start << " count " << count;
    }
}

} // namespace
