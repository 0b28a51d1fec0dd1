// `selfpatch apply`: the patch run without the dialog. Statuses, errors and
// texts as the run reports them, the backup rule, dry runs, the skip answer
// in patches of several steps, and the exit codes.

#include <gtest/gtest.h>

#include <filesystem>

#include "tool_support.h"

namespace {

// Texts expected after the target's path. Resulted is only the first part of the success text: a
// case appends the byte count and the closing bracket, as in Resulted + "2 字节被写入]".
const char* const Resulted = " - 文件被成功地补丁！\n[";
const char* const NotPatched = " - 文件没有被补丁！\n[0 字节被写入]";
const char* const OpenFailed = " - 文件没有被发现，或文件访问错误！";
const char* const SizeMismatch = " - 文件尺寸或版本不匹配！";
const char* const CrcMismatch = " - CRC32 错误。版本不匹配或者文件已经被补丁过！";
// NoFileChosen is the whole message when no file is given; no path comes before it.
const char* const NoFileChosen = "没有文件被选择。请首先选择进行补丁的目标文件。";

// The JSON message is the result box's text, with its \r\n line breaks; the
// texts above are written as a terminal shows them.
std::string BoxLines(const std::string& text) {
    std::string out;
    // Each \n becomes \r\n and every other byte is copied as it is, so multi-byte characters pass
    // through untouched; "a\nb" becomes "a\r\nb".
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// A TOML literal string: paths keep their backslashes.
std::string Literal(const std::string& s) { return "'" + s + "'"; }

// Places --json right after the patcher, then adds the targets and flags in the order given.
ToolRun ApplyJson(const std::string& patcher, std::vector<std::string> extra) {
    std::vector<std::string> args = {"apply", patcher, "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    return RunTool(args);
}

nlohmann::json StepJson(int step, const std::string& target, const char* status, const char* error,
                        int written, bool truncated, const std::string& backup,
                        const std::string& message, const std::string& summary) {
    // One step of the JSON report as the tests expect it. backup_error is always null and restored
    // is always false. changed is true only for a step with no error that wrote bytes or cut the
    // file. For example, written 2 gives true, written 0 with truncated gives true, and any error
    // gives false.
    return {{"step", step},
            {"summary", summary},
            {"target", target},
            {"status", status},
            {"error", error ? nlohmann::json(error) : nlohmann::json(nullptr)},
            {"bytes_written", written},
            {"truncated", truncated},
            {"backup", backup.empty() ? nlohmann::json(nullptr) : nlohmann::json(backup)},
            {"backup_error", nullptr},
            {"restored", false},
            {"changed", error == nullptr && (written != 0 || truncated)},
            {"message", message}};
}

// --- one step: every status and error ----------------------------------------

// text with "{}" replaced by path.
std::string Filled(std::string text, const std::string& path) {
    // Only the first "{}" is replaced; a text without one comes back unchanged.
    size_t at = text.find("{}");
    return at == std::string::npos ? text : text.replace(at, 2, path);
}

// How the step's file is supplied. GivenFile passes the written file. MissingFile passes a path
// that was never written. EmptyArgument passes "". OwnName puts the path into the step and passes
// nothing. NoName leaves target out of the step and passes nothing.
enum Target { GivenFile, MissingFile, EmptyArgument, OwnName, NoName };

struct StatusCase {
    const char* name;
    std::string step; // the [[steps]] body after the target
    Target target;
    const char* status;
    const char* error;
    int written;
    bool truncated;
    std::string after;   // the target's bytes afterwards
    std::string message; // after the path (the whole text for no-file)
    int code;
    std::string summary; // in English; "{}" stands for the path
};

// The write op puts "XY" at offset 1, so "abcdef" becomes "aXYdef" with 2 bytes written. A
// truncate at offset 3 leaves "abc" with 0 bytes written. The size = 5 and crc cases are expected
// to fail their checks against the six-byte file.
std::vector<StatusCase> StatusCases() {
    const std::string write = "[[steps.ops]]\nkind = \"write\"\noffset = 1\ndata = \"XY\"\n";
    return {
        {"patched", write, GivenFile, "patched", nullptr, 2, false, "aXYdef",
         std::string(Resulted) + "2 字节被写入]", 0, "patched {} (2 bytes written)"},
        {"checksPassFromTheOriginal", "original = \"reference.bin\"\n" + write, GivenFile,
         "patched", nullptr, 2, false, "aXYdef", std::string(Resulted) + "2 字节被写入]", 0,
         "patched {} (2 bytes written)"},
        {"ownTargetName", write, OwnName, "patched", nullptr, 2, false, "aXYdef",
         std::string(Resulted) + "2 字节被写入]", 0, "patched {} (2 bytes written)"},
        {"nothingFound",
         "[[steps.ops]]\nkind = \"replace-all\"\noffset = 0\npattern = \"zz\"\ndata = \"q\"\n",
         GivenFile, "unchanged", nullptr, 0, false, "abcdef", NotPatched, 0,
         "ran on {}; nothing needed writing"},
        {"noOps", "", GivenFile, "unchanged", nullptr, 0, false, "abcdef", NotPatched, 0,
         "ran on {}; nothing needed writing"},
        {"truncatedOnly", "[[steps.ops]]\nkind = \"truncate\"\noffset = 3\n", GivenFile, "patched",
         nullptr, 0, true, "abc", std::string(Resulted) + "0 字节被写入]\n文件被截短", 0,
         "patched {} (0 bytes written, file cut)"},
        {"missingFile", write, MissingFile, "failed", "open", 0, false, "", OpenFailed, 1,
         "{}: refused by the open check: the file is missing, not a regular file below 2 GiB, "
         "read-only or in use"},
        {"sizeDiffers", "size = 5\n" + write, GivenFile, "failed", "size", 0, false, "abcdef",
         SizeMismatch, 1,
         "{}: refused by the size check: the file is not the size the step is for"},
        {"crcDiffers", "crc = \"00000000\"\n" + write, GivenFile, "failed", "crc", 0, false,
         "abcdef", CrcMismatch, 1,
         "{}: refused by the CRC-32 check: the file is not the one (or none of the builds) the "
         "step is for"},
        {"emptyTarget", write, EmptyArgument, "failed", "no-file", 0, false, "", NoFileChosen, 1,
         "refused: no file was given for the step"},
        {"stepWithoutName", write, NoName, "failed", "no-file", 0, false, "", NoFileChosen, 1,
         "refused: no file was given for the step"},
    };
}

class Status : public ::testing::TestWithParam<StatusCase> {};

// reference.bin and target.bin get the same six bytes, so the step that names reference.bin as its
// original passes its checks.
TEST_P(Status, JsonReportsWhatTheRunDid) {
    const StatusCase& c = GetParam();
    ToolDir t;
    t.Write("reference.bin", "abcdef");
    std::string file = t.Join("target.bin");
    if (c.target != MissingFile) t.Write("target.bin", "abcdef");
    // Only OwnName writes the real path into the step. The others name unused.bin, which is never
    // created, so a patched result shows the run used the path from the command line.
    std::string name = c.target == OwnName ? Literal(file) : "'unused.bin'";
    std::string step = c.target == NoName ? "[[steps]]\n" : "[[steps]]\ntarget = " + name + "\n";
    std::string patcher = t.Patcher("p", step + c.step);

    std::vector<std::string> targets;
    if (c.target == GivenFile || c.target == MissingFile) targets = {file};
    if (c.target == EmptyArgument) targets = {""};
    ToolRun r = ApplyJson(patcher, targets);
    EXPECT_EQ(r.code, c.code) << r.err;

    // For no-file errors the JSON target is empty and the message is only the fixed text, because
    // there is no path to put before it.
    bool noFile = c.error && std::string(c.error) == "no-file";
    std::string shown = noFile ? "" : file;
    // Patched and unchanged runs both expect TARGET.bak; failed runs expect no backup.
    bool backup = c.status == std::string("patched") || c.status == std::string("unchanged");
    nlohmann::json want = {
        {"steps",
         {StepJson(1, shown, c.status, c.error, c.written, c.truncated, backup ? file + ".bak" : "",
                   BoxLines((noFile ? "" : file) + c.message), Filled(c.summary, file))}}};
    // The system's words for a failed file call, as stderr's reason line
    // says them.
    size_t line = r.err.find("  reason: ");
    // The reason is copied from stderr rather than written into the case, because the system
    // supplies its words; 10 is the length of "  reason: ".
    want["steps"][0]["reason"] =
        line == std::string::npos
            ? nlohmann::json(nullptr)
            : nlohmann::json(r.err.substr(line + 10, r.err.find('\n', line) - line - 10));
    // A reason line must appear exactly when the open check failed.
    EXPECT_EQ(c.error && std::string(c.error) == "open", line != std::string::npos) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out), want) << r.out;
    // The file is read back only when it exists and was named; missing and no-file cases have
    // nothing to compare.
    if (c.target != MissingFile && !noFile) {
        EXPECT_EQ(ReadFileBytes(file), c.after);
        EXPECT_EQ(FileExists(file + ".bak"), backup);
    }
    // A failed check says why on stderr, in the run's words.
    if (c.error) {
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Apply, Status, ::testing::ValuesIn(StatusCases()),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                             // The case name becomes the test's name suffix, so each name must be
                             // unique and a valid identifier.
                             return std::string(info.param.name);
                         });

TEST(Apply, TextOutputIsTheResultAndTheBackup) {
    ToolDir t;
    std::string file = t.Write("target.bin", "abcdef");
    std::string patcher =
        t.Patcher("p", "[[steps]]\ntarget = 'x'\n[[steps.ops]]\nkind = \"write\"\noffset = 0\n"
                       "data = \"Z\"\n");
    // Plain text mode with no flags, so the write happens and the default backup is made.
    ToolRun r = RunTool({"apply", patcher, file});
    EXPECT_EQ(r.code, 0) << r.err;
    // What happened in English first, then the patcher's own text.
    EXPECT_EQ(r.out, "step 1: patched " + file + " (1 byte written)\n  " + file +
                         " - 文件被成功地补丁！\n  [1 字节被写入]\n  backup: " + file + ".bak\n");
    EXPECT_EQ(r.err, "");
}

// --- the backup --------------------------------------------------------------

enum Existing { NoBackupFile, OldBackup, LinkToOtherFile };

// Each case starts from a fresh folder. In every case other.txt must still hold "precious", so a
// backup is never written through an existing name or link. reported is true only when this run
// made the backup; an old TARGET.bak is kept as it was and is not named.
TEST(Apply, BackupIsMadeOnceAndNeverThroughAnExistingName) {
    struct {
        const char* name;
        std::vector<std::string> flags;
        Existing existing;
        std::string after;  // the target
        std::string backup; // what TARGET.bak holds afterwards, "" for none
        bool reported;      // the JSON names the backup
    } cases[] = {
        {"default", {}, NoBackupFile, "Zbcdef", "abcdef", true},
        {"no backup", {"--no-backup"}, NoBackupFile, "Zbcdef", "", false},
        {"old backup kept", {}, OldBackup, "Zbcdef", "old backup", false},
        {"dry run", {"--dry-run"}, NoBackupFile, "abcdef", "", false},
#ifndef _WIN32
        {"link to another file", {}, LinkToOtherFile, "Zbcdef", "precious", false},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolDir t;
        std::string file = t.Write("target.bin", "abcdef");
        std::string other = t.Write("other.txt", "precious");
        if (c.existing == OldBackup) t.Write("target.bin.bak", "old backup");
        // Only reached outside Windows, the one platform where the link case is listed.
        if (c.existing == LinkToOtherFile) std::filesystem::create_symlink(other, file + ".bak");
        std::string patcher =
            t.Patcher("p", "[[steps]]\ntarget = 'x'\n[[steps.ops]]\nkind = \"write\"\n"
                           "offset = 0\ndata = \"Z\"\n");
        std::vector<std::string> args = c.flags;
        args.push_back(file);
        ToolRun r = ApplyJson(patcher, args);
        ASSERT_EQ(r.code, 0) << r.err;
        nlohmann::json step = nlohmann::json::parse(r.out)["steps"][0];
        EXPECT_EQ(ReadFileBytes(file), c.after);
        EXPECT_EQ(FileExists(file + ".bak"), !c.backup.empty());
        if (!c.backup.empty()) {
            EXPECT_EQ(ReadFileBytes(file + ".bak"), c.backup);
        }
        // nlohmann::json() is null, which is what the report gives when this run made no backup.
        EXPECT_EQ(step["backup"], c.reported ? nlohmann::json(file + ".bak") : nlohmann::json());
        EXPECT_EQ(ReadFileBytes(other), "precious");
        if (c.existing == LinkToOtherFile) {
            // The link itself must still be there and must not have been replaced by a regular
            // file.
            EXPECT_TRUE(std::filesystem::is_symlink(file + ".bak"));
        }
    }
}

TEST(Apply, DryRunChecksButWritesNothing) {
    struct {
        const char* check;
        const char* status;
        int code;
    } cases[] = {{"size = 6", "unchanged", 0}, {"size = 7", "failed", 1}};
    // The truncate at offset 0 would empty the file if it ran. size = 6 matches "abcdef" and gives
    // unchanged with exit 0; size = 7 fails with exit 1. In both cases nothing is written and no
    // backup appears.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.check);
        ToolDir t;
        std::string file = t.Write("target.bin", "abcdef");
        std::string patcher =
            t.Patcher("p", std::string("[[steps]]\ntarget = 'x'\n") + c.check +
                               "\n[[steps.ops]]\nkind = \"truncate\"\noffset = 0\n");
        ToolRun r = ApplyJson(patcher, {"--dry-run", file});
        EXPECT_EQ(r.code, c.code) << r.err;
        nlohmann::json step = nlohmann::json::parse(r.out)["steps"][0];
        EXPECT_EQ(step["status"], c.status);
        EXPECT_EQ(step["bytes_written"], 0);
        EXPECT_EQ(step["truncated"], false);
        EXPECT_EQ(ReadFileBytes(file), "abcdef");
        EXPECT_FALSE(FileExists(file + ".bak"));
    }
}

