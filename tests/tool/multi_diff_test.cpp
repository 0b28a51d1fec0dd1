// `selfpatch diff --pair OLD NEW --pair ...`: one patcher for several builds
// of a program, whose code lies at other offsets and holds other addresses
// in each. Each build must come out as its NEW file, a build outside the
// pairs is refused unless the patch takes any version, and a fix that no
// one pattern and data can make is an error, never a wrong patch.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "tests/bytes.h"
#include "engine/run.h"
#include "tests/core/memory_files.h"
#include "tool/multi_diff.h"
#include "tool_support.h"

namespace {

std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[(size_t)i] = (char)(v >> (8 * i));
    return s;
}

// --- hand-made builds ------------------------------------------------------------

const std::string FixOld = "\x75\x0A\x8B\x45\x08\x90"; // jne +10; mov eax,[ebp+8]; nop
const std::string FixNew = std::string("\xB8\x01\x00\x00\x00\xC3", 6); // mov eax,1; ret

// A build: shared code shifted by lead bytes, the fix's six bytes with a
// relocated address beside them, and a decoy of the same six bytes before
// an address of its own, so that the pattern needs the address's neighbours.
struct Build {
    std::string old, fixed;
    size_t at; // where the six bytes lie
};

Build MakeBuild(size_t lead, uint32_t address, uint32_t seed) {
    std::string code = PatternBytes(700, 11);
    std::string decoy = FixOld + Le32(0x00401000) + "\xC3\x90";
    std::string site = FixOld + Le32(address) + "\xC3\xCC";
    std::string bytes =
        PatternBytes(lead, seed) + code.substr(0, 300) + decoy + code.substr(300, 200);
    Build b;
    b.at = bytes.size();
    bytes += site + code.substr(500) + PatternBytes(400, seed + 1);
    b.old = bytes;
    b.fixed = bytes.replace(b.at, 6, FixNew);
    return b;
}

std::vector<Build> ThreeBuilds() {
    return {MakeBuild(100, 0x00401234, 1), MakeBuild(850, 0x00402230, 2),
            MakeBuild(2300, 0x0040A004, 3)};
}

struct MultiDir {
    ToolDir t;
    std::vector<Build> builds = ThreeBuilds();
    std::vector<std::string> olds;

