#include "engine/mask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mask_oracle.h"

namespace {

bool Match(const std::string& mask, const std::string& text) {
    return MaskMatch((const uint8_t*)mask.data(), (int32_t)mask.size(), (const uint8_t*)text.data(),
                     (int32_t)text.size());
}

// The engine's use: "*" + pattern + "*" over a window.
int32_t Pos(const std::string& pattern, const std::string& text) {
    std::string mask = "*" + pattern + "*";
    int32_t pos = -1;
    bool found = MaskPos((const uint8_t*)mask.data(), (int32_t)mask.size(),
                         (const uint8_t*)text.data(), (int32_t)text.size(), &pos);
    EXPECT_EQ(found, pos != 0) << pattern;
    return pos;
}

TEST(MaskPos, EnginePatterns) {
    struct Case {
        std::string pattern, text;
        int32_t pos;
    } cases[] = {
        {"A?C", "xxABCxx", 3}, {"A?", std::string("A\0", 2), 1}, // "?" matches byte 0
        {"?x", "*x", 1},                                         // and "*" in the text
        {"?x", "?x", 1},       {"a?", "A1", 0},                  // exact byte comparison
        {"A?", "AAA", 1},                                        // leftmost of overlapping
        {"?B", "xAB", 2},                                        // ends at the last byte
        {"AB?", "xxAB", 0},                                      // cut off by the end
        {"?", "z", 1},         {"??", "z", 0},
        {"x?z", "", 0},        {std::string("\xff?\0", 3), std::string("\x01\xff\x02\0", 4), 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Pos(c.pattern, c.text), c.pos) << c.pattern << " in " << c.text;
}

TEST(MaskPos, WindowOf1024) {
    std::string text(1024, '.');
    text[1022] = 'A';
    text[1023] = 'B';
    EXPECT_EQ(Pos("A?", text), 1023);
    EXPECT_EQ(Pos("AB?", text), 0);
    EXPECT_EQ(Pos("?.", text), 1);
}

TEST(MaskPos, PatternWithRunWildcardGivesWhereTheMatchBegins) {
    EXPECT_EQ(Pos("A*C?", "xxAbbbCdx"), 3);
    EXPECT_EQ(Pos("B*?", "xxB"), 0);
}

TEST(MaskMatch, Direct) {
    struct Case {
        std::string mask, text;
        bool match;
    } cases[] = {
        {"A?", "AB", true},      {"A?", "ABCD", true}, // text left over once the mask is consumed
        {"A?", "A", false},      {"A*", "A", true},      {"A*?", "A", false},
        {"*", "", true},         {"**", "", true},       {"*?", "", false},
        {"?", "", false},        {"", "abc", true},      {"a*c", "abbbc", true},
        {"a*c", "abbbd", false}, {"*c", "abcabc", true}, {"?*?", "ab", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Match(c.mask, c.text), c.match) << c.mask << " / " << c.text;
}

// The matcher against its recursive definition on random masks and texts
// over a small alphabet, so that "?", "*" and near-misses meet often:
// every result and every position must be the same, negative lengths too.
TEST(MaskMatch, AgreesWithTheRecursiveDefinition) {
    std::mt19937 random(20261212);
    const uint8_t alphabet[] = {'A', 'B', '?', '*'};
    for (int round = 0; round < 60000; round++) {
        uint8_t mask[12], text[24];
        int32_t maskLength = (int32_t)(random() % 13), textLength = (int32_t)(random() % 25);
        for (int32_t i = 0; i < maskLength; i++) mask[i] = alphabet[random() % 4];
        for (int32_t i = 0; i < textLength; i++) text[i] = alphabet[random() % 4];
        if (round % 2 && maskLength > 0) mask[0] = '*'; // the engine's form
        if (round % 1000 == 0) textLength = -1;
        ASSERT_EQ(MaskMatch(mask, maskLength, text, textLength),
                  RecursiveMaskMatch(mask, maskLength, text, textLength))
            << std::string((const char*)mask, maskLength) << " / "
            << std::string((const char*)text, textLength > 0 ? textLength : 0);
        int32_t position = -1, expected = -1;
        bool found = MaskPos(mask, maskLength, text, textLength, &position);
        ASSERT_EQ(found, RecursiveMaskPos(mask, maskLength, text, textLength, &expected));
        ASSERT_EQ(position, expected)
            << std::string((const char*)mask, maskLength) << " / "
            << std::string((const char*)text, textLength > 0 ? textLength : 0);
    }
}

// Many "*" over a long text whose segments almost match everywhere: the
// recursive definition takes minutes here, the matcher must answer at once
// (no timing: a slow matcher makes the test run out of patience).
TEST(MaskPos, ManyRunWildcardsGiveTheSegmentsInOrder) {
    std::string text(1024, 'A');
    text[1000] = 'B';
    EXPECT_EQ(Pos("A*A*A*A*A*A*B", text), 1);
    EXPECT_EQ(Pos("?***B", text), 1);
    EXPECT_EQ(Pos("B*A*A*B", text), 0);
    EXPECT_EQ(Pos("B*?*A*A", text), 1001);
    EXPECT_TRUE(Match("A*A*A*A*A*A*B", text));
    EXPECT_FALSE(Match("A*A*A*A*A*A*BA?A*C", text));
}

} // namespace
