// One patch for several real builds of a small program (tests/tool/versions,
// compiled by the build with MinGW): its fix is a constant that the compiler
// puts at three places in some builds, one in another and dozens where loops
// are unrolled. Any order of the pairs gives a patch that turns each build
// into exactly its fixed one; a build outside the pairs is fixed whole or
// not at all; a rebuilt NEW is told by its header fields.
#include <algorithm>
#include <numeric>

#include <gtest/gtest.h>

#include "engine/ops.h"
#include "engine/run.h"
#include "tests/bytes.h"
#include "tests/core/memory_files.h"
#include "tool/multi_diff.h"
#include "tool_support.h"

namespace {

// The step information lists the known sizes, each once, or their count
// when the list would not fit in a counted text.
TEST(VersionsSizeText, ListsTheKnownSizesOrCountsThem) {
    std::vector<BuildPair> pairs = {{"a", std::string(100, 'a'), ""},
                                    {"b", std::string(2048, 'b'), ""},
                                    {"c", std::string(100, 'c'), ""}};
    EXPECT_EQ(KnownSizesText(pairs, 3), u8"100, 2048 字节");
    std::vector<BuildPair> many;
    for (size_t i = 0; i < 40; i++) many.push_back({"", std::string(100000 + i, 'x'), ""});
    EXPECT_EQ(KnownSizesText(many, 40), u8"40 个已知版本");
}

// Two fixes that change the same bytes (je into jmp) in different code,
// while those bytes stand unchanged at other places too: the places are
// told apart by the code around them, one op each.
TEST(VersionsSameChangeTwice, TheCodeAroundTellsTheFixesApart) {
    std::string code = PatternBytes(6000, 5);
    std::string je = "\x74\x05", jmp = "\xEB\x05";
    for (size_t at : {700, 1500, 4200, 5100}) code.replace(at, 2, je); // left alone
    std::vector<size_t> fixes = {1000, 3000};
    for (size_t at : fixes) code.replace(at, 2, je);
    std::vector<BuildPair> pairs;
    for (int b = 0; b < 2; b++) {
        std::string old = code;
        std::vector<size_t> at = fixes;
        if (b == 1) {
            old.insert(2000, PatternBytes(300, 9)); // between the fixes
            old.insert(200, PatternBytes(100, 8));
            at = {1100, 3400};
        }
        std::string fixed = old;
        for (size_t p : at) fixed.replace(p, 2, jmp);
        pairs.push_back({"pair " + std::to_string(b + 1), old, fixed});
    }
    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    MultiDiff diff;
    DiffTexts texts;
    texts.originalName = "program.exe";
    ASSERT_TRUE(MakeMultiDiffPatch(pairs, texts, false, patch.get(), &diff))
        << (diff.errors.empty() ? "" : diff.errors[0]);
    EXPECT_EQ(diff.ops.size(), 2u);
    for (const BuildPair& p : pairs) {
        PatchStep step = patch->data.steps[0];
        MemoryDisk disk;
        disk.files["target"] = p.before;
        FileLayer layer = MemoryFileLayer(&disk);
        RunShell shell = {};
        shell.files = &layer;
        OpsOutcome outcome;
        ApplyStepOps(&step, "target", &shell, &outcome);
        EXPECT_TRUE(SameBytes(disk.files["target"], p.after)) << p.name;
    }
}

} // namespace

#if !defined(_WIN32) && defined(SP_VERSION_BUILDS)