// --- several steps: the skip question ----------------------------------------

TEST(Apply, FailedStepStopsTheRunUnlessSkipped) {
    struct {
        const char* name;
        int failing; // 1-based
        bool skip;
        std::vector<std::string> statuses;
        std::string after[3];
        int code;
    } cases[] = {
        {"middle, stop", 2, false, {"patched", "failed"}, {"Axx", "xxx", "xxx"}, 1},
        {"middle, skip", 2, true, {"patched", "skipped", "patched"}, {"Axx", "xxx", "Cxx"}, 0},
        {"first, skip", 1, true, {"skipped", "patched", "patched"}, {"xxx", "Bxx", "Cxx"}, 0},
        // The last step asks nothing: a failure there always stops.
        {"last, skip", 3, true, {"patched", "patched", "failed"}, {"Axx", "Bxx", "xxx"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ToolDir t;
        std::string toml, files[3];
        // Each step writes its own letter, A, B or C, at offset 0 of a file holding "xxx". The
        // step's own 'step.bin' is replaced by the three command-line targets, taken in order.
        for (int i = 0; i < 3; i++) {
            files[i] = t.Write(std::string(1, (char)('a' + i)) + ".bin", "xxx");
            toml += "[[steps]]\ntarget = 'step.bin'\n";
            // size = 99 makes that step's three-byte file fail the size check.
            if (i + 1 == c.failing) toml += "size = 99\n";
            toml += "[[steps.ops]]\nkind = \"write\"\noffset = 0\ndata = \"" +
                    std::string(1, (char)('A' + i)) + "\"\n";
        }
        std::string patcher = t.Patcher("p", toml);
        std::vector<std::string> args = {files[0], files[1], files[2], "--no-backup"};
        if (c.skip) args.push_back("--skip-failed");
        ToolRun r = ApplyJson(patcher, args);
        EXPECT_EQ(r.code, c.code) << r.err;
        nlohmann::json steps = nlohmann::json::parse(r.out)["steps"];
        // A run that stops lists steps only up to the failure, so "middle, stop" expects two
        // entries, not three.
        ASSERT_EQ(steps.size(), c.statuses.size()) << r.out;
        for (size_t i = 0; i < steps.size(); i++) {
            EXPECT_EQ(steps[i]["step"], i + 1);
            EXPECT_EQ(steps[i]["target"], files[i]);
            EXPECT_EQ(steps[i]["status"], c.statuses[i]);
            // Only the failing step carries the size error and its message; every other step has a
            // null error.
            bool failed = (int)i + 1 == c.failing;
            EXPECT_EQ(steps[i]["error"], failed ? nlohmann::json("size") : nlohmann::json());
            if (failed) {
                EXPECT_EQ(steps[i]["message"], files[i] + SizeMismatch);
            }
        }
        for (int i = 0; i < 3; i++) EXPECT_EQ(ReadFileBytes(files[i]), c.after[i]) << i;
    }
}

// Steps without a TARGET take their own names; one that names only a
// description cannot, and the run does not start.
TEST(Apply, StepsWithoutTargetsTakeTheirOwnNames) {
    // Step 1 names 'x' and takes a from the command line. Step 2 names b's full path and so needs
    // no argument; both files end as "Pxx".
    ToolDir t;
    std::string a = t.Write("a.bin", "xxx"), b = t.Write("b.bin", "xxx");
    std::string write = "[[steps.ops]]\nkind = \"write\"\noffset = 0\ndata = \"P\"\n";
    std::string named = t.Patcher("named", "[[steps]]\ntarget = 'x'\n" + write +
                                               "[[steps]]\ntarget = " + Literal(b) + "\n" + write);
    ToolRun r = ApplyJson(named, {a, "--no-backup"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(a), "Pxx");
    EXPECT_EQ(ReadFileBytes(b), "Pxx");

    // Step 2's target is a quoted description, not a path. With no arguments the run must refuse
    // before any step: exit 2, empty stdout, and a.bin left unchanged with no backup.
    std::string described =
        t.Patcher("described", "[[steps]]\ntarget = " + Literal(a) + "\n" + write +
                                   "[[steps]]\ntarget = '\"存档文件\"'\n" + write);
    // Resets a.bin after the first patcher changed it, so the checks below can show that nothing
    // was written.
    t.Write("a.bin", "xxx");
    r = ApplyJson(described, {});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("step 2 names no file, only \"存档文件\"; give its TARGET"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileBytes(a), "xxx");
    EXPECT_FALSE(FileExists(a + ".bak"));
}

// --- exit codes --------------------------------------------------------------

TEST(Apply, ExitCodesForUsageAndPatchData) {
    ToolDir t;
    std::string file = t.Write("target.bin", "abcdef");
    std::string patcher = t.Patcher("p", "[[steps]]\ntarget = 'x'\n");
    // damaged.exe is the fake stub and the marker followed by one more byte, which the tool must
    // report as damaged.
    std::string damaged = t.Write("damaged.exe", FakeStubBytes() + MarkerBytes() + "\x04");
    // Usage errors exit 2, bad patch data exits 3, and a patcher that cannot be read exits 4. Each
    // case also carries a text for ExpectFailure.
    const CommandFailure cases[] = {
        {"more targets than steps",
         {"apply", patcher, file, file},
         2,
         "2 targets for a patch of 1 step"},
        {"unknown option", {"apply", patcher, file, "--backup"}, 2, "--backup"},
        {"no patcher", {"apply"}, 2, "PATCHER"},
        {"no command", {}, 2, "subcommand"},
        {"bare stub", {"apply", t.stub, file}, 3, "no patch block"},
        {"damaged block", {"apply", damaged, file}, 3, "damaged"},
        {"missing patcher", {"apply", t.Join("none.exe"), file}, 4, "cannot read"},
    };
    for (const CommandFailure& c : cases) {
        ExpectFailure(c);
        // After each refused command the target is unchanged and no backup exists.
        EXPECT_EQ(ReadFileBytes(file), "abcdef");
        EXPECT_FALSE(FileExists(file + ".bak"));
    }
}

TEST(Cli, HelpAndVersionGoToStdout) {
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                          {"build", "--help"},
                                          {"diff", "--help"},
                                          {"inspect", "--help"},
                                          {"apply", "--help"},
                                          {"--version"}}) {
        SCOPED_TRACE(args[0]);
        // Each help or version request must exit 0, print something and leave stderr empty.
        ToolRun r = RunTool(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out, "");
        EXPECT_EQ(r.err, "");
    }
    // The general help lists the exit codes, and apply's help names --skip-failed.
    EXPECT_NE(RunTool({"--help"}).out.find("Exit codes"), std::string::npos);
    EXPECT_NE(RunTool({"apply", "--help"}).out.find("--skip-failed"), std::string::npos);
}

} // namespace
