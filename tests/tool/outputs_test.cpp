// Where an output goes: a regular file is replaced whole or not at all; a
// FIFO, a device or the standard output is written to as it is, never
// replaced; a symbolic link stays a link and the file it leads to is
// replaced; and an output that cannot be written, the standard output
// included, ends the command with an error.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "tool_support.h"

namespace fs = std::filesystem;

namespace {

// A folder with an original and its modified form, for diff.
struct DiffPair {
    ToolDir t;
    std::string original = t.Write("a.bin", "abcdef"), modified = t.Write("b.bin", "abXdef");
    std::string Description() const {
        ToolRun r = RunTool({"diff", original, modified, "--desc", t.Join("want.toml")});
        EXPECT_EQ(r.code, 0) << r.err;
        return ReadNamed(t.Join("want.toml"));
    }
};

std::string Sh(const std::string& text) { return "'" + text + "'"; }

// Runs a shell line; the exit code of the last command.
int Shell(const std::string& line) {
    int status = system(line.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Outputs, AFifoIsWrittenToAndStaysAFifo) {
    DiffPair d;
    std::string want = d.Description();
    std::string fifo = d.t.Join("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = ReadFileBytes(fifo); });
    ToolRun r = RunTool({"diff", d.original, d.modified, "--desc", fifo});
    reader.join();
    EXPECT_EQ(r.code, 0) << r.err;
    // The comment names the output; all else is the same description.
    EXPECT_EQ(got.substr(got.find('\n')), want.substr(want.find('\n')));
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// The description alone on the standard output, the report on stderr, so
// that what is piped on is the description.
TEST(Outputs, TheStandardOutputTakesTheDescriptionAlone) {
    DiffPair d;
    std::string want = d.Description();
    ToolRun r = RunProgram({"diff", d.original, d.modified, "--desc", "/dev/stdout"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.find("# Made by selfpatch diff"), 0u) << r.out;
    EXPECT_NE(r.out.find("[[steps]]"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("diff: 1 op"), 0u) << r.err;
    EXPECT_NE(r.err.find("wrote /dev/stdout: 1 ops\n"), std::string::npos) << r.err;
    // Through a pipe too.
    EXPECT_EQ(Shell(Sh(SP_TOOL_EXE) + " diff " + Sh(d.original) + " " + Sh(d.modified) +
                    " --desc /dev/stdout | grep -q '^\\[\\[steps\\]\\]'"),
              0);
}

TEST(Outputs, ASymlinkStaysALinkAndItsFileIsReplacedInItsOwnFolder) {
    DiffPair d;
    std::string want = d.Description();
    fs::create_directory(d.t.Join("real"));
    std::string file = d.t.Write("real/fix.toml", "old");
    std::string link = d.t.Join("fix.toml");
    ASSERT_EQ(symlink("real/fix.toml", link.c_str()), 0);
    ToolRun r = RunTool({"diff", d.original, d.modified, "--desc", link});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(link));
    std::string got = ReadFileBytes(file);
    EXPECT_EQ(got.substr(got.find('\n')), want.substr(want.find('\n')));
    // No temporary name is left in either folder.
    for (const std::string& folder : {d.t.dir.path, d.t.Join("real")})
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
                << entry.path();

    // A dangling link: the file it names is made.
    ASSERT_EQ(symlink("real/new.toml", d.t.Join("new.toml").c_str()), 0);
    r = RunTool({"diff", d.original, d.modified, "--desc", d.t.Join("new.toml")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(d.t.Join("new.toml")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(d.t.Join("real/new.toml"))));
}

TEST(Outputs, AFullDeviceOrAFullStandardOutputFailsTheCommand) {
    DiffPair d;
    ToolRun r = RunTool({"diff", d.original, d.modified, "--desc", "/dev/full"});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("cannot write /dev/full: No space left on device"), std::string::npos)
        << r.err;
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    std::string patcher = d.t.Join("p.exe");
    ASSERT_EQ(RunTool({"diff", d.original, d.modified, "-o", patcher, "--stub", d.t.stub}).code, 0);
    std::string err = d.t.Join("err");
    EXPECT_EQ(
        Shell(Sh(SP_TOOL_EXE) + " inspect --json " + Sh(patcher) + " > /dev/full 2> " + Sh(err)),
        4);
    EXPECT_NE(ReadFileBytes(err).find("cannot write to the standard output"), std::string::npos)
        << ReadFileBytes(err);
    EXPECT_EQ(Shell(Sh(SP_TOOL_EXE) + " inspect " + Sh(patcher) + " > /dev/full 2>/dev/null"), 4);
}

// A name that is not UTF-8 is reported with U+FFFD in JSON and its exact
// bytes beside it, after the file was patched.
TEST(Outputs, JsonOfANameThatIsNotUtf8IsValidAndExact) {
    ToolDir t;
    std::string patcher = t.Patcher("fix", "[[steps]]\ntarget = 'x'\n[[steps.ops]]\n"
                                           "kind = \"write\"\noffset = 0\ndata = \"Z\"\n");
    std::string name = t.Write("t\xff.bin", "abcdef");
    ToolRun r = RunProgram({"apply", patcher, name, "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out);
    const nlohmann::json& s = j["steps"][0];
    EXPECT_EQ(s["status"], "patched");
    EXPECT_EQ(s["target"], t.Join("t\xEF\xBF\xBD.bin"));
    std::string hex;
    for (unsigned char c : name) {
        char two[3];
        snprintf(two, sizeof two, "%02X", c);
        hex += two;
    }
    EXPECT_EQ(s["target_hex"], hex);
    EXPECT_EQ(s["backup_hex"], hex + "2E62616B");
    EXPECT_EQ(ReadFileBytes(name), "Zbcdef");
    EXPECT_EQ(ReadFileBytes(name + ".bak"), "abcdef");
}

} // namespace
#endif
