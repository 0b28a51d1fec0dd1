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
#include "tests/bytes.h"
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
        } else
            EXPECT_EQ(op.data.length, 0);
    }
    // The shape: writes in rising offset order, then at most one truncate,
    // which cuts, last.
    for (size_t k = 0; k < ops.size(); k++) {
        if (ops[k].kind == OpTruncate) {
            EXPECT_EQ(k + 1, ops.size()) << "a truncate before other ops";
            EXPECT_LT((size_t)ops[k].offset, original.size()) << "a truncate that grows";
        } else if (k > 0) {
            EXPECT_GT(ops[k].offset, ops[k - 1].offset);
        }
    }
    std::string file = original;
    EXPECT_TRUE(ApplyLocally(&file, ops));
    EXPECT_TRUE(SameBytes(file, modified))
        << "sizes " << original.size() << " -> " << modified.size();
    return ops;
}

// Independent reference for the least block size, by the plain quadratic
// recurrence: cover(need) is the cheapest set of writes of at most 255 bytes
// over the needed bytes, F[p] = min over every block [s, p) of F[s] + 6 +
// (p - s). The plan is fixed: the bytes of modified that differ from the
// original or lie beyond its end are written, and a shorter modified adds
// one truncate. That this is the least a run of writes and one final cut can
// make is checked against an exhaustive search below.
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
    std::vector<bool> need(b);
    for (size_t i = 0; i < b; i++) need[i] = i >= a || A[i] != B[i];
    return NaiveCover(need)[b] + (b < a ? 7 : 0);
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
    struct Case {
        std::vector<PatchOp> ops;
        size_t size;
    } cases[] = {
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
        {"run of 600 bytes", std::string(600, 'a'), std::string(600, 'b'),
         "W0+255 W255+255 W510+90 "},
        {"growth written on", "abc", "abcdef", "W3+3 "},
        {"growth from empty", "", "hello", "W0+5 "},
        // A file grows through its writes, zeros included; it is never
        // grown by a truncate.
        {"growth by zeros only", "abc", "abc" + Zeros(100), "W3+100 "},
        {"growth from empty by zeros", "", Zeros(300), "W0+255 W255+45 "},
        {"few zeros are written", "abc", "abcd" + Zeros(2), "W3+3 "},
        {"zeros then a byte", "abc", "abc" + Zeros(50) + "Z", "W3+51 "},
        // A shrinking file: the writes, then one truncate, last.
        {"shrink to nothing", "abc", "", "T0 "},
        {"shrink with a change", "abcdef", "abX", "W2+1 T3 "},
        {"shrink with a change at the front", "abcdef", "Xbcd", "W0+1 T4 "},
        {"long zero tail at equal size", thousand, thousand.substr(0, 10) + Zeros(990),
         "W10+255 W265+255 W520+255 W775+225 "},
        {"zero tail while shrinking", thousand, thousand.substr(0, 10) + Zeros(500),
         "W10+255 W265+245 T510 "},
        {"zero tail while growing", thousand, thousand.substr(0, 10) + Zeros(1500),
         "W10+255 W265+255 W520+255 W775+255 W1030+255 W1285+225 "},
        {"short zero tail is written", text20, text20.substr(0, 15) + Zeros(5), "W15+5 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PatchOp> ops = CheckedDiff(c.original, c.modified);
        EXPECT_EQ(Ops(ops), c.ops);
        EXPECT_EQ((int64_t)OpRecordsSize(ops), LeastBlockSize(c.original, c.modified));
    }
}

// Exhaustive check of the plan: a search over every run of writes (each at
// or before the end) followed by at most one truncate that cuts gives the
// least block size from one original to every modified file, and the diff
// must reach it exactly: the bound is 0 bytes above the optimum. Files are
// bit strings of 0 and 1 bytes; a state is a file as 1 << length | bits.
int StateId(const std::string& file) {
    int bits = 0;
    for (size_t i = 0; i < file.size(); i++) bits |= (file[i] ? 1 : 0) << i;
    return (1 << file.size()) | bits;
}

std::string BinaryFile(int id) {
    int len = 31 - __builtin_clz((unsigned)id);
    std::string file(len, '\0');
    for (int i = 0; i < len; i++) file[i] = (char)((id >> i) & 1);
    return file;
}

