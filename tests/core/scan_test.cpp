#include "engine/scan.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// The scans against their one-place-at-a-time forms on random ranges of a
// buffer over four byte values (so that hits are frequent, near the range's
// ends too), both when the range holds a hit and when it does not.
TEST(Scan, AgreesWithTheByteLoop) {
    std::mt19937 random(7);
    std::vector<uint8_t> text(400);
    for (int round = 0; round < 20000; round++) {
        uint8_t values = round % 2 ? 4 : 64;
        for (uint8_t& b : text) b = (uint8_t)(random() % values);
        int32_t gap = 1 + (int32_t)(random() % 40);
        int32_t from = (int32_t)(random() % 100);
        int32_t to = from + (int32_t)(random() % 250);
        uint8_t first = (uint8_t)(random() % values), second = (uint8_t)(random() % values);
        ASSERT_EQ(ScanByte(text.data(), from, to, first),
                  ScanBytePortable(text.data(), from, to, first))
            << from << ".." << to;
        ASSERT_EQ(ScanPair(text.data(), from, to, first, gap, second),
                  ScanPairPortable(text.data(), from, to, first, gap, second))
            << from << ".." << to << " gap " << gap;
    }
}

TEST(Scan, EmptyAndReversedRangesFindNothing) {
    uint8_t text[40] = {0};
    EXPECT_EQ(ScanByte(text, 5, 5, 0), -1);
    EXPECT_EQ(ScanByte(text, 9, 3, 0), -1);
    EXPECT_EQ(ScanPair(text, 5, 5, 0, 1, 0), -1);
    EXPECT_EQ(ScanByte(text, 3, 40, 0), 3);
    EXPECT_EQ(ScanPair(text, 3, 39, 0, 1, 0), 3);
}

} // namespace
