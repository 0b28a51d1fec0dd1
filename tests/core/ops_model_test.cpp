// A literal model of the operations engine over an in-memory file, and a
// randomized comparison of the engine with it. The model reads like the
// algorithm: one read of W bytes per window into its own copy, the whole
// window searched again from its first byte after every blank, one byte at a
// time for keep-byte data; nothing in it is tuned for speed.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/mask.h"
#include "engine/ops.h"
#include "ops_test_support.h"
#include "test_files.h"
#include "tests/bytes.h"

namespace {

struct ModelFile {
    std::string bytes;
    int64_t position = 0;

    std::string Read(int64_t count) {
        std::string got;
        if (position < (int64_t)bytes.size())
            got = bytes.substr((size_t)position, (size_t)std::min<int64_t>(count, (int64_t)bytes.size() - position));
        position += (int64_t)got.size();
        return got;
    }
    void WriteByte(char b) {
        if (position >= (int64_t)bytes.size()) bytes.resize((size_t)position + 1, '\0');
        bytes[(size_t)position++] = b;
    }
    void Write(const std::string& data) {
        for (char b : data) WriteByte(b);
    }
};

int32_t ModelPercent(int64_t start, int64_t size) {
    // Nearest integer of start * 100 / size, a half to the even neighbour.
    int64_t twice = 200 * start + size, denominator = 2 * size;
    int64_t q = twice / denominator;
    if (twice % denominator == 0 && q % 2 != 0) q--;
    return (int32_t)std::min<int64_t>(q, INT32_MAX);
}

// 1-based position of the occurrence in window, 0 for none.
int32_t ModelSearch(const std::string& window, const std::string& pattern, bool wildcard) {
    if (wildcard) {
        std::string mask = "*" + pattern + "*";
        int32_t p = 0;
        MaskPos((const uint8_t*)mask.data(), (int32_t)mask.size(), (const uint8_t*)window.data(),
                (int32_t)window.size(), &p);
        return p;
    }
    if (pattern.empty()) return 0;
    size_t at = window.find(pattern);
    return at == std::string::npos ? 0 : (int32_t)at + 1;
}

std::string Text(const PatchText& t) { return std::string(t.bytes, t.length); }

EngineOutcome RunModel(const std::string& before, const std::vector<PatchOp>& ops) {
    EngineOutcome out{};
    ModelFile file{before};
    const int64_t size = (int64_t)before.size();
    for (const PatchOp& op : ops) {
        int kind = op.kind > OpTruncate ? (int)OpReplaceAll : (int)op.kind;
        std::string data = Text(op.data), pattern = Text(op.pattern);
        if (kind == OpWrite) {
            if (op.offset < 0) continue;
            file.position = op.offset;
            file.Write(data);
            out.written += (int32_t)data.size();
            continue;
        }
        if (kind == OpTruncate) {
            if (op.offset < 0) continue;
            file.position = op.offset;
            file.bytes.resize((size_t)op.offset, '\0');
            out.truncated = true;
            continue;
        }
        bool masked = kind == OpMaskReplaceFirst || kind == OpMaskReplaceAll;
        bool wildcard = masked && pattern.find('?') != std::string::npos;
        bool keepBytes = masked && data.find('?') != std::string::npos;
        bool firstOnly = kind == OpReplaceFirst || kind == OpMaskReplaceFirst;
        const int64_t w = wildcard ? 1024 : 32768;
        std::string blank = pattern;
        for (char& c : blank) c = (char)(255 - (uint8_t)c);
        file.position = op.offset;
        bool done = op.offset < 0;
        while (!done) {
            int64_t start = file.position;
            if (size > 0) out.progress.push_back(ModelPercent(start, size));
            std::string window = file.Read(w);
            int64_t got = (int64_t)window.size();
            if (got == 0) break;
            int64_t end = start + got;
            int32_t p = ModelSearch(window, pattern, wildcard);
            int32_t last = 0;
            bool replaced = false;
            while (p != 0 && p != last) { // the same spot again: no further occurrence here
                file.position = start + p - 1;
                if (keepBytes) {
                    for (char b : data) {
                        if (b == '?') file.position++;
                        else file.WriteByte(b);
                    }
                    out.written += (int32_t)std::count_if(data.begin(), data.end(), [](char b) { return b != '?'; });
                } else {
                    file.Write(data);
                    out.written += (int32_t)data.size();
                }
                replaced = true;
                if (firstOnly) {
                    done = true;
                    break;
                }
                for (size_t i = 0; i < pattern.size() && p - 1 + i < window.size(); i++)
                    window[p - 1 + i] = blank[i];
                last = p;
                p = ModelSearch(window, pattern, wildcard);
            }
            if (done) break;
            if (got == 32768 && end < size) file.position = end - (int64_t)pattern.size() - 1;
            if (replaced && file.position == start) break; // the same window again, for ever
        }
        out.progress.push_back(0);
    }
    out.file = file.bytes;
    return out;
}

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
        int kinds = roll < 6 ? roll : roll < 10 ? (int)OpMaskReplaceAll : roll < 12 ? (int)OpReplaceAll
                  : roll < 15 ? (int)OpMaskReplaceFirst : 6 + (int)(rng() % 250);
        uint8_t kind = (uint8_t)kinds;
        bool masked = kind == OpMaskReplaceFirst || kind == OpMaskReplaceAll;
        // "*" in a pattern makes the matcher try every split: small files only.
        std::string pattern = kind == OpWrite || kind == OpTruncate ? "" : RandomPattern(rng, masked, size <= 64);
        std::string data = RandomBytes(rng, rng() % 6, true);
        if (kind == OpTruncate) data.clear();
        ops.push_back(MakeOp(kind, RandomOffset(rng, size), data, pattern));
    }
    return ops;
}