// Least cost from original to every file of at most maxLen bytes. Writes
// carry any data, or, given only, the bytes of that file alone at their own
// places (a narrowing that loses nothing: the last write at a byte decides
// it, so any other data there would be written again or cut away). Dijkstra
// over the writes, then the final cut from every longer state.
std::vector<int> WritesThenCutCosts(const std::string& original, int maxLen,
                                    const std::string* only) {
    std::vector<int> dist(1 << (maxLen + 1), INT32_MAX);
    typedef std::pair<int, int> Entry; // cost, state
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    dist[StateId(original)] = 0;
    queue.push({0, StateId(original)});
    int onlyLen = only ? (int)only->size() : maxLen, onlyBits = only ? StateId(*only) : 0;
    onlyBits &= (1 << onlyLen) - 1;
    while (!queue.empty()) {
        Entry e = queue.top();
        queue.pop();
        int id = e.second;
        if (e.first != dist[id]) continue;
        int len = 31 - __builtin_clz((unsigned)id), bits = id & ((1 << len) - 1);
        for (int o = 0; o <= len && o < onlyLen; o++) {
            for (int d = 1; o + d <= onlyLen; d++) {
                int mask = ((1 << d) - 1) << o, newLen = std::max(len, o + d);
                for (int v = 0; v < (only ? 1 : 1 << d); v++) {
                    int data = only ? onlyBits & mask : v << o;
                    int to = (1 << newLen) | (bits & ~mask) | data, cost = e.first + 6 + d;
                    if (cost < dist[to]) {
                        dist[to] = cost;
                        queue.push({cost, to});
                    }
                }
            }
        }
    }
    std::vector<int> best(dist);
    for (int id = 1; id < (int)dist.size(); id++) {
        if (dist[id] == INT32_MAX) continue;
        int len = 31 - __builtin_clz((unsigned)id);
        for (int cut = 0; cut < len; cut++) {
            int to = (1 << cut) | (id & ((1 << cut) - 1));
            best[to] = std::min(best[to], dist[id] + 7);
        }
    }
    return best;
}

TEST(DiffOps, LeastAgainstExhaustiveSearch) {
    const int maxBits = 9;
    std::mt19937 rng(20261211);
    std::vector<int> originals;
    for (int id = 1; id < (1 << 5); id++) originals.push_back(id); // every file up to 4 bytes
    for (int k = 0; k < 24; k++) {
        int len = 5 + k % 4;
        originals.push_back((1 << len) | (int)(rng() % (1u << len)));
    }
    for (int source : originals) {
        std::string original = BinaryFile(source);
        std::vector<int> dist = WritesThenCutCosts(original, maxBits, nullptr);
        for (int target = 1; target < (1 << maxBits); target++) { // up to 8 bytes
            std::string modified = BinaryFile(target);
            SCOPED_TRACE(::testing::Message() << "original " << source << " modified " << target);
            std::vector<PatchOp> ops = CheckedDiff(original, modified);
            ASSERT_EQ((int)OpRecordsSize(ops), dist[target]) << Ops(ops);
        }
    }
}

// Longer files with long runs, through the narrowed search: one search per
// pair, over files of at most 13 bytes.
TEST(DiffOps, LeastWithLongerRuns) {
    std::mt19937 rng(1211);
    for (int round = 0; round < 1500; round++) {
        std::string original(rng() % 13, '\0'), modified(rng() % 13, '\0');
        for (char& c : original) c = rng() % 4 != 0;
        for (char& c : modified) c = rng() % 4 != 0;
        size_t from = rng() % (modified.size() + 1); // a zero run from here on
        for (size_t i = from; i < modified.size(); i++) modified[i] = 0;
        SCOPED_TRACE(::testing::Message() << "round " << round);
        std::vector<PatchOp> ops = CheckedDiff(original, modified);
        int least = WritesThenCutCosts(original, 13, &modified)[StateId(modified)];
        ASSERT_EQ((int)OpRecordsSize(ops), least) << Ops(ops);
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
            if (style == 0)
                m[i] = '\0';
            else if (style == 1)
                m[i] = "\0\1x"[rng() % 3];
            else if (rng() % 4 == 0)
                m[i] = (char)rng();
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
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << ", " << original.size() << " -> " << modified.size());
        std::vector<PatchOp> ops = CheckedDiff(original, modified);
        ASSERT_EQ((int64_t)OpRecordsSize(ops), LeastBlockSize(original, modified)) << Ops(ops);
        if (round % 20 == 0) {
            int32_t written = 0;
            bool truncated = false;
            EXPECT_TRUE(
                SameBytes(ApplyThroughEngine(original, ops, &written, &truncated), modified));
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
    struct Case {
        std::string original, modified;
    } cases[] = {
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
        EXPECT_TRUE(SameBytes(ApplyThroughEngine(c.original, MakeDiffOps(c.original, c.modified),
                                                 &written, &truncated),
                              c.modified))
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
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    std::string file = original;
    ASSERT_TRUE(ApplyLocally(&file, ops));
    EXPECT_TRUE(SameBytes(file, modified));
    RecordProperty("ops", (int)ops.size());
    RecordProperty("block_bytes", (int)OpRecordsSize(ops));
    RecordProperty("diff_ms", (int)ms);
}

} // namespace
