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
    // A table: one row a line, as written.
    // clang-format off
    return {
        {"sameSizeScattered", base, Changed(base, 97, '\x5A')},
        {"grows", base, Changed(base, 500, 0) + PatternBytes(700, 8)},
        {"shrinks", base, Changed(base.substr(0, 1200), 300, '\xFF')},
        {"growsWithZeros", base, base + std::string(400, '\0')},
        {"fromEmpty", "", PatternBytes(300, 9)},
        {"toEmpty", base, ""},
        {"identical", base, base},
    };
    // clang-format on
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
    nlohmann::json report = nlohmann::json::parse(r.out)["steps"][0];
    EXPECT_EQ(report["status"], c.original == c.modified ? "unchanged" : "patched");
    // Only a shrinking file is cut; a growing one grows through its writes.
    EXPECT_EQ(report["truncated"], c.modified.size() < c.original.size());

    // A patched file no longer passes the checks: without a trailer that is
    // all the tool can say; with one, it knows the file is already patched.
    if (c.original != c.modified) {
        std::string bare = t.Join("bare.exe");
        ASSERT_EQ(
            RunTool({"diff", original, modified, "-o", bare, "--stub", t.stub, "--no-trailer"})
                .code,
            0);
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
    std::string original = t.Write("游戏.bin", base);
    std::string modified = t.Write("modified.bin", Changed(base.substr(0, 1500), 40, 'x'));
    std::string desc = t.Join("fix.toml");
    const std::string title = "修正 \"版本\" 1.0";

    ToolRun r = RunTool({"diff", original, modified, "--desc", desc, "--title", title});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(FileExists(desc));
    EXPECT_FALSE(FileExists(t.Join("fix.exe")));

    r = RunTool({"diff", original, modified, "-o", t.Join("direct.exe"), "--title", title, "--stub",
                 t.stub});
    ASSERT_EQ(r.code, 0) << r.err;
    r = RunTool({"build", desc, "-o", t.Join("built.exe"), "--stub", t.stub});
    ASSERT_EQ(r.code, 0) << r.err;

    nlohmann::json direct = t.InspectJson(t.Join("direct.exe"));
    EXPECT_EQ(direct["window_title"], title);
    EXPECT_EQ(direct["steps"][0]["target"], "游戏.bin");
    // No date unless one is given: the original's time is only when the
    // author copied it.
    EXPECT_EQ(direct["steps"][0]["date_text"], "");
    EXPECT_EQ(direct["steps"][0]["show_date"], false);
    EXPECT_EQ(t.InspectJson(t.Join("built.exe")), direct);
    EXPECT_TRUE(ReadFileBytes(t.Join("built.exe")) == ReadFileBytes(t.Join("direct.exe")));
}

// The texts of the patch from the command line; each absent one takes its
// default: the target is ORIGINAL's name, the title the target, the
// headline the title.
TEST(Diff, TextOptions) {
    ToolDir t;
    std::string original = t.Write("notepad-orig.exe", "abcdef");
    std::string modified = t.Write("notepad-new.exe", "abXdef");
    struct {
        const char* name;
        std::vector<std::string> options;
        nlohmann::json want; // fields of inspect --json; "target" and "date" are step 1's
    } cases[] = {
        {"defaults",
         {},
         {{"target", "notepad-orig.exe"},
          {"window_title", "notepad-orig.exe"},
          {"headline", "notepad-orig.exe"},
          {"notes", ""},
          {"about", ""},
          {"date", ""}}},
        {"target",
         {"--target", "记事本.exe"},
         {{"target", "记事本.exe"}, {"window_title", "记事本.exe"}, {"headline", "记事本.exe"}}},
        {"every text",
         {"--target", "notepad.exe", "--title", "修正", "--headline", "修正存档", "--notes",
          "第一行", "--about", "作者", "--date", "2024-05-01"},
         {{"target", "notepad.exe"},
          {"window_title", "修正"},
          {"headline", "修正存档"},
          {"notes", "第一行"},
          {"about", "作者"},
          {"date", "2024-05-01"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"diff",          original, modified, "-o",
                                         t.Join("p.exe"), "--stub", t.stub};
        for (const std::string& o : c.options) args.push_back(o);
        ToolRun r = RunTool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        nlohmann::json j = t.InspectJson(t.Join("p.exe"));
        for (auto& [key, value] : c.want.items()) {
            if (key == "target")
                EXPECT_EQ(j["steps"][0]["target"], value);
            else if (key == "date") {
                EXPECT_EQ(j["steps"][0]["date_text"], value);
                EXPECT_EQ(j["steps"][0]["show_date"], value != "");
            } else
                EXPECT_EQ(j[key], value) << key;
        }
    }
}

// One line says what the diff came to; when most bytes differ and plain ops
// are asked for the author is told why the patcher is large.
TEST(Diff, SummaryLine) {
    ToolDir t;
    std::string base = PatternBytes(3000, 5);
    std::string original = t.Write("a.bin", base);
    std::string few = t.Write("few.bin", Changed(base, 1000, 'Z').substr(0, 2500));
    std::string shifted = t.Write("shifted.bin", "x" + base);
    ToolRun r = RunTool({"diff", original, few, "-o", t.Join("p.exe"), "--stub", t.stub});
    ASSERT_EQ(r.code, 0) << r.err;
    size_t changed = 0;
    for (size_t i = 0; i < 2500; i += 1000) changed += base[i] != 'Z';
    EXPECT_NE(r.out.find("diff: 4 ops (3 writes, 1 truncate), " + std::to_string(changed) +
                         " of 2500 bytes changed, 3 bytes written; block "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err.find("most bytes differ"), std::string::npos) << r.err;

    r = RunTool({"diff", original, shifted, "-o", t.Join("p.exe"), "--stub", t.stub, "--plain"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("note: most bytes differ"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("writes every changed byte"), std::string::npos) << r.err;
}

TEST(Diff, Failures) {
    ToolDir t;
    std::string a = t.Write("a.bin", "abc"), b = t.Write("b.bin", "abd");
    // A table: one row a line, as written.
    // clang-format off
    const CommandFailure cases[] = {
        {"no output", {"diff", a, b, "--stub", t.stub}, 2, "-o OUT.exe or --desc OUT.toml"},
        {"missing original", {"diff", t.Join("none"), b, "-o", t.Join("p.exe"), "--stub", t.stub}, 4,
         "cannot read"},
        {"original is a folder", {"diff", t.dir.path, b, "-o", t.Join("p.exe"), "--stub", t.stub}, 4,
         "cannot read"},
        {"missing modified", {"diff", a, t.Join("none"), "-o", t.Join("p.exe"), "--stub", t.stub}, 4,
         "cannot read"},
        {"title without GBK form", {"diff", a, b, "-o", t.Join("p.exe"), "--title", "😀", "--stub", t.stub},
         3, "--title: the character U+1F600"},
    };
    // clang-format on
    for (const CommandFailure& c : cases) {
        ExpectFailure(c);
        EXPECT_FALSE(FileExists(t.Join("p.exe")));
    }
}

} // namespace
