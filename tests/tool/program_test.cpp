// Whole runs of the selfpatch program: its built-in stub, its exit codes
// and what goes to stdout and stderr, as a user sees them.

#include <gtest/gtest.h>

#include <stdlib.h>

#include "tool_support.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

TEST(Program, BuildInspectApplyWithTheBuiltInStub) {
    TempDir dir;
    std::string desc = dir.Write("fix.toml", "[patch]\n"
                                             "title = \"补丁\"\n"
                                             "[[steps]]\n"
                                             "target = \"game.bin\"\n"
                                             "size = 6\n"
                                             "[[steps.ops]]\n"
                                             "kind = \"replace-first\"\n"
                                             "pattern = \"cd\"\n"
                                             "data = \"CD\"\n");
    std::string patcher = dir.Join("fix.exe");
    ToolRun r = RunProgram({"build", desc, "-o", patcher});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("wrote " + patcher), std::string::npos) << r.out;
    std::string file = ReadFileBytes(patcher);
    EXPECT_EQ(file.substr(0, 2), "MZ");
    EXPECT_GT(file.size(), 4096u); // the real patcher, not a stand-in

    r = RunProgram({"inspect", patcher, "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["window_title"], "补丁");

    std::string target = dir.Write("game.bin", "abcdef");
    r = RunProgram({"apply", patcher, target});
    EXPECT_EQ(r.code, 0) << r.err;
    // What happened in English, then the patcher's own words.
    EXPECT_EQ(r.out, "step 1: patched " + target + " (2 bytes written)\n  " + target +
                         " - 文件被成功地补丁！\n  [2 字节被写入]\n  backup: " + target + ".bak\n");
    EXPECT_EQ(ReadFileBytes(target), "abCDef");
    EXPECT_EQ(ReadFileBytes(target + ".bak"), "abcdef");

    // Now the size still matches but the pattern is gone; a longer file
    // fails the size check, in the run's own words on stderr.
    dir.Write("game.bin", "abcdefg");
    r = RunProgram({"apply", patcher, target});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "step 1/1: " + target +
                         ": refused by the size check: the file is not the size the step is "
                         "for\n  " +
                         target + " - 文件尺寸或版本不匹配！\n");
}

TEST(Program, ExitCodesAndStreams) {
    TempDir dir;
    std::string bare = dir.Write("bare.exe", FakeStubBytes());
    struct {
        const char* name;
        std::vector<std::string> args;
        int code;
        bool output; // something on stdout
    } cases[] = {
        {"version", {"--version"}, 0, true},
        {"help", {"apply", "--help"}, 0, true},
        {"usage", {"inspect"}, 2, false},
        {"no block", {"inspect", bare}, 3, false},
        {"unreadable", {"inspect", dir.Join("none.exe")}, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun r = RunProgram(c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(!r.out.empty(), c.output) << r.out;
        EXPECT_EQ(r.err.empty(), c.output) << r.err;
    }
    EXPECT_EQ(RunProgram({"--version"}).out, "selfpatch 1.0.0\n");
}

// Names that no single code page spells (Chinese, Cyrillic, an emoji) go
// through the program's command line, its own files and its messages
// unchanged, whatever the system's code page (the Wine tests run under
// both a Chinese and an English locale).
TEST(Program, UnicodeNamesInAnyCodePage) {
    TempDir dir;
    std::string base = dir.Join("补丁-Юникод-😀");
    WriteNamed(base + ".bin", "123456789");
    std::string desc = WriteNamed(base + ".toml", "[[steps]]\ntarget = \"游戏.exe\"\n"
                                                  "original = \"补丁-Юникод-😀.bin\"\n");
    std::string patcher = base + ".exe";
    ToolRun r = RunProgram({"build", desc, "-o", patcher});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("wrote " + patcher + ": "), std::string::npos) << r.out;
    EXPECT_EQ(ReadNamed(patcher).substr(0, 2), "MZ");
    r = RunProgram({"inspect", patcher, "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["steps"][0]["expected_crc"], "CBF43926");

    std::string modified = WriteNamed(dir.Join("新-😀.bin"), "12345678X");
    // The original's name has no GBK form, so it cannot be the target.
    r = RunProgram({"diff", base + ".bin", modified, "--desc", dir.Join("差异-😀.toml")});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("error: the target name (the original's file name): the character "
                         "U+1F600 \"😀\" has no GBK form\nselfpatch: 1 error"),
              std::string::npos)
        << r.err;
    r = RunProgram({"diff", base + ".bin", modified, "--desc", dir.Join("差异-😀.toml"), "--target",
                    "游戏.exe"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(ReadNamed(dir.Join("差异-😀.toml")).find("补丁-Юникод-😀.bin"), std::string::npos);

    std::string missing = dir.Join("缺失-😀.toml");
    r = RunProgram({"build", missing, "-o", patcher});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("cannot read " + missing + ": "), std::string::npos) << r.err;
}

#ifdef _WIN32
// The test above means what it says only when some runs have a code page
// that spells no Chinese. Wine takes the ANSI code page from the Unix
// locale of the process, and ./run runs these tests under zh_CN.UTF-8 and
// en_US.UTF-8: each must get the code page its Windows would have.
TEST(Program, TheCodePageFollowsTheLocale) {
    const char* all = getenv("LC_ALL");
    const char* lang = getenv("LANG");
    std::string locale = all && *all ? all : lang ? lang : "";
    if (locale.rfind("en_US", 0) == 0)
        EXPECT_EQ(GetACP(), 1252u);
    else if (locale.rfind("zh_CN", 0) == 0)
        EXPECT_EQ(GetACP(), 936u);
    else
        GTEST_SKIP() << "no code page known for the locale \"" << locale << "\"";
}
#endif

// The overview lists each command on one line; each command's help ends
// with a worked example of it, then the exit codes.
TEST(Help, ListsTheCommandsAndEndsWithAnExample) {
    ToolRun r = RunTool({"--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* command : {"build", "diff", "inspect", "apply"})
        EXPECT_NE(r.out.find(std::string("\n  ") + command + " "), std::string::npos) << r.out;
    for (const char* command : {"build", "diff", "inspect", "apply"}) {
        SCOPED_TRACE(command);
        r = RunTool({command, "--help"});
        EXPECT_EQ(r.code, 0);
        size_t example = r.out.find("Example:\n  selfpatch " + std::string(command) + " ");
        EXPECT_NE(example, std::string::npos) << r.out;
        EXPECT_LT(example, r.out.find("Exit codes:\n  0  done")) << r.out;
        EXPECT_NE(r.out.find("4  a file could not be read or written\n"), std::string::npos);
    }
}

} // namespace
