// The trailer, already-patched, restore and the build report, through the
// commands as an author and a user run them.
#include <gtest/gtest.h>

#include <errno.h>

#include "patchdata/patcher_file.h"
#include "patchdata/trailer.h"
#include "tests/core/faulty_files.h"
#include "tests/tool/tool_support.h"
#include "tool/files.h"

namespace {

std::string Hex(const std::string& bytes) { return HexOf(bytes); }

// Every single-bit flip of the block and trailer, and of every 16th byte of
// the program before them: the tool refuses it (exit 3, the target
// untouched). The block's header says that a trailer follows, so no flip,
// in the trailer's magic either, switches the check off, and the trailer
// vouches for the program too.
TEST(Trailer, EveryBitFlipIsRefused) {
    ToolDir t;
    std::string base = "0123456789abcdef0123456789";
    std::string modified = base;
    modified[3] = 'X';
    std::string original = t.Write("original.bin", base);
    std::string changed = t.Write("modified.bin", modified);
    std::string patcher = t.Join("fix.exe");
    ASSERT_EQ(RunTool({"diff", original, changed, "-o", patcher, "--stub", t.stub}).code, 0);
    std::string bytes = ReadFileBytes(patcher);
    size_t marker = bytes.rfind(MarkerBytes());
    ASSERT_NE(marker, std::string::npos);
    std::vector<size_t> places;
    for (size_t at = 0; at < marker; at += 16) places.push_back(at);
    for (size_t at = marker + MarkerLength; at < bytes.size(); at++) places.push_back(at);
    int refused = 0;
    for (size_t at : places) {
        for (int bit = 0; bit < 8; bit++) {
            std::string flipped = bytes;
            flipped[at] = (char)(flipped[at] ^ (1 << bit));
            std::string path = t.Write("flipped.exe", flipped);
            std::string target = t.Write("target.bin", base);
            ToolRun r = RunTool({"apply", path, target, "--no-backup", "--json"});
            EXPECT_EQ(r.code, 3) << at << ":" << bit << " was not refused";
            EXPECT_EQ(ReadFileBytes(target), base) << at << ":" << bit;
            refused += r.code == 3;
        }
    }
    EXPECT_EQ(refused, (int)places.size() * 8);
}

TEST(Trailer, NoTrailerLeavesTheBlockAsBefore) {
    ToolDir t;
    std::string original = t.Write("a.bin", "abc"), modified = t.Write("b.bin", "abd");
    ASSERT_EQ(
        RunTool({"diff", original, modified, "-o", t.Join("with.exe"), "--stub", t.stub}).code, 0);
    ASSERT_EQ(RunTool({"diff", original, modified, "-o", t.Join("bare.exe"), "--stub", t.stub,
                       "--no-trailer"})
                  .code,
              0);
    std::string with = ReadFileBytes(t.Join("with.exe")), bare = ReadFileBytes(t.Join("bare.exe"));
    // The header's reserved byte says whether a trailer follows; the rest
    // of the block is the same.
    size_t reserved = bare.find(MarkerBytes()) + MarkerBytes().size();
    ASSERT_LT(reserved, bare.size());
    EXPECT_EQ(bare[reserved], 4);
    EXPECT_EQ((uint8_t)with[reserved], TrailerFollowsMark);
    with[reserved] = bare[reserved];
    EXPECT_EQ(with.substr(0, bare.size()), bare);
    EXPECT_EQ(with.size() - bare.size(), 8u + 8 + 2 + 17 + 8 + 8 + 8 + 8 + 20);
    EXPECT_EQ(with.find('@', bare.size()), std::string::npos);
}

// A trailer that promises another result than the operations give (its own
// checksum made anew, so that it reads as valid): the run puts the original
// back from its backup and fails the step.
TEST(Trailer, AResultOtherThanPromisedIsPutBackFromTheBackup) {
    ToolDir t;
    std::string original = t.Write("a.bin", "abcdef"), modified = t.Write("b.bin", "abXdef");
    std::string patcher = t.Join("fix.exe");
    ASSERT_EQ(RunTool({"diff", original, modified, "-o", patcher, "--stub", t.stub}).code, 0);
    std::string bytes = ReadFileBytes(patcher);
    int32_t bodyStart = (int32_t)(bytes.rfind(MarkerBytes()) + MarkerLength);
    PatchTrailer trailer;
    ASSERT_EQ(ReadTrailer((const uint8_t*)bytes.data(), (int32_t)bytes.size(), bodyStart, &trailer),
              TrailerValid);
    ASSERT_TRUE(trailer.results[0].known);
    trailer.results[0].crc ^= 1;
    WriteTrailer(&trailer, (uint8_t*)&bytes[bytes.size() - TrailerSize(trailer.stepCount)]);
    t.Write("fix.exe", bytes);
    std::string target = t.Write("target.bin", "abcdef");

    ToolRun r = RunTool({"apply", patcher, target, "--json"});
    EXPECT_EQ(r.code, 1) << r.err;
    nlohmann::json step = nlohmann::json::parse(r.out)["steps"][0];
    EXPECT_EQ(step["status"], "failed");
    EXPECT_EQ(step["error"], "result");
    EXPECT_EQ(step["restored"], true);
    EXPECT_EQ(step["backup"], target + ".bak");
    EXPECT_EQ(step["backup_error"], nullptr);
    EXPECT_EQ(step["message"],
              target + " - 补丁后的文件校验失败，补丁没有完成！\r\n原文件已从备份恢复。");
    EXPECT_EQ(ReadFileBytes(target), "abcdef");
    EXPECT_EQ(ReadFileBytes(target + ".bak"), "abcdef");
}

TEST(Restore, PutsTheBackupBackOnlyWhenItIsTheOriginal) {
    ToolDir t;
    std::string original = t.Write("a.bin", "abcdef"), modified = t.Write("b.bin", "abXdef");
    std::string patcher = t.Join("fix.exe");
    ASSERT_EQ(RunTool({"diff", original, modified, "-o", patcher, "--stub", t.stub}).code, 0);
    std::string target = t.Write("target.bin", "abcdef");
    ASSERT_EQ(RunTool({"apply", patcher, target}).code, 0);
    ASSERT_EQ(ReadFileBytes(target), "abXdef");

    t.Write("target.bin.bak", "abcdeF"); // not the original
    ToolRun r = RunTool({"restore", patcher, target});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("not the step's original"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(target), "abXdef");

    t.Write("target.bin.bak", "abcdef");
    r = RunTool({"restore", patcher, target, "--keep-backup"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(target), "abcdef");
    EXPECT_TRUE(FileExists(target + ".bak"));
    ASSERT_EQ(RunTool({"apply", patcher, target, "--no-backup"}).code, 0);
    r = RunTool({"restore", patcher, target});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(target), "abcdef");
    EXPECT_FALSE(FileExists(target + ".bak"));
}

// build's report: a wildcard occurrence across a 1024-byte window boundary,
// an expect mismatch, a hex 3F in a masked pattern.
TEST(BuildReport, NamesWhatTheEngineMisses) {
    ToolDir t;
    std::string file(4096, '.');
    file.replace(1022, 4, "AyCD"); // across the end of the first window
    file.replace(2000, 4, "AxCD");
    t.Write("orig.bin", file);
    struct {
        const char* name;
        std::string op;
        std::vector<std::string> extra;
        int code;
        const char* piece;
    } cases[] = {
        {"straddle",
         "kind = 'mask-replace-all'\npattern = 'A?CD'\ndata = 'zzzz'\n",
         {},
         0,
         "straddles offset 1024"},
        {"strict",
         "kind = 'mask-replace-all'\npattern = 'A?CD'\ndata = 'zzzz'\n",
         {"--strict"},
         3,
         "straddles offset 1024"},
        {"expect",
         "kind = 'replace-all'\npattern = 'CD'\ndata = 'zz'\nexpect = 3\n",
         {},
         3,
         "expected 3 replacements, made 2"},
        {"nothing",
         "kind = 'replace-all'\npattern = 'QQ'\ndata = 'zz'\n",
         {},
         3,
         "replaced nothing"},
        {"hex 3F",
         "kind = 'mask-replace-all'\npattern_hex = '41 3F 43'\ndata = 'zzz'\n",
         {},
         3,
         "the byte 3F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string desc = t.Write(
            "p.toml", "[[steps]]\ntarget = 'x'\noriginal = 'orig.bin'\n[[steps.ops]]\n" + c.op);
        std::vector<std::string> args = {"build", desc, "-o", t.Join("p.exe"), "--stub", t.stub};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        ToolRun r = RunTool(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.piece), std::string::npos) << r.err;
    }
}

