#include "engine/crc32.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_files.h"

namespace {

uint32_t Crc(const std::string& s) {
    if (s.empty()) return 0;
    return Crc32Update((const uint8_t*)s.data(), (int32_t)s.size(), 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

TEST(Crc32, KnownValues) {
    struct Case { std::string text; uint32_t crc; } cases[] = {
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

std::vector<std::pair<int32_t, int32_t>> calls;
void Record(int32_t done, int32_t total) { calls.emplace_back(done, total); }

TEST(Crc32, FileBlocksAndProgress) {
    struct Case { size_t size; std::vector<std::pair<int32_t, int32_t>> expected; } cases[] = {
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
        EXPECT_EQ(FileCrc32(path.c_str(), Record), Crc(bytes)) << c.size;
        EXPECT_EQ(calls, c.expected) << c.size;
        EXPECT_EQ(FileCrc32(path.c_str(), nullptr), Crc(bytes)) << c.size;
    }
}

uint32_t failedError;
int failures;
void RecordFailure(uint32_t error, uintptr_t) {
    failedError = error;
    failures++;
}

TEST(Crc32, MissingFileGoesToTheFailureHandler) {
    TempDir dir;
    failures = 0;
    SetFileFailureHandler(RecordFailure);
    EXPECT_EQ(FileCrc32((dir.path + "/missing.bin").c_str(), Record), 0u);
    SetFileFailureHandler(nullptr);
    EXPECT_EQ(failures, 1);
    EXPECT_NE(failedError, 0u);
}

} // namespace
