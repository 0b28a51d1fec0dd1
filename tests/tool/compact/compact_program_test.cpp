// Compact programs: every one must turn the original into the new file
// exactly when run in place, with no move reading a byte an earlier command
// wrote. The model in tool/compact_check.cpp runs them on a copy and checks
// both.
#include <gtest/gtest.h>
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "tests/bytes.h"
#include "tool/compact_writer.h"

namespace {

std::string Random(size_t n, uint32_t seed) {
    std::mt19937 r(seed);
    std::string s(n, '\0');
    for (char& c : s) c = (char)(r() & 0xFF);
    return s;
}

// Code-like bytes: a few opcodes and small numbers, so that matches are
// neither everywhere nor nowhere.
std::string CodeLike(size_t n, uint32_t seed) {
    std::mt19937 r(seed);
    std::string s(n, '\0');
    const char ops[] = {'\x8B', '\x89', '\xE8', '\x55', '\xC3', '\x00', '\x83', '\x0F'};
    for (char& c : s) c = r() % 3 ? ops[r() % 8] : (char)(r() & 0xFF);
    return s;
}

// A moved block whose embedded 4-byte addresses (one in 32 bytes) all changed
// by delta: what a rebuilt program's code looks like.
std::string Relocated(const std::string& block, uint32_t delta) {
    std::string out = block;
    for (size_t i = 0; i + 4 <= out.size(); i += 32) {
        uint32_t v = 0;
        for (int k = 0; k < 4; k++) v |= (uint32_t)(uint8_t)out[i + k] << (8 * k);
        v += delta;
        for (int k = 0; k < 4; k++) out[i + k] = (char)(uint8_t)(v >> (8 * k));
    }
    return out;
}

size_t LiteralBytes(const CompactProgram& p) { return p.literals.size(); }

// The program for the pair, run by the model on a copy, and again read back
// from the section's bytes.
CompactProgram Checked(const std::string& original, const std::string& modified) {
    CompactProgram p = MakeCompactProgram(original, modified);
    std::string result, why;
    EXPECT_TRUE(RunCompactOnCopy(p, original, &result, &why)) << why;
    EXPECT_TRUE(SameBytes(result, modified));
    EXPECT_EQ(p.finalLength, modified.size());
    EXPECT_GE(p.reserveLength, original.size());
    EXPECT_GE(p.reserveLength, modified.size());
    std::vector<StepProgram> programs = {{0, p}};
    std::string section;
    EXPECT_TRUE(WriteCompactSection(programs, &section, &why)) << why;
    EXPECT_TRUE(VerifyCompactStep(section, 0, original, modified, &why)) << why;
    return p;
}

struct PairCase {
    const char* name;
    std::string original, modified;
    size_t maxLiteral; // literal bytes the program may write at most
    bool moves;        // whether it must move bytes
};

TEST(CompactProgram, TurnsEachPairIntoItsNewFile) {
    std::string a = CodeLike(20000, 1), b = CodeLike(12000, 2), c = CodeLike(9000, 3);
    std::string ins = Random(300, 4);
    // clang-format off
    // A permutation of blocks holds a cycle: its cheapest move is written
    // as literal bytes (an in-place swap has no room to keep the other).
    const PairCase cases[] = {
        {"same", a, a, 0, false},
        {"one byte in place", a, a.substr(0, 500) + "Z" + a.substr(501), 1, false},
        {"blocks swapped", a + b, b + a, 12000, true},
        {"three blocks rotated", a + b + c, c + a + b, 9000, true},
        {"insert in the middle", a + b, a + ins + b, 300, true},
        {"delete in the middle", a + ins + b, a + b, 0, true},
        {"grow at the end", a, a + b, 12000, false},
        {"grow at the front", a, b + a, 12000, true},
        {"shrink to a part", a + b, b, 0, true},
        {"shifted by three", a, "xyz" + a, 3, true},
        {"shifted back by three", "xyz" + a, a, 0, true},
        // At most the last address, where the span may end.
        {"relocated after a deletion", a + ins + b, a + Relocated(b, 0x1000), 4, true},
        {"moved and relocated", a + b + c, c + Relocated(b, 0x1000) + a, 21000, true},
        {"unrelated", a, Random(5000, 9), 5000, false},
        {"from nothing", "", b, 12000, false},
        {"to nothing", a, "", 0, false},
        {"block duplicated", a + b, a + b + a, 0, true},
    };
    // clang-format on
    for (const PairCase& k : cases) {
        SCOPED_TRACE(k.name);
        CompactProgram p = Checked(k.original, k.modified);
        EXPECT_LE(LiteralBytes(p), k.maxLiteral);
        EXPECT_EQ(p.moves > 0, k.moves);
    }
}

// The cycles: moves that read each other's destinations. Each is broken by
// writing its cheapest move as a literal run, and the result stays exact.
TEST(CompactProgram, BreaksCyclesAtTheirCheapestMove) {
    std::string big = CodeLike(4000, 5), small = CodeLike(1000, 6), mid = CodeLike(2500, 7);
    std::string r1 = CodeLike(2000, 8), r2 = CodeLike(2000, 9), r3 = CodeLike(2000, 10);
    std::string chain = CodeLike(4000, 12);
    struct {
        const char* name;
        std::string original, modified;
        std::vector<CopySpan> spans;
        size_t cycles, literal;
    } cases[] = {
        {"swap", big + small, small + big, {{0, 4000, 1000}, {1000, 0, 4000}}, 1, 1000},
        {"rotation of three",
         r1 + r2 + r3,
         r3 + r1 + r2,
         {{0, 4000, 2000}, {2000, 0, 2000}, {4000, 2000, 2000}},
         1,
         2000},
        {"two swaps",
         big + small + mid + big,
         small + big + big + mid,
         {{0, 4000, 1000}, {1000, 0, 4000}, {5000, 7500, 4000}, {9000, 5000, 2500}},
         2,
         3500},
        // The second move reads only half of the first one's destination:
        // that half is written as literal bytes, the rest still moves.
        {"cycle through half a move",
         big + small,
         (big + small).substr(4000, 1000) + (big + small).substr(500, 4000),
         {{0, 4000, 1000}, {1000, 500, 4000}},
         1,
         500},
        // Each move reads the next one's destination: an order, no cycle.
        {"chain",
         chain,
         chain.substr(1000),
         {{0, 1000, 1000}, {1000, 2000, 1000}, {2000, 3000, 1000}},
         0,
         0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        CompactProgram p = OrderInPlace(k.original, k.modified, k.spans);
        std::string result, why;
        EXPECT_TRUE(RunCompactOnCopy(p, k.original, &result, &why)) << why;
        EXPECT_TRUE(SameBytes(result, k.modified));
        EXPECT_EQ(p.cyclesBroken, k.cycles);
        EXPECT_EQ(LiteralBytes(p), k.literal);
    }
}

// The model is an oracle only if it refuses a wrong order: two moves of a
// swap in the order that reads overwritten bytes.
TEST(CompactProgram, ModelRefusesAMoveThatReadsWrittenBytes) {
    CompactProgram p;
    p.reserveLength = p.finalLength = 8;
    p.commands = {{CompactMove, 4, 0, 4}, {CompactMove, (uint32_t)-4, 4, 4}};
    std::string result, why;
    EXPECT_FALSE(RunCompactOnCopy(p, "abcdefgh", &result, &why));
    EXPECT_NE(why.find("command 2 reads byte 0"), std::string::npos) << why;
    p.commands = {{CompactLiteral, 6, 3, 0}};
    p.literals = "xyz";
    EXPECT_FALSE(RunCompactOnCopy(p, "abcdefgh", &result, &why));
    EXPECT_NE(why.find("writes past the room"), std::string::npos) << why;
}

// Random rearrangements: blocks cut from the original, shuffled, some
// edited, some new. Every program comes out exact.
TEST(CompactProgram, RandomRearrangementsComeOutExact) {
    std::mt19937 r(11);
    for (int round = 0; round < 60; round++) {
        SCOPED_TRACE(round);
        std::string original = CodeLike(1000 + r() % 30000, r());
        std::vector<std::string> blocks;
        for (size_t at = 0; at < original.size();) {
            size_t n = std::min<size_t>(original.size() - at, 20 + r() % 3000);
            blocks.push_back(original.substr(at, n));
            at += n;
        }
        std::shuffle(blocks.begin(), blocks.end(), r);
        std::string modified;
        for (std::string& b : blocks) {
            switch (r() % 6) {
            case 0: b = Relocated(b, r()); break;
            case 1: b += Random(r() % 200, r()); break;
            case 2: b = b.substr(0, b.size() / 2); break;
            default: break;
            }
            modified += b;
        }
        Checked(original, modified);
    }
}

TEST(CompactSection, ReadsBackWhatWasWritten) {
    std::string a = CodeLike(5000, 21), b = CodeLike(3000, 22);
    std::vector<StepProgram> programs = {{0, MakeCompactProgram(a + b, b + a)},
                                         {3, MakeCompactProgram(a, a + b)}};
    std::string section, why;
    ASSERT_TRUE(WriteCompactSection(programs, &section, &why)) << why;
    std::vector<StepProgram> back;
    ASSERT_TRUE(ReadCompactSection(section, &back, &why)) << why;
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(back[i].step, programs[i].step);
        EXPECT_EQ(back[i].program.commands.size(), programs[i].program.commands.size());
        EXPECT_EQ(back[i].program.adds, programs[i].program.adds);
        EXPECT_EQ(back[i].program.literals, programs[i].program.literals);
    }
    EXPECT_TRUE(VerifyCompactStep(section, 3, a, a + b, &why)) << why;
    EXPECT_FALSE(VerifyCompactStep(section, 1, a, a + b, &why));
    EXPECT_FALSE(VerifyCompactStep(section, 3, a, a + a, &why));

    // The header's lengths must match what the stream holds.
    std::string shortStream = section.substr(0, section.size() - 1);
    EXPECT_FALSE(ReadCompactSection(shortStream, &back, &why));
    std::string longer = section;
    longer[4] = (char)(longer[4] + 1); // one add byte more than the stream has
    EXPECT_FALSE(ReadCompactSection(longer, &back, &why));
}

} // namespace