// verify and apply agree, and the trailer's result is what apply produces.
TEST(Verify, AgreesWithApply) {
    ToolDir t;
    for (uint32_t seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE(seed);
        std::string file = PatternBytes(3000 + seed * 97, seed);
        std::string pattern = file.substr(seed * 211 % 2900, 3);
        t.Write("orig.bin", file);
        std::string desc =
            t.Write("p.toml", "[[steps]]\ntarget = 'x'\noriginal = 'orig.bin'\n"
                              "[[steps.ops]]\nkind = 'replace-all'\npattern_hex = '" +
                                  Hex(pattern) + "'\ndata = 'QQQ'\n");
        ToolRun b = RunTool({"build", desc, "-o", t.Join("p.exe"), "--stub", t.stub});
        ASSERT_EQ(b.code, 0) << b.err;
        ToolRun v = RunTool({"verify", t.Join("p.exe"), t.Join("orig.bin"), "--json"});
        EXPECT_EQ(v.code, 0) << v.out;
        nlohmann::json step = nlohmann::json::parse(v.out)["steps"][0];
        std::string target = t.Write("target.bin", file);
        ToolRun a = RunTool({"apply", t.Join("p.exe"), target, "--no-backup", "--json"});
        ASSERT_EQ(a.code, 0) << a.err;
        EXPECT_EQ(nlohmann::json::parse(a.out)["steps"][0]["bytes_written"],
                  step["ops"][0]["bytes"]);
        EXPECT_EQ(step["result"]["size"], ReadFileBytes(target).size());
        EXPECT_EQ(step["matches_trailer"], true);
        ToolRun d = RunTool({"apply", t.Join("p.exe"), t.Join("orig.bin"), "--dry-run", "--json"});
        EXPECT_EQ(nlohmann::json::parse(d.out)["steps"][0]["would_write"], step["ops"][0]["bytes"]);
    }
}