std::string Describe(const std::vector<PatchOp>& ops) {
    std::string s;
    for (const PatchOp& op : ops) {
        s += "kind " + std::to_string(op.kind) + " at " + std::to_string(op.offset) + " data '" + Text(op.data) +
             "' pattern '" + Text(op.pattern) + "'; ";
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
        EXPECT_TRUE(SameBytes(engine.file, model.file)) << iteration << " size " << size << ": " << Describe(ops);
        EXPECT_EQ(engine.written, model.written) << iteration << ": " << Describe(ops);
        EXPECT_EQ(engine.truncated, model.truncated) << iteration;
        EXPECT_EQ(engine.progress, model.progress) << iteration << ": " << Describe(ops);
    }
}

// The model itself against rows worked out by hand, so that the comparison
// above does not rest on a model that shares a mistake with the engine.
TEST(OpsModel, ModelAgreesWithHandWorkedRows) {
    struct Row { std::string before; std::vector<PatchOp> ops; std::string after; int32_t written; std::vector<int32_t> progress; };
    const std::vector<Row> rows = {
        {"ABAB", {MakeOp(OpReplaceAll, 0, "XYZ", "AB")}, "XYXYZ", 6, {0, 125, 0}},
        {"AAA", {MakeOp(OpReplaceAll, 0, "B", "AA")}, "BBA", 2, {0, 33, 67, 100, 0}},
        {"zzAbCzz", {MakeOp(OpMaskReplaceFirst, 0, "?X?", "A?C")}, "zzAXCzz", 1, {0, 0}},
        {std::string(65536, 'z'), {MakeOp(OpReplaceAll, 0, "XY", "AB")}, std::string(65536, 'z'), 0, {0, 50, 100, 100, 0}},
    };
    for (const Row& row : rows) {
        EngineOutcome m = RunModel(row.before, row.ops);
        EXPECT_EQ(m.file, row.after);
        EXPECT_EQ(m.written, row.written);
        EXPECT_EQ(m.progress, row.progress);
    }
}

} // namespace
