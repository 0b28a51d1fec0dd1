// `selfpatch diff` from end to end: the patcher it makes, run by `apply`,
// turns ORIGINAL into MODIFIED, and the description it writes builds the
// same patcher.

#include <gtest/gtest.h>

#include "tool_support.h"

namespace {

std::string Changed(std::string bytes, size_t every, char value) {
    for (size_t i = 0; i < bytes.size(); i += every) bytes[i] = value;
    return bytes;
}

struct Pair {
    const char* name;
    std::string original;
    std::string modified;
};

std::vector<Pair> Pairs() {
    std::string base = PatternBytes(3000, 7);
    return {
        {"sameSizeScattered", base, Changed(base, 97, '\x5A')},
        {"grows", base, Changed(base, 500, 0) + PatternBytes(700, 8)},
        {"shrinks", base, Changed(base.substr(0, 1200), 300, '\xFF')},
        {"growsWithZeros", base, base + std::string(400, '\0')},
        {"fromEmpty", "", PatternBytes(300, 9)},
        {"toEmpty", base, ""},
        {"identical", base, base},
    };
}

class DiffApply : public ::testing::TestWithParam<Pair> {};

TEST_P(DiffApply, ApplyingThePatcherGivesTheModifiedFile) {
    const Pair& c = GetParam();
    ToolDir t;
    std::string original = t.Write("original.bin", c.original);
    std::string modified = t.Write("modified.bin", c.modified);
    std::string patcher = t.Join("fix.exe");
    ToolRun made = RunTool({"diff", original, modified, "-o", patcher, "--stub", t.stub});
    ASSERT_EQ(made.code, 0) << made.err;

    nlohmann::json step = t.InspectJson(patcher)["steps"][0];
    EXPECT_EQ(step["target"], "original.bin");
    EXPECT_EQ(step["expected_size"], c.original.size());
    EXPECT_EQ(step["check_size"], true);
    EXPECT_EQ(step["check_crc"], true);

    std::string target = t.Write("target.bin", c.original);
    ToolRun r = RunTool({"apply", patcher, target, "--no-backup", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(ReadFileBytes(target) == c.modified)
        << "size " << ReadFileBytes(target).size() << ", want " << c.modified.size();
    EXPECT_EQ(nlohmann::json::parse(r.out)["steps"][0]["status"],
              c.original == c.modified ? "unchanged" : "patched");

    // A patched file no longer passes the checks: without a trailer that is
    // all the tool can say; with one, it knows the file is already patched.
    if (c.original != c.modified) {
        std::string bare = t.Join("bare.exe");
        ASSERT_EQ(RunTool({"diff", original, modified, "-o", bare, "--stub", t.stub, "--no-trailer"}).code, 0);
        r = RunTool({"apply", bare, target, "--no-backup", "--json"});
        EXPECT_EQ(r.code, 1);
        nlohmann::json error = nlohmann::json::parse(r.out)["steps"][0]["error"];
        EXPECT_TRUE(error == "size" || error == "crc") << error;
        EXPECT_TRUE(ReadFileBytes(target) == c.modified);

        r = RunTool({"apply", patcher, target, "--json"});
        EXPECT_EQ(r.code, 0) << r.err;
        nlohmann::json step = nlohmann::json::parse(r.out)["steps"][0];
        EXPECT_EQ(step["status"], "already-patched");
        EXPECT_EQ(step["error"], nullptr);
        EXPECT_TRUE(ReadFileBytes(target) == c.modified);
        EXPECT_FALSE(FileExists(target + ".bak"));
    }
}

INSTANTIATE_TEST_SUITE_P(Diff, DiffApply, ::testing::ValuesIn(Pairs()),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                             return std::string(info.param.name);
                         });

// --desc writes a description that an author can edit; built unchanged it
// gives the very patcher that diff makes.
TEST(Diff, DescriptionBuildsTheSamePatcher) {
    ToolDir t;
    std::string base = PatternBytes(2000, 3);
    std::string original = t.Write(Native("游戏.bin"), base);
    std::string modified = t.Write("modified.bin", Changed(base.substr(0, 1500), 40, 'x'));
    std::string desc = t.Join("fix.toml");
    const std::string title = "修正 \"版本\" 1.0";

    ToolRun r = RunTool({"diff", original, modified, "--desc", desc, "--title", Native(title)});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(FileExists(desc));
    EXPECT_FALSE(FileExists(t.Join("fix.exe")));

    r = RunTool({"diff", original, modified, "-o", t.Join("direct.exe"), "--title",
                 Native(title), "--stub", t.stub});
    ASSERT_EQ(r.code, 0) << r.err;
    r = RunTool({"build", desc, "-o", t.Join("built.exe"), "--stub", t.stub});
    ASSERT_EQ(r.code, 0) << r.err;

    nlohmann::json direct = t.InspectJson(t.Join("direct.exe"));
    EXPECT_EQ(direct["window_title"], title);
    EXPECT_EQ(direct["steps"][0]["target"], "游戏.bin");
    EXPECT_NE(direct["steps"][0]["date_text"], "");
    EXPECT_EQ(t.InspectJson(t.Join("built.exe")), direct);
    EXPECT_TRUE(ReadFileBytes(t.Join("built.exe")) == ReadFileBytes(t.Join("direct.exe")));
}

TEST(Diff, Failures) {
    ToolDir t;
    std::string a = t.Write("a.bin", "abc"), b = t.Write("b.bin", "abd");
    const CommandFailure cases[] = {
        {"no output", {"diff", a, b, "--stub", t.stub}, 2, "-o OUT.exe or --desc OUT.toml"},
        {"missing original", {"diff", t.Join("none"), b, "-o", t.Join("p.exe"), "--stub", t.stub}, 4,
         "cannot read"},
        {"original is a folder", {"diff", t.dir.path, b, "-o", t.Join("p.exe"), "--stub", t.stub}, 4,
         "cannot read"},
        {"missing modified", {"diff", a, t.Join("none"), "-o", t.Join("p.exe"), "--stub", t.stub}, 4,
         "cannot read"},
#ifndef _WIN32 // no ANSI argument can carry it on Windows
        {"title without GBK form", {"diff", a, b, "-o", t.Join("p.exe"), "--title", "😀", "--stub", t.stub},
         3, "--title: the character U+1F600"},
#endif
    };
    for (const CommandFailure& c : cases) {
        ExpectFailure(c);
        EXPECT_FALSE(FileExists(t.Join("p.exe")));
    }
}

} // namespace
