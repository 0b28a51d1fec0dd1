#include "tool/diff.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "engine/ops.h"
#include "tests/core/test_files.h"

namespace {

// What writes and truncates do to a file. A write that starts beyond the end
// is refused: the diff must never leave a gap for the file system to fill.
bool ApplyLocally(std::string* file, const std::vector<PatchOp>& ops) {
    for (const PatchOp& op : ops) {
        if (op.offset < 0) return false;
        size_t offset = (size_t)op.offset;
        if (op.kind == OpWrite) {
            if (offset > file->size()) return false;
            if (offset + op.data.length > file->size()) file->resize(offset + op.data.length);
            memcpy(&(*file)[offset], op.data.bytes, op.data.length);
        } else if (op.kind == OpTruncate) {
            file->resize(offset, '\0');
        } else {
            return false;
        }
    }
    return true;
}

// The same ops through the engine on a real file.
std::string ApplyThroughEngine(const std::string& original, std::vector<PatchOp> ops,
                               int32_t* written, bool* truncated) {
    TempDir dir;
    std::string path = dir.Write("target.bin", original);
    PatchStep step = {};
    step.opCount = (int32_t)ops.size();
    step.ops = ops.empty() ? nullptr : ops.data();
    OpsOutcome outcome;
    ApplyStepOps(&step, path.c_str(), nullptr, &outcome);
    *written = (int32_t)outcome.written;
    *truncated = outcome.truncated;
    return ReadFileBytes(path);
}

// Checks what must hold of every diff and returns its ops: well-formed
// records, and applying them to original gives modified.
std::vector<PatchOp> CheckedDiff(const std::string& original, const std::string& modified) {
    std::vector<PatchOp> ops = MakeDiffOps(original, modified);
    for (const PatchOp& op : ops) {
        EXPECT_GE(op.offset, 0);
        EXPECT_TRUE(op.kind == OpWrite || op.kind == OpTruncate) << (int)op.kind;
        EXPECT_EQ(op.pattern.length, 0);
        if (op.kind == OpWrite) {
            EXPECT_GT(op.data.length, 0); // an empty write is waste
        }
        else EXPECT_EQ(op.data.length, 0);
    }
    std::string file = original;
    EXPECT_TRUE(ApplyLocally(&file, ops));
    EXPECT_TRUE(file == modified) << "sizes " << original.size() << " -> " << modified.size();
    return ops;
}

// Independent reference for the least block size, by the plain quadratic
// recurrence: cover(need) is the cheapest set of writes of at most 255 bytes
// over the needed bytes, F[p] = min over every block [s, p) of F[s] + 6 +
// (p - s). The plans: no truncate (modified not shorter; its tail written
// out), one truncate at modified's size (the original cut, or grown with
// zeros), or a cut at any p below both sizes followed by a truncate back up
// (zeros from p on). That these plans hold the optimum is checked against an
// exhaustive search below.
std::vector<int64_t> NaiveCover(const std::vector<bool>& need) {
    size_t n = need.size();
    std::vector<int64_t> F(n + 1, 0);
    for (size_t p = 1; p <= n; p++) {
        if (!need[p - 1]) {
            F[p] = F[p - 1];
            continue;
        }
        F[p] = INT64_MAX;
        for (size_t s = p > 255 ? p - 255 : 0; s < p; s++)
            F[p] = std::min(F[p], F[s] + 6 + (int64_t)(p - s));
    }
    return F;
}

int64_t LeastBlockSize(const std::string& A, const std::string& B) {
    size_t a = A.size(), b = B.size();
    auto orig = [&](size_t i) { return i < a ? A[i] : '\0'; };
    int64_t best = INT64_MAX;
    std::vector<bool> need(b);
    if (b >= a) {
        for (size_t i = 0; i < b; i++) need[i] = i >= a || A[i] != B[i];
        best = NaiveCover(need)[b];
    }
    if (b != a) {
        for (size_t i = 0; i < b; i++) need[i] = B[i] != orig(i);
        best = std::min(best, 7 + NaiveCover(need)[b]);
    }
    size_t m = std::min(a, b);
    std::vector<bool> head(m), tail(b);
    for (size_t i = 0; i < m; i++) head[i] = A[i] != B[i];
    for (size_t i = 0; i < b; i++) tail[i] = B[b - 1 - i] != 0;
    std::vector<int64_t> F = NaiveCover(head), G = NaiveCover(tail);
    for (size_t p = 0; p < m; p++) best = std::min(best, 14 + F[p] + G[b - p]);
    return best;
}

PatchOp Write(int32_t offset, const std::string& data) {
    PatchOp op = {};
    op.kind = OpWrite;
    op.offset = offset;
    SetText(&op.data, data.data(), data.size());
    return op;
}

PatchOp Truncate(int32_t offset) {
    PatchOp op = {};
    op.kind = OpTruncate;
    op.offset = offset;
    return op;
}

std::string Ops(const std::vector<PatchOp>& ops) {
    std::string s;
    for (const PatchOp& op : ops) {
        s += op.kind == OpWrite ? "W" : "T";
        s += std::to_string(op.offset);
        if (op.kind == OpWrite) s += "+" + std::to_string(op.data.length);
        s += " ";
    }
    return s;
}

TEST(DiffOps, RecordSizes) {
    PatchOp replace = Write(3, "abcd");
    replace.kind = OpReplaceAll;
    SetText(&replace.pattern, "xy", 2);
    struct Case { std::vector<PatchOp> ops; size_t size; } cases[] = {
        {{}, 0},
        {{Write(0, "a")}, 7},
        {{Write(9, std::string(255, 'z'))}, 261},
        {{Truncate(5)}, 7},
        {{replace}, 1 + 4 + 1 + 4 + 1 + 2},
        {{Write(0, "ab"), Truncate(100), Write(50, "c")}, 8 + 7 + 7},
    };
    for (const Case& c : cases) EXPECT_EQ(OpRecordsSize(c.ops), c.size) << Ops(c.ops);
}

std::string Zeros(size_t n) { return std::string(n, '\0'); }

TEST(DiffOps, SmallCases) {
    std::string text20 = "abcdefghijklmnopqrst";
    std::string thousand(1000, 'a');
    struct Case {
        const char* name;
        std::string original, modified;
        std::string ops; // op kinds, offsets and lengths, in order
    } cases[] = {
        {"both empty", "", "", ""},
        {"identical", "abcdef", "abcdef", ""},
        {"one byte changed", "abcdef", "abXdef", "W2+1 "},
        {"runs at both ends", text20, "X" + text20.substr(1, 18) + "Y", "W0+1 W19+1 "},
        {"gap of 5 is merged", "a12345b", "X12345Y", "W0+7 "},
        {"gap of 6 costs the same either way: one record", "a123456b", "X123456Y", "W0+8 "},
        {"gap of 7 stays apart", "a1234567b", "X1234567Y", "W0+1 W8+1 "},
        {"run of 600 bytes", std::string(600, 'a'), std::string(600, 'b'), "W0+255 W255+255 W510+90 "},
        {"growth written on", "abc", "abcdef", "W3+3 "},
        {"growth from empty", "", "hello", "W0+5 "},
        {"growth by zeros only", "abc", "abc" + Zeros(100), "T103 "},
        {"growth from empty by zeros", "", Zeros(300), "T300 "},
        {"few zeros are cheaper written", "abc", "abcd" + Zeros(2), "W3+3 "},
        {"zeros then a byte: grow first", "abc", "abc" + Zeros(50) + "Z", "T54 W53+1 "},
        {"shrink to nothing", "abc", "", "T0 "},
        {"shrink with a change", "abcdef", "abX", "W2+1 T3 "},
        {"long zero tail at equal size", thousand, thousand.substr(0, 10) + Zeros(990), "T10 T1000 "},
        {"zero tail while shrinking", thousand, thousand.substr(0, 10) + Zeros(500), "T10 T510 "},
        {"zero tail while growing", thousand, thousand.substr(0, 10) + Zeros(1500), "T10 T1510 "},
        {"short zero tail is written", text20, text20.substr(0, 15) + Zeros(5), "W15+5 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PatchOp> ops = CheckedDiff(c.original, c.modified);
        EXPECT_EQ(Ops(ops), c.ops);
        EXPECT_EQ((int64_t)OpRecordsSize(ops), LeastBlockSize(c.original, c.modified));
    }
}

// Exhaustive check of the plans themselves: over files of at most 8 bytes
// of 0 and 1, Dijkstra over every sequence of writes (at or before the end,
// any data) and truncates (any size, up to 9 bytes) gives the least block
// size from one original to every modified file, and the diff must reach it
// exactly: the bound is 0 bytes above the optimum.
const int MaxBits = 9;

int StateId(const std::string& file) {
    int bits = 0;
    for (size_t i = 0; i < file.size(); i++) bits |= (file[i] ? 1 : 0) << i;
    return (1 << file.size()) | bits;
}

std::vector<int> ExhaustiveCosts(const std::string& original) {
    const int states = 1 << (MaxBits + 1);
    std::vector<int> dist(states, INT32_MAX);
    typedef std::pair<int, int> Entry; // cost, state
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    dist[StateId(original)] = 0;
    queue.push({0, StateId(original)});
    auto relax = [&](int to, int cost) {
        if (cost < dist[to]) {
            dist[to] = cost;
            queue.push({cost, to});
        }
    };
    while (!queue.empty()) {
        Entry e = queue.top();
        queue.pop();
        int id = e.second;
        if (e.first != dist[id]) continue;
        int len = 31 - __builtin_clz((unsigned)id), bits = id & ((1 << len) - 1);
        for (int t = 0; t <= MaxBits; t++) relax((1 << t) | (bits & ((1 << t) - 1)), e.first + 7);
        for (int o = 0; o <= len; o++) {
            for (int d = 1; o + d <= MaxBits; d++) {
                int mask = ((1 << d) - 1) << o, newLen = std::max(len, o + d);
                for (int v = 0; v < (1 << d); v++)
                    relax((1 << newLen) | (bits & ~mask) | (v << o), e.first + 6 + d);
            }
        }
    }
    return dist;
}

std::string BinaryFile(int id) {
    int len = 31 - __builtin_clz((unsigned)id);
    std::string file(len, '\0');
    for (int i = 0; i < len; i++) file[i] = (char)((id >> i) & 1);
    return file;
}

TEST(DiffOps, OptimalAgainstExhaustiveSearch) {
    std::mt19937 rng(20261211);
    std::vector<int> originals;
    for (int id = 1; id < (1 << 5); id++) originals.push_back(id); // every file up to 4 bytes
    for (int k = 0; k < 24; k++) {
        int len = 5 + k % 4;
        originals.push_back((1 << len) | (int)(rng() % (1u << len)));
    }
    for (int source : originals) {
        std::string original = BinaryFile(source);
        std::vector<int> dist = ExhaustiveCosts(original);
        for (int target = 1; target < (1 << MaxBits); target++) { // up to 8 bytes
            std::string modified = BinaryFile(target);
            SCOPED_TRACE(::testing::Message() << "original " << source << " modified " << target);
            std::vector<PatchOp> ops = CheckedDiff(original, modified);
            ASSERT_EQ((int)OpRecordsSize(ops), dist[target]) << Ops(ops);
        }
    }
}

// The cut plans pay off only on zero runs longer than 8 bytes, beyond the
// search above. For longer files the search is narrowed to writes of
// modified's own bytes, which loses nothing: the last event at a byte
// decides its final value, so a write whose data differs from modified
// there is overwritten or cut away later, and writing modified's byte
// instead costs the same. One Dijkstra per pair, over files of at most 13
// bytes.
int NarrowSearch(const std::string& original, const std::string& modified) {
    const int maxLen = 13, b = (int)modified.size();
    int want = StateId(modified), wantBits = want & ((1 << b) - 1);
    std::vector<int> dist(1 << (maxLen + 1), INT32_MAX);
    typedef std::pair<int, int> Entry;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    dist[StateId(original)] = 0;
    queue.push({0, StateId(original)});
    auto relax = [&](int to, int cost) {
        if (cost < dist[to]) {
            dist[to] = cost;
            queue.push({cost, to});
        }
    };
    while (!queue.empty()) {
        Entry e = queue.top();
        queue.pop();
        int id = e.second;
        if (id == want) return e.first;
        if (e.first != dist[id]) continue;
        int len = 31 - __builtin_clz((unsigned)id), bits = id & ((1 << len) - 1);
        for (int t = 0; t <= maxLen; t++) relax((1 << t) | (bits & ((1 << t) - 1)), e.first + 7);
        for (int o = 0; o <= len && o < b; o++) {
            for (int d = 1; o + d <= b; d++) {
                int mask = ((1 << d) - 1) << o, newLen = std::max(len, o + d);
                relax((1 << newLen) | (bits & ~mask) | (wantBits & mask), e.first + 6 + d);
            }
        }
    }
    return INT32_MAX;
}

TEST(DiffOps, OptimalWithLongerZeroRuns) {
    std::mt19937 rng(1211);
    for (int round = 0; round < 1500; round++) {
        std::string original(rng() % 13, '\0'), modified(rng() % 13, '\0');
        for (char& c : original) c = rng() % 4 != 0;
        for (char& c : modified) c = rng() % 4 != 0;
        size_t from = rng() % (modified.size() + 1); // a zero run from here on
        for (size_t i = from; i < modified.size(); i++) modified[i] = 0;
        SCOPED_TRACE(::testing::Message() << "round " << round);
        std::vector<PatchOp> ops = CheckedDiff(original, modified);
        ASSERT_EQ((int)OpRecordsSize(ops), NarrowSearch(original, modified)) << Ops(ops);
    }
}

// A modified file made from original by random changes: runs of new bytes
// (from a small alphabet, so that short equal gaps arise by chance), zero
// runs, and a new size above or below.
std::string Mutate(const std::string& original, std::mt19937& rng) {
    std::string m = original;
    const size_t sizes[] = {0, 1, 2, 7, 254, 255, 256, 257, 510, 511, 512, 3000, 4096, 5000};
    switch (rng() % 5) {
    case 0: break;
    case 1: m.resize(sizes[rng() % 14], '\0'); break;
    case 2: m.resize(m.size() + rng() % 600, (char)(rng() % 2 ? 0 : 'q')); break;
    case 3: m.resize(m.size() > 300 ? m.size() - rng() % 300 : 0); break;
    case 4: m.resize(m.size() + 250 + rng() % 10, '\0'); break;
    }
    int changes = (int)(rng() % 12);
    for (int k = 0; k < changes && !m.empty(); k++) {
        size_t at = rng() % m.size(), length = std::min(m.size() - at, (size_t)(1 + rng() % 300));
        int style = (int)(rng() % 3);
        for (size_t i = at; i < at + length; i++) {
            if (style == 0) m[i] = '\0';
            else if (style == 1) m[i] = "\0\1x"[rng() % 3];
            else if (rng() % 4 == 0) m[i] = (char)rng();
        }
    }
    return m;
}

TEST(DiffOps, RandomPairsAreExactAndLeast) {
    std::mt19937 rng(42);
    const size_t sizes[] = {0, 1, 5, 254, 255, 256, 257, 511, 1000, 4096, 5000};
    for (int round = 0; round < 400; round++) {
        size_t size = sizes[rng() % 11];
        std::string original(size, '\0');
        for (char& c : original) c = rng() % 3 ? (char)rng() : '\0';
        std::string modified = Mutate(original, rng);
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << original.size() << " -> "
                                          << modified.size());
        std::vector<PatchOp> ops = CheckedDiff(original, modified);
        ASSERT_EQ((int64_t)OpRecordsSize(ops), LeastBlockSize(original, modified)) << Ops(ops);
        if (round % 20 == 0) {
            int32_t written = 0;
            bool truncated = false;
            EXPECT_TRUE(ApplyThroughEngine(original, ops, &written, &truncated) == modified);
            int32_t data = 0;
            bool cuts = false;
            for (const PatchOp& op : ops) {
                data += op.data.length;
                cuts = cuts || op.kind == OpTruncate;
            }
            EXPECT_EQ(written, data);
            EXPECT_EQ(truncated, cuts);
        }
    }
}

TEST(DiffOps, SmallCasesThroughEngine) {
    struct Case { std::string original, modified; } cases[] = {
        {"abcdef", "abXdef"},
        {"abc", "abc" + Zeros(50) + "Z"},
        {"abcdef", "abX"},
        {"", "hello"},
        {std::string(1000, 'a'), std::string(10, 'a') + Zeros(1500)},
        {std::string(600, 'a'), std::string(700, 'b')},
    };
    for (const Case& c : cases) {
        int32_t written = 0;
        bool truncated = false;
        EXPECT_TRUE(ApplyThroughEngine(c.original, MakeDiffOps(c.original, c.modified), &written,
                                       &truncated) == c.modified)
            << c.original.size() << " -> " << c.modified.size();
    }
}

// A 4 MiB file with changes scattered all over, alternating bytes in one
// stretch (a run boundary at every byte) and a grown tail.
TEST(DiffOps, LargeFile) {
    std::string original = PatternBytes(4 << 20, 3), modified = original;
    std::mt19937 rng(7);
    for (int k = 0; k < 20000; k++) modified[rng() % modified.size()] ^= 0x5A;
    for (size_t i = 1000000; i < 1100000; i += 2) modified[i] ^= 1;
    modified += std::string(100000, 'T');
    auto started = std::chrono::steady_clock::now();
    std::vector<PatchOp> ops = MakeDiffOps(original, modified);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    std::string file = original;
    ASSERT_TRUE(ApplyLocally(&file, ops));
    EXPECT_TRUE(file == modified);
    RecordProperty("ops", (int)ops.size());
    RecordProperty("block_bytes", (int)OpRecordsSize(ops));
    RecordProperty("diff_ms", (int)ms);
}

} // namespace
