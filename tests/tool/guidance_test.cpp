// Mistakes a newcomer makes on the command line, and what the tool says to
// each: the message names the mistake and the way out.
#include <gtest/gtest.h>

#include <filesystem>

#include "tool_support.h"

namespace {

// A step that writes "Z" at 0, with checks given in checks.
std::string WriteZ(const std::string& checks = "") {
    // The checks text is spliced in between the step's target and its op table, so any lines given
    // there become keys of that same step; the default empty string adds no lines.
    return "[[steps]]\ntarget = 'x'\n" + checks +
           "[[steps.ops]]\nkind = \"write\"\noffset = 0\ndata = \"Z\"\n";
}

// Every case uses one patcher and one target, and none may change the target: the read after the
// loop shows that each mistake stopped before anything was written.
TEST(Guidance, EachMistakeIsNamedWithTheWayOut) {
    ToolDir t;
    // This step writes "Z" at offset 0 and adds no check lines, so any case that reached patching
    // would change the target's first byte.
    std::string patcher = t.Patcher("fix", WriteZ());
    std::string target = t.Write("game.bin", "abcdef");
    // This file differs from the target in one byte, which gives diff a real pair of inputs, so
    // its failures below come from -o or --desc alone.
    std::string other = t.Write("other.bin", "abcxef");
    std::string folder = t.Join("out");
    // A real directory is needed here: it is given to -o with a trailing slash and to --desc
    // without one, and both cases expect exit code 4.
    std::filesystem::create_directory(std::filesystem::u8path(folder));
    // The expected exit codes are 2 for command-line mistakes, 4 for an output that cannot be
    // written, and 1 when restore finds no backup.
    const CommandFailure cases[] = {
        {"a command misspelt",
         {"aply", patcher, target},
         2,
         "selfpatch: unknown command 'aply'; did you mean 'apply'?"},
        {"another misspelt", {"inspekt", patcher}, 2, "did you mean 'inspect'?"},
        {"no command near it",
         {"frobnicate"},
         2,
         "unknown command 'frobnicate'; the commands are build diff inspect apply verify "
         "restore"},
        {"the command after its arguments",
         {patcher, "apply"},
         2,
         "the command comes first: selfpatch apply " + patcher},
        {"target before patcher in apply",
         {"apply", target, patcher},
         2,
         "apply: " + target + " is not a patcher, but " + patcher +
             " is: the patcher comes first: selfpatch apply " + patcher + " " + target},
        {"file before patcher in verify",
         {"verify", target, patcher},
         2,
         "verify: " + target + " is not a patcher, but " + patcher + " is"},
        {"target before patcher in restore",
         {"restore", target, patcher},
         2,
         "the patcher comes first: selfpatch restore " + patcher},
        {"--pair with one file",
         {"diff", "--pair", target, "-o", t.Join("x.exe")},
         2,
         "diff: --pair takes two files, OLD and NEW; after " + target + " came -o"},
        {"-o a directory",
         {"diff", target, other, "-o", folder + "/", "--stub", t.stub},
         4,
         "cannot write " + folder + "/: it is a directory; give the name of the file to write"},
        {"--desc a directory", {"diff", target, other, "--desc", folder}, 4, "it is a directory"},
        {"restore without a backup names it",
         {"restore", patcher, target},
         1,
         "cannot read the backup " + target + ".bak: "},
        {"restore without a backup says why",
         {"restore", patcher, target},
         1,
         // After the system's words for a missing file.
         "; apply makes it when it patches " + target + " (unless --no-backup is given)"},
    };
    for (const CommandFailure& c : cases) ExpectFailure(c);
    // The content is still "abcdef", so no case wrote to the target.
    EXPECT_EQ(ReadNamed(target), "abcdef");
}

// What apply did, said first in English: the check that refused a file,
// then the patcher's own words.
TEST(Guidance, ApplySaysWhichCheckRefusedTheFile) {
    ToolDir t;
    // With "size = 3" the step is for a 3-byte file, so the 6-byte target fails the size check and
    // apply exits with 1.
    std::string patcher = t.Patcher("fix", WriteZ("size = 3\n"));
    std::string target = t.Write("game.bin", "abcdef");
    ToolRun r = RunTool({"apply", patcher, target});
    EXPECT_EQ(r.code, 1);
    // Requiring find to return 0 means the message must open the error output: the step's number
    // out of the count, the file, the check in English, then an indented line with the file and
    // the patcher's own words after " - ".
    EXPECT_EQ(
        r.err.find("step 1/1: " + target +
                   ": refused by the size check: the file is not the size the step is for\n  " +
                   target + " - "),
        0u)
        << r.err;
}

} // namespace