namespace {

std::string Compiled(const std::string& name) {
    return ReadFileBytes(std::string(SP_VERSION_BUILDS) + "/" + name + ".exe");
}

uint32_t U32At(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = v << 8 | (uint8_t)bytes[at + (size_t)i];
    return v;
}

// NEW as a patch leaves it: the build keeps its own TimeDateStamp and
// CheckSum (the file header's third field, the optional header's 64th byte).
std::string KeptHeader(const std::string& old, std::string fixed) {
    size_t pe = U32At(old, 0x3C);
    for (size_t at : {pe + 8, pe + 24 + 64}) fixed.replace(at, 4, old, at, 4);
    return fixed;
}

// The builds by name: "O1", "O2", "Os", "X" (code inserted), "U" (unrolled).
BuildPair PairOf(const std::string& name) {
    return {name, Compiled(name + "-old"), Compiled(name + "-new")};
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

std::string FirstError(const MultiDiff& diff) {
    return diff.errors.empty() ? std::string() : diff.errors[0];
}

// Makes the patch for the pairs in this order and runs it on each build.
void ExpectEachBuildFixed(const std::vector<BuildPair>& pairs, MultiDiff* diff) {
    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    DiffTexts texts;
    texts.originalName = "program.exe";
    ASSERT_TRUE(MakeMultiDiffPatch(pairs, texts, false, patch.get(), diff)) << FirstError(*diff);
    for (const BuildPair& p : pairs) {
        std::string result;
        ASSERT_EQ(RunOnMemory(*patch, p.before, &result).error, RunOk) << p.name;
        EXPECT_TRUE(SameBytes(result, KeptHeader(p.before, p.after))) << p.name;
    }
}

size_t PlacesIn(const MultiDiff& diff, const std::string& name,
                const std::vector<BuildPair>& pairs) {
    size_t places = 0;
    for (size_t i = 0; i < pairs.size(); i++)
        if (pairs[i].name == name)
            for (const MultiOp& op : diff.ops) places += op.sites[i].size();
    return places;
}

TEST(VersionsOfARealProgram, EveryOrderOfFourPairsFixesEachBuildExactly) {
    std::vector<BuildPair> builds = {PairOf("O1"), PairOf("O2"), PairOf("Os"), PairOf("X")};
    std::vector<size_t> order(builds.size());
    std::iota(order.begin(), order.end(), 0);
    int orders = 0;
    do {
        std::vector<BuildPair> pairs;
        std::string named;
        for (size_t i : order) {
            pairs.push_back(builds[i]);
            named += builds[i].name + " ";
        }
        SCOPED_TRACE(named);
        MultiDiff diff;
        ExpectEachBuildFixed(pairs, &diff);
        // The compiler put the constant at one place in -Os and three in
        // the others: one op serves them all.
        EXPECT_EQ(PlacesIn(diff, "Os", pairs), 1u);
        EXPECT_EQ(PlacesIn(diff, "O2", pairs), 3u);
        orders++;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 24);
}

TEST(VersionsOfARealProgram, AFifthBuildThatInlinesAtAnotherCountIsServedAnywhere) {
    std::vector<BuildPair> four = {PairOf("O1"), PairOf("O2"), PairOf("Os"), PairOf("X")};
    for (size_t at : {(size_t)0, (size_t)2, (size_t)4}) {
        SCOPED_TRACE("unrolled build at " + std::to_string(at + 1));
        std::vector<BuildPair> pairs = four;
        pairs.insert(pairs.begin() + (long)at, PairOf("U"));
        MultiDiff diff;
        ExpectEachBuildFixed(pairs, &diff);
        EXPECT_GT(PlacesIn(diff, "U", pairs), 3u);
    }
}

struct Cli {
    ToolDir t;
    std::vector<std::string> Diff(const std::vector<std::string>& names,
                                  std::vector<std::string> extra) {
        std::vector<std::string> args = {"diff"};
        for (const std::string& n : names) {
            args.push_back("--pair");
            args.push_back(t.Write(n + ".exe", Compiled(n + "-old")));
            args.push_back(t.Write(n + "-fixed.exe", Compiled(n + "-new")));
        }
        args.insert(args.end(), {"--stub", t.stub});
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

// Made from builds with three places each, the patch must replace three
// times on a build it does not know: the -Os build, which has one, is
// refused (put back from the backup, or refused before writing without
// one); the unrolled one, which has dozens, is fixed whole.
TEST(VersionsOfARealProgram, AnyVersionFixesAnUnknownBuildWholeOrNotAtAll) {
    Cli c;
    std::string patcher = c.t.Join("any.exe");
    ToolRun made = RunTool(c.Diff({"O1", "O2", "X"}, {"-o", patcher, "--any-version"}));
    ASSERT_EQ(made.code, 0) << made.err;
    nlohmann::json step = c.t.InspectJson(patcher)["steps"][0];
    std::vector<BuildPair> given = {PairOf("O1"), PairOf("O2"), PairOf("X")};
    EXPECT_EQ(step["size_text"], KnownSizesText(given, 3)) << step;
    EXPECT_NE(step["size_text"].get<std::string>().find(std::to_string(given[0].before.size())),
              std::string::npos);
    EXPECT_EQ(step["date_text"], "") << step;
    EXPECT_EQ(step["show_date"], false) << step;
    EXPECT_NE(made.out.find("at least 3 replacements, or nothing is written"), std::string::npos)
        << made.out;
    std::string fewer = Compiled("Os-old"), more = Compiled("U-old");
    std::string moreFixed = KeptHeader(more, Compiled("U-new"));
    struct Case {
        const char* name;
        std::string before;
        bool backup;
        int code;
        const char* status;
        std::string after;
    } cases[] = {
        {"fewer places, with a backup", fewer, true, 1, "failed", fewer},
        {"fewer places, no backup", fewer, false, 1, "failed", fewer},
        {"more places", more, true, 0, "patched", moreFixed},
        {"more places, already fixed", moreFixed, true, 0, "already-patched", moreFixed},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::string target = c.t.Write("target.exe", k.before);
        std::remove((target + ".bak").c_str());
        std::vector<std::string> args = {"apply", patcher, target, "--json"};
        if (!k.backup) args.push_back("--no-backup");
        ToolRun r = RunTool(args);
        EXPECT_EQ(r.code, k.code) << r.err;
        nlohmann::json step = nlohmann::json::parse(r.out)["steps"][0];
        EXPECT_EQ(step["status"], k.status) << r.out;
        if (k.code) {
            EXPECT_EQ(step["error"], "result") << r.out;
        }
        EXPECT_TRUE(SameBytes(ReadFileBytes(target), k.after));
    }
}

// The description keeps each op's minimum: build makes the same patcher.
TEST(VersionsOfARealProgram, TheDescriptionKeepsTheMinimums) {
    Cli c;
    std::string patcher = c.t.Join("any.exe"), desc = c.t.Join("any.toml");
    ToolRun made =
        RunTool(c.Diff({"O1", "O2", "X"}, {"-o", patcher, "--desc", desc, "--any-version"}));
    ASSERT_EQ(made.code, 0) << made.err;
    std::string text = ReadFileBytes(desc);
    EXPECT_NE(text.find("\nminimum = 3  #"), std::string::npos) << text;
    std::string again = c.t.Join("again.exe");
    ToolRun built = RunTool({"build", desc, "-o", again, "--stub", c.t.stub});
    ASSERT_EQ(built.code, 0) << built.err;
    EXPECT_TRUE(SameBytes(ReadFileBytes(again), ReadFileBytes(patcher)));
    // Without it the op would make one replacement: the block differs.
    size_t at = text.find("\nminimum = 3");
    text.erase(at + 1, text.find('\n', at + 1) - at);
    c.t.Write("one.toml", text);
    ASSERT_EQ(RunTool({"build", c.t.Join("one.toml"), "-o", again, "--stub", c.t.stub}).code, 0);
    EXPECT_FALSE(SameBytes(ReadFileBytes(again), ReadFileBytes(patcher)));
}

TEST(VersionsOfARealProgram, AMinimumIsACountOfReplacementsOfASearch) {
    ToolDir t;
    struct {
        const char* op;
        const char* piece;
    } cases[] = {
        {"kind = 'replace-all'\npattern = 'ab'\ndata = 'xy'\nminimum = 0\n",
         "minimum: must be 1 or more replacements"},
        {"kind = 'write'\noffset = 0\ndata = 'xy'\nminimum = 2\n",
         "minimum: only a search op has a count of replacements to make"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        std::string desc = t.Write("p.toml", "[[steps]]\ntarget = 'x'\nany_version = true\n"
                                             "[[steps.ops]]\n" +
                                                 std::string(c.op));
        ToolRun r = RunTool({"build", desc, "-o", t.Join("p.exe"), "--stub", t.stub});
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_NE(r.err.find(c.piece), std::string::npos) << r.err;
    }
}

TEST(VersionsOfARealProgram, ARebuiltNewIsToldByItsHeaderFields) {
    Cli c;
    // NEW linked again with a time stamp: the fields are named, and each
    // build keeps its own.
    std::vector<std::string> args = c.Diff({"O1"}, {"-o", c.t.Join("fix.exe")});
    args.insert(args.begin() + 1, {"--pair", c.t.Write("O2.exe", Compiled("O2-old")),
                                   c.t.Write("O2-stamped.exe", Compiled("O2-stamped"))});
    ToolRun made = RunTool(args);
    ASSERT_EQ(made.code, 0) << made.err;
    EXPECT_NE(made.err.find("note: pair 1 (O2.exe): the PE header's TimeDateStamp (at 0x88) and "
                            "CheckSum (at 0xD8) differ between OLD and NEW"),
              std::string::npos)
        << made.err;
    EXPECT_NE(made.err.find("each build keeps its own values there: no op writes them"),
              std::string::npos);
    std::string target = c.t.Write("target.exe", Compiled("O2-old"));
    ASSERT_EQ(RunTool({"apply", c.t.Join("fix.exe"), target, "--no-backup"}).code, 0);
    EXPECT_TRUE(
        SameBytes(ReadFileBytes(target), KeptHeader(Compiled("O2-old"), Compiled("O2-stamped"))));
    // NEW compiled with code inserted: everything after it moved.
    args = c.Diff({"O1"}, {"-o", c.t.Join("moved.exe")});
    args.insert(args.begin() + 1,
                {"--pair", c.t.Join("O2.exe"), c.t.Write("O2-moved.exe", Compiled("O2-moved"))});
    ToolRun moved = RunTool(args);
    EXPECT_EQ(moved.code, 3) << moved.err;
    EXPECT_NE(moved.err.find("pair 1 (O2.exe): "), std::string::npos) << moved.err;
    EXPECT_NE(moved.err.find("NEW was rebuilt rather than patched"), std::string::npos);
    EXPECT_NE(moved.err.find("selfpatch diff OLD NEW"), std::string::npos);
}

// A pair whose NEW holds another change than the fix: both are named, with
// the pairs they are missing from and what the author can do.
TEST(VersionsOfARealProgram, APairWithoutTheFixIsNamedWithWhatToDo) {
    std::vector<BuildPair> pairs = {PairOf("O1"), PairOf("O2"), PairOf("X")};
    pairs[2].after = pairs[2].before;
    size_t text = pairs[2].after.find("second");
    ASSERT_NE(text, std::string::npos);
    pairs[2].after[text] = 'S';
    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    MultiDiff diff;
    DiffTexts texts;
    texts.originalName = "program.exe";
    ASSERT_FALSE(MakeMultiDiffPatch(pairs, texts, false, patch.get(), &diff));
    std::string all;
    for (const std::string& e : diff.errors) all += e + "\n";
    EXPECT_NE(all.find("in O1 (44 33 22 11 becomes 88 77 66 55) has no counterpart in X"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("in X (73 becomes 53) has no counterpart in O1 and O2"), std::string::npos)
        << all;
    EXPECT_NE(all.find("Drop the pair, give more context"), std::string::npos);
    EXPECT_NE(all.find("or make two patches"), std::string::npos);
}

} // namespace

#endif