// A read that fails while verify runs is a file error (exit 4), never a
// verdict on the file (exit 1): every file call of a clean run is made to
// fail once in turn.
TEST(Verify, AFailedReadIsAFileErrorNotAVerdict) {
    ToolDir t;
    t.Write("orig.bin", PatternBytes(5000, 3));
    std::string desc =
        t.Write("p.toml", "[[steps]]\ntarget = 'x'\noriginal = 'orig.bin'\n"
                          "[[steps.ops]]\nkind = 'replace-all'\n"
                          "pattern_hex = '" +
                              Hex(PatternBytes(5000, 3).substr(1000, 4)) + "'\ndata = 'QQQQ'\n");
    ASSERT_EQ(RunTool({"build", desc, "-o", t.Join("p.exe"), "--stub", t.stub}).code, 0);
    std::vector<std::string> args = {"verify", t.Join("p.exe"), t.Join("orig.bin")};
    FaultPlan counting;
    FileLayer counted = FaultyFileLayer(&counting);
    {
        ScopedToolFiles use(&counted);
        ToolRun clean = RunTool(args);
        ASSERT_EQ(clean.code, 0) << clean.out << clean.err;
    }
    ASSERT_GT(counting.calls, 10);
    int fileErrors = 0, duringTheOperations = 0;
    for (int n = 1; n <= counting.calls; n++) {
        SCOPED_TRACE(n);
        FaultPlan plan;
        plan.failAt = n;
        plan.error = EIO;
        FileLayer faulty = FaultyFileLayer(&plan);
        ScopedToolFiles use(&faulty);
        ToolRun r = RunTool(args);
        EXPECT_TRUE(r.code == 0 || r.code == 4) << r.code << r.out << r.err;
        fileErrors += r.code == 4;
        duringTheOperations +=
            r.code == 4 && r.out.find("error: the operations failed") != std::string::npos;
    }
    // The reads of the patcher, of the file whole, and of the file by the
    // operations all failed somewhere in the sweep.
    EXPECT_GT(fileErrors, counting.calls / 2) << counting.calls;
    EXPECT_GT(duringTheOperations, 0);
}

} // namespace