    MultiDir() {
        for (size_t i = 0; i < builds.size(); i++) {
            olds.push_back(t.Write("old" + std::to_string(i + 1) + ".exe", builds[i].old));
            t.Write("new" + std::to_string(i + 1) + ".exe", builds[i].fixed);
        }
    }
    std::vector<std::string> Diff(std::vector<std::string> extra) const {
        std::vector<std::string> args = {"diff"};
        for (size_t i = 0; i < builds.size(); i++) {
            args.push_back("--pair");
            args.push_back(olds[i]);
            args.push_back(t.Join("new" + std::to_string(i + 1) + ".exe"));
        }
        args.insert(args.end(), {"--stub", t.stub});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

TEST(MultiDiff, OnePatcherTurnsEachBuildIntoItsFixedBuild) {
    MultiDir m;
    std::string patcher = m.t.Join("fix.exe");
    ToolRun made = RunTool(m.Diff({"-o", patcher}));
    ASSERT_EQ(made.code, 0) << made.err;
    // The report gives the pattern, its wildcards, and the match in each build.
    EXPECT_NE(made.out.find("mask-replace-first"), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("75 0A 8B 45 08 90 ??"), std::string::npos) << made.out;
    // Each build's match lies the same distance before its six bytes.
    std::vector<long> before;
    for (size_t i = 0; i < m.builds.size(); i++) {
        std::string key = "(old" + std::to_string(i + 1) + ".exe) at ";
        size_t at = made.out.find(key);
        ASSERT_NE(at, std::string::npos) << made.out;
        before.push_back((long)m.builds[i].at - atol(made.out.c_str() + at + key.size()));
        EXPECT_GE(before.back(), 0);
        EXPECT_EQ(before.back(), before[0]) << made.out;
    }

    nlohmann::json patch = m.t.InspectJson(patcher);
    EXPECT_EQ(patch["steps"][0]["check_size"], false);
    EXPECT_EQ(patch["steps"][0]["check_crc"], false);
    ToolRun shown = RunTool({"inspect", patcher});
    EXPECT_NE(shown.out.find("step 1 knows 3 builds and refuses others"), std::string::npos)
        << shown.out;

    for (size_t i = 0; i < m.builds.size(); i++) {
        std::string target = m.t.Write("target.exe", m.builds[i].old);
        ToolRun r = RunTool({"apply", patcher, target, "--no-backup", "--json"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["steps"][0]["status"], "patched");
        EXPECT_TRUE(SameBytes(ReadFileBytes(target), m.builds[i].fixed)) << "build " << i + 1;
        // Run again: the file is one of the known results.
        r = RunTool({"apply", patcher, target, "--no-backup", "--json"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["steps"][0]["status"], "already-patched");
    }
}

TEST(MultiDiff, TheDescriptionBuildsTheSamePatcherAndSaysWhereEachOpMatched) {
    MultiDir m;
    std::string patcher = m.t.Join("fix.exe"), desc = m.t.Join("fix.toml");
    ToolRun made = RunTool(m.Diff({"-o", patcher, "--desc", desc}));
    ASSERT_EQ(made.code, 0) << made.err;
    std::string text = ReadFileBytes(desc);
    std::string comment = "# op 1 matches pair 1 (old1.exe) at ";
    size_t at = text.find(comment);
    ASSERT_NE(at, std::string::npos) << text;
    long first = atol(text.c_str() + at + comment.size());
    EXPECT_NE(text.find(", pair 2 (old2.exe) at " +
                        std::to_string(first + (long)m.builds[1].at - (long)m.builds[0].at)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("[[steps.versions]]"), std::string::npos);
    std::string again = m.t.Join("again.exe");
    ToolRun built = RunTool({"build", desc, "-o", again, "--stub", m.t.stub});
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_TRUE(SameBytes(ReadFileBytes(again), ReadFileBytes(patcher)));
}

TEST(MultiDiff, ABuildOutsideThePairsIsRefusedUnlessAnyVersionIsAsked) {
    MultiDir m;
    Build other = MakeBuild(1500, 0x00405678, 9);
    for (bool any : {false, true}) {
        std::string patcher = m.t.Join(any ? "any.exe" : "strict.exe");
        std::vector<std::string> extra = {"-o", patcher};
        if (any) extra.push_back("--any-version");
        ToolRun made = RunTool(m.Diff(extra));
        ASSERT_EQ(made.code, 0) << made.err;
        std::string target = m.t.Write("other.exe", other.old);
        ToolRun r = RunTool({"apply", patcher, target, "--no-backup"});
        if (!any) {
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find("CRC32"), std::string::npos) << r.err;
            EXPECT_TRUE(SameBytes(ReadFileBytes(target), other.old));
        } else {
            EXPECT_EQ(r.code, 0) << r.err;
            EXPECT_TRUE(SameBytes(ReadFileBytes(target), other.fixed));
        }
    }
}

// A fix for any version on builds outside the pairs is all or nothing: a
// build where a search finds nothing is refused (put back from the backup,
// or refused before writing without one), never reported patched; a build
// that already holds every replacement is already patched.
TEST(MultiDiff, AnyVersionNeverReportsAPartialFixAsDone) {
    MultiDir m;
    std::string patcher = m.t.Join("any.exe");
    ASSERT_EQ(RunTool(m.Diff({"-o", patcher, "--any-version"})).code, 0);
    Build other = MakeBuild(1500, 0x00405678, 9);
    std::string missing = other.old;
    missing.replace(other.at, 6, "\x90\x90\x90\x90\x90\x90"); // the site is not there
    struct Case {
        const char* name;
        std::string before;
        bool backup;
        int code;
        const char* status;
        std::string after;
    } cases[] = {
        {"site missing, with a backup", missing, true, 1, "failed", missing},
        {"site missing, no backup", missing, false, 1, "failed", missing},
        {"already fixed", other.fixed, true, 0, "already-patched", other.fixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string target = m.t.Write("other.exe", c.before);
        std::remove((target + ".bak").c_str());
        std::vector<std::string> args = {"apply", patcher, target, "--json"};
        if (!c.backup) args.push_back("--no-backup");
        ToolRun r = RunTool(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        nlohmann::json step = nlohmann::json::parse(r.out)["steps"][0];
        EXPECT_EQ(step["status"], c.status) << r.out;
        if (c.code) {
            EXPECT_EQ(step["error"], "result");
        }
        EXPECT_TRUE(SameBytes(ReadFileBytes(target), c.after));
    }
}

TEST(MultiDiff, VerifyAndRestoreKnowTheBuilds) {
    MultiDir m;
    std::string patcher = m.t.Join("fix.exe");
    ASSERT_EQ(RunTool(m.Diff({"-o", patcher})).code, 0);
    Build other = MakeBuild(1500, 0x00405678, 9);
    std::string known = m.t.Write("known.exe", m.builds[1].old);
    std::string unknown = m.t.Write("unknown.exe", other.old);
    ToolRun good = RunTool({"verify", patcher, known, "--expect", m.t.Join("new2.exe")});
    EXPECT_EQ(good.code, 0) << good.out << good.err;
    ToolRun bad = RunTool({"verify", patcher, unknown});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.out.find("none of the 3 builds the step knows"), std::string::npos) << bad.out;
    // restore puts back a known build's backup, and refuses another one.
    for (const Build* b : {&m.builds[1], &other}) {
        std::string target = m.t.Write("t.exe", b->fixed);
        m.t.Write("t.exe.bak", b->old);
        ToolRun r = RunTool({"restore", patcher, target});
        EXPECT_EQ(r.code, b == &other ? 1 : 0) << r.err;
        EXPECT_TRUE(SameBytes(ReadFileBytes(target), (b == &other ? b->fixed : b->old)));
    }
}

TEST(MultiDiff, UsageMistakesAreRefused) {
    MultiDir m;
    std::string out = m.t.Join("x.exe");
    std::vector<CommandFailure> cases = {
        {"pairAndOriginal",
         {"diff", m.olds[0], m.olds[1], "--pair", m.olds[0], m.olds[1], "-o", out},
         2,
         "either"},
        {"anyVersionAlone",
         {"diff", m.olds[0], m.olds[1], "--any-version", "-o", out},
         2,
         "--any-version"},
        {"noOutput", {"diff", "--pair", m.olds[0], m.olds[1]}, 2, "-o OUT.exe"},
    };
    for (const CommandFailure& c : cases) ExpectFailure(c);
}

// --- generated program-like builds ----------------------------------------------

// A program-like file: instructions from a small set of opcodes, many with
// a 4-byte operand, so that short byte strings repeat as they do in code.
std::string ProgramBytes(std::mt19937& rng, size_t size) {
    std::string opcodes[12];
    for (std::string& o : opcodes) o = {(char)(rng() & 0xFF), (char)(rng() & 0xFF)};
    std::string bytes;
    while (bytes.size() < size) {
        bytes += opcodes[rng() % 12];
        if (rng() % 2) bytes += Le32(rng() % 4 == 0 ? 0x00401000 : rng());
    }
    bytes.resize(size);
    return bytes;
}

struct Generated {
    std::vector<BuildPair> pairs;
    BuildPair stranger; // one more build, not among the pairs
};

// Builds of one program: its bytes with runs inserted and deleted away
// from the fix, per-build values in 4-byte slots (the one beside the fix
// among them), and the same six-byte fix in each. When expressible is
// false the fix also writes a per-build value into the slot beside it,
// where the old bytes differ too.
Generated Generate(uint32_t seed, bool expressible) {
    std::mt19937 rng(seed);
    std::string base = ProgramBytes(rng, 6000);
    size_t fix = 2000 + rng() % 2000;
    std::string fixBytes;
    for (int i = 0; i < 6; i++) fixBytes += (char)(rng() & 0xFF);
    // Its old bytes are common code: they stand at other places too.
    for (int i = 0; i < 5; i++) {
        size_t copy = rng() % (base.size() - 6);
        if (copy + 20 < fix || copy > fix + 20) base.replace(copy, 6, base.substr(fix, 6));
    }
    std::vector<size_t> slots = {fix + 6};
    for (size_t s = 100 + rng() % 100; s + 4 < base.size(); s += 150 + rng() % 200)
        if (s + 4 <= fix - 8 || s >= fix + 16) slots.push_back(s);
    Generated g;
    for (int b = 0; b < 4; b++) {
        std::string old = base, fixed;
        for (size_t s : slots) old.replace(s, 4, Le32(rng()));
        size_t at = fix;
        // Shifts: runs inserted or deleted, far enough from the fix to leave
        // its surroundings shared. Edits go from the end so that earlier
        // positions stay valid.
        std::vector<size_t> spots;
        for (int e = 0; e < 6; e++) spots.push_back(rng() % base.size());
        std::sort(spots.rbegin(), spots.rend());
        for (size_t p : spots) {
            if (p + 300 > at && p < at + 300) continue;
            size_t length = 1 + rng() % 200;
            if (rng() % 2) {
                old.insert(p, ProgramBytes(rng, length));
                if (p < at) at += length;
            } else {
                length = std::min(length, old.size() - p);
                if (p < at && p + length > at - 300) continue;
                old.erase(p, length);
                if (p < at) at -= length;
            }
        }
        fixed = old;
        fixed.replace(at, 6, fixBytes);
        if (!expressible) fixed.replace(at + 6, 4, Le32(rng()));
        BuildPair pair = {"pair " + std::to_string(b + 1), old, fixed};
        if (b < 3)
            g.pairs.push_back(pair);
        else
            g.stranger = pair;
    }
    return g;
}

// The step over a file in memory, as the patcher and apply run it.
StepOutcome RunOnMemory(const ToolPatch& patch, const std::string& bytes, std::string* result) {
    MemoryDisk disk;
    disk.files["target"] = bytes;
    FileLayer layer = MemoryFileLayer(&disk);
    RunShell shell = {};
    shell.files = &layer;
    StepTerms terms = {};
    if (patch.versions[0].count) terms.versions = &patch.versions[0];
    StepOutcome outcome;
    RunStepCore(&patch.data.steps[0], "target", &terms, &shell, &outcome);
    *result = disk.files["target"];
    return outcome;
}

// The patch for a generated set of builds; false when it cannot be made.
bool MakeFor(const Generated& g, ToolPatch* patch, MultiDiff* diff) {
    DiffTexts texts;
    texts.originalName = "program.exe";
    return MakeMultiDiffPatch(g.pairs, texts, false, patch, diff);
}

TEST(MultiDiffProperty, AnExpressibleFixComesOutExactlyOnEveryBuild) {
    int shifted = 0, wildcards = 0;
    for (uint32_t seed = 1; seed <= 40; seed++) {
        Generated g = Generate(seed, true);
        std::unique_ptr<ToolPatch> patch = NewToolPatch();
        MultiDiff diff;
        bool ok = MakeFor(g, patch.get(), &diff);
        ASSERT_TRUE(ok) << "seed " << seed << ": " << (diff.errors.empty() ? "" : diff.errors[0]);
        for (const MultiOp& op : diff.ops) {
            shifted += op.at[0] != op.at[1] || op.at[1] != op.at[2];
            wildcards += memchr(op.op.pattern.bytes, '?', op.op.pattern.length) != nullptr;
        }
        for (const BuildPair& p : g.pairs) {
            std::string result;
            StepOutcome o = RunOnMemory(*patch, p.before, &result);
            ASSERT_EQ(o.error, RunOk) << "seed " << seed << ", " << p.name;
            ASSERT_TRUE(SameBytes(result, p.after)) << "seed " << seed << ", " << p.name;
        }
        std::string result;
        EXPECT_EQ(RunOnMemory(*patch, g.stranger.before, &result).error, RunCrcMismatch)
            << "seed " << seed;
        EXPECT_TRUE(SameBytes(result, g.stranger.before));
    }
    // The generator makes what the test is about: moved code, and patterns
    // that need wildcards.
    EXPECT_GE(shifted, 30);
    EXPECT_GE(wildcards, 30);
}

TEST(MultiDiffProperty, AnInexpressibleFixIsAnErrorNamingItsOffsets) {
    for (uint32_t seed = 1; seed <= 40; seed++) {
        Generated g = Generate(seed, false);
        std::unique_ptr<ToolPatch> patch = NewToolPatch();
        MultiDiff diff;
        ASSERT_FALSE(MakeFor(g, patch.get(), &diff)) << "seed " << seed;
        ASSERT_FALSE(diff.errors.empty());
        EXPECT_NE(diff.errors[0].find("differ between the builds"), std::string::npos)
            << "seed " << seed << ": " << diff.errors[0];
        EXPECT_NE(diff.errors[0].find("pair 2 at "), std::string::npos) << diff.errors[0];
    }
}

// The engine's check is the last word: ops that leave a build other than
// its NEW file are refused with the pair and the offset.
TEST(MultiDiff, ACheckOnEveryBuildNamesThePairAndOffsetThatDiffer) {
    std::vector<Build> builds = ThreeBuilds();
    std::vector<BuildPair> pairs;
    for (size_t i = 0; i < builds.size(); i++)
        pairs.push_back({"pair " + std::to_string(i + 1), builds[i].old, builds[i].fixed});
    PatchOp op = {};
    op.kind = OpReplaceFirst;
    SetText(&op.pattern, FixOld.data(), FixOld.size());
    SetText(&op.data, FixNew.data(), FixNew.size());
    std::vector<std::vector<int64_t>> at;
    std::vector<std::string> errors;
    // The plain pattern first finds the decoy, before the fix.
    EXPECT_FALSE(CheckOnEveryBuild({op}, pairs, &at, &errors));
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("pair 1: the patched old file differs from the new one at "),
              std::string::npos)
        << errors[0];
}

// --- two real builds of one program ---------------------------------------------

#ifndef _WIN32
// Compiles source with MinGW; false when the compiler is not there.
bool Compile(const TempDir& dir, const std::string& source, const std::string& exe) {
    std::string c = dir.Write(exe + ".c", source);
    std::string command = "i686-w64-mingw32-gcc -O1 -s -Wl,--no-insert-timestamp -o " +
                          dir.Join(exe) + " " + c + " 2>&1";
    return system(command.c_str()) == 0;
}

std::string Program(bool extra, int limit) {
    std::string s = "#include <stdio.h>\n#include <stdlib.h>\n";
    if (extra)
        s +=
            "static const char* names[] = {\"alpha\", \"beta\", \"gamma\"};\n"
            "__attribute__((noinline)) int score(int i) { return (int)names[i % 3][0] * i + 7; }\n";
    s += "static int tries;\n"
         "__attribute__((noinline)) int allowed(int n) { tries += n; return tries < " +
         std::to_string(limit) +
         "; }\n"
         "int main(int argc, char** argv) {\n"
         "  int n = argc > 1 ? atoi(argv[1]) : 1;\n";
    if (extra) s += "  printf(\"%d\\n\", score(n));\n";
    s += "  printf(\"%s\\n\", allowed(n) ? \"yes\" : \"no\");\n  return 0;\n}\n";
    return s;
}

TEST(MultiDiffRealBuilds, AOneByteFixInTwoMinGWBuildsBecomesOnePatch) {
    if (system("i686-w64-mingw32-gcc --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no i686-w64-mingw32-gcc";
    TempDir dir;
    // Build 2 has code before the patched function: it moves, and so do
    // the addresses of the data it uses.
    ASSERT_TRUE(Compile(dir, Program(false, 3), "v1.exe"));
    ASSERT_TRUE(Compile(dir, Program(false, 100), "v1-fixed.exe"));
    ASSERT_TRUE(Compile(dir, Program(true, 3), "v2.exe"));
    ASSERT_TRUE(Compile(dir, Program(true, 100), "v2-fixed.exe"));
    // The fix is the one code byte that the other limit changes (the
    // compiles also differ in the header's checksum, which the fix leaves).
    std::vector<BuildPair> pairs;
    for (const char* v : {"v1", "v2"}) {
        std::string before = dir.Read(std::string(v) + ".exe");
        std::string other = dir.Read(std::string(v) + "-fixed.exe");
        ASSERT_EQ(before.size(), other.size());
        std::vector<size_t> code;
        for (size_t i = 0x400; i < before.size(); i++)
            if (before[i] != other[i]) code.push_back(i);
        ASSERT_EQ(code.size(), 1u) << v << ": the limit is one byte of code";
        BuildPair p = {v, before, before};
        p.after[code[0]] = other[code[0]];
        pairs.push_back(p);
    }
    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    MultiDiff diff;
    DiffTexts texts;
    texts.originalName = "v1.exe";
    ASSERT_TRUE(MakeMultiDiffPatch(pairs, texts, false, patch.get(), &diff))
        << (diff.errors.empty() ? "" : diff.errors[0]);
    ASSERT_EQ(diff.ops.size(), 1u);
    EXPECT_NE(diff.ops[0].at[0], diff.ops[0].at[1]) << "the function moved";
    for (const BuildPair& p : pairs) {
        std::string result;
        ASSERT_EQ(RunOnMemory(*patch, p.before, &result).error, RunOk) << p.name;
        EXPECT_TRUE(SameBytes(result, p.after)) << p.name;
    }
}
#endif

} // namespace
