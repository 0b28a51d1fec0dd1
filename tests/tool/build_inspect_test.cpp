// `selfpatch build` and `selfpatch inspect`: what a description becomes in
// the block, every rule that stops a build before anything is written, and
// what inspect says about files that hold no usable block.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "tool_support.h"

namespace {

std::string Repeat(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; i++) s += piece;
    return s;
}

// Every field of the format in use: Chinese texts, both links (the second
// without a target), a step with every op kind in text and hex with
// wildcards, a step that names only a description and checks only the
// CRC-32, and a step whose size, CRC-32 and texts come from an original.
std::string FullDescription(bool scramble) {
    return std::string("[patch]\n"
                       "title = \"游戏补丁 1.1\"\n"
                       "headline = \"修正存档错误\"\n"
                       "notes = \"第一行\\r\\n第二行\"\n"
                       "about = \"作者：测试组\"\n"
                       "scramble = ") +
           (scramble ? "true" : "false") +
           "\n\n"
           "[[patch.links]]\n"
           "caption = \"主页\"\n"
           "target = \"https://example.com/patch\"\n\n"
           "[[patch.links]]\n"
           "caption = \"论坛\"\n\n"
           "[[steps]]\n"
           "target = \"game.exe\"\n"
           "size = 1234\n"
           "crc = \"0BADF00D\"\n"
           "size_text = \"1234 字节\"\n"
           "date_text = \"2024-05-01 12:00\"\n"
           "show_date = true\n"
           "filter = \"程序|*.exe|所有文件|*.*\"\n\n"
           "[[steps.ops]]\n"
           "kind = \"write\"\n"
           "offset = 0x10\n"
           "data_hex = \"90 90 EB\"\n\n"
           "[[steps.ops]]\n"
           "kind = \"replace-first\"\n"
           "offset = 0\n"
           "pattern = \"abc\"\n"
           "data = \"xyz\"\n\n"
           "[[steps.ops]]\n"
           "kind = \"replace-all\"\n"
           "offset = 5\n"
           "pattern_hex = \"00 FF\"\n"
           "data_hex = \"010203\"\n\n"
           "[[steps.ops]]\n"
           "kind = \"mask-replace-first\"\n"
           "pattern_hex = \"55 ?? 8B\"\n"
           "data_hex = \"?? 90 ??\"\n\n"
           "[[steps.ops]]\n"
           "kind = \"mask-replace-all\"\n"
           "offset = 100\n"
           "pattern = \"a?c*d\"\n"
           "data = \"存\"\n\n"
           "[[steps.ops]]\n"
           "kind = \"truncate\"\n"
           "offset = 4096\n\n"
           "[[steps]]\n"
           "target = '\"存档文件\"'\n"
           "crc = 0x12345678\n\n"
           "[[steps]]\n"
           "target = \"data/save.dat\"\n"
           "original = \"original.bin\"\n"
           "check_size = false\n";
}

// What inspect --json must give for FullDescription. "存" is B4 E6 in GBK;
// 123456789 has the CRC-32 check value CBF43926.
const char* const FullDescriptionJson = R"json({
  "scrambled": false,
  "window_title": "游戏补丁 1.1",
  "headline": "修正存档错误",
  "notes": "第一行\r\n第二行",
  "about": "作者：测试组",
  "links": [
    {"caption": "主页", "target": "https://example.com/patch"},
    {"caption": "论坛", "target": ""}
  ],
  "steps": [
    {"target": "game.exe", "expected_size": 1234, "expected_crc": "0BADF00D",
     "size_text": "1234 字节", "date_text": "2024-05-01 12:00",
     "filter": "程序|*.exe|所有文件|*.*",
     "check_size": true, "check_crc": true, "show_date": true,
     "ops": [
       {"kind": 0, "name": "write", "offset": 16, "data": "9090EB", "pattern": ""},
       {"kind": 1, "name": "replace-first", "offset": 0, "data": "78797A", "pattern": "616263"},
       {"kind": 2, "name": "replace-all", "offset": 5, "data": "010203", "pattern": "00FF"},
       {"kind": 3, "name": "mask-replace-first", "offset": 0, "data": "3F903F", "pattern": "553F8B"},
       {"kind": 4, "name": "mask-replace-all", "offset": 100, "data": "B4E6", "pattern": "613F632A64"},
       {"kind": 5, "name": "truncate", "offset": 4096, "data": "", "pattern": ""}
     ]},
    {"target": "\"存档文件\"", "expected_size": 0, "expected_crc": "12345678",
     "size_text": "", "date_text": "", "filter": "",
     "check_size": false, "check_crc": true, "show_date": false, "ops": []},
    {"target": "data/save.dat", "expected_size": 9, "expected_crc": "CBF43926",
     "size_text": "9 字节", "date_text": "(from the original)", "filter": "",
     "check_size": false, "check_crc": true, "show_date": true, "ops": []}
  ]
})json";

class RoundTrip : public ::testing::TestWithParam<bool> {};

TEST_P(RoundTrip, EveryFieldComesBackFromInspect) {
    bool scramble = GetParam();
    ToolDir t;
    t.Write("original.bin", "123456789");
    std::string patcher = t.Patcher("full", FullDescription(scramble));
    nlohmann::json got = t.InspectJson(patcher);

    nlohmann::json want = nlohmann::json::parse(FullDescriptionJson);
    want["scrambled"] = scramble;
    // The date comes from the original's modification time.
    std::string date = got["steps"][2].value("date_text", "");
    EXPECT_TRUE(std::regex_match(date, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d"))) << date;
    want["steps"][2]["date_text"] = date;
    // The block follows the stub; the trailer holds the one result build
    // knows (the third step names its original and checks the CRC), and
    // the JSON shows what the text shows of it.
    want["block_offset"] = FakeStubBytes().size();
    ASSERT_TRUE(got["trailer"].is_object()) << got.dump(2);
    want["trailer"] = {{"body_length", got["trailer"]["body_length"]},
                       {"body_crc", got["trailer"]["body_crc"]},
                       {"results", {nullptr, nullptr, {{"size", 9}, {"crc", "CBF43926"}}}},
                       {"versions", {nullptr, nullptr, nullptr}}};
    // The fake stub is unsigned and has no resources to show.
    want["signature"] = nullptr;
    want["branding"] = nullptr;
    EXPECT_EQ(got, want) << got.dump(2);
    ToolRun text = RunTool({"inspect", patcher});
    EXPECT_NE(text.out.find("trailer: intact; body " +
                            std::to_string(got["trailer"]["body_length"].get<int>()) +
                            " bytes, CRC-32 " + got["trailer"]["body_crc"].get<std::string>() +
                            "\n  step 1 result: not known\n  step 2 result: not known\n"
                            "  step 3 result: 9 bytes, CRC-32 CBF43926\n"),
              std::string::npos)
        << text.out;

    // The stub is copied unchanged and the marker follows it; scrambled
    // texts do not appear as they are.
    std::string file = ReadFileBytes(patcher), stub = FakeStubBytes();
    ASSERT_GT(file.size(), stub.size() + MarkerLength);
    EXPECT_EQ(file.substr(0, stub.size()), stub);
    EXPECT_EQ(file.substr(stub.size(), MarkerLength), MarkerBytes());
    EXPECT_EQ(file.find("https://example.com/patch") != std::string::npos, !scramble);
}

INSTANTIATE_TEST_SUITE_P(PlainAndScrambled, RoundTrip, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Scrambled") : std::string("Plain");
                         });

TEST(Inspect, TextFormShowsTextsInUtf8AndOpsInHex) {
    ToolDir t;
    t.Write("original.bin", "123456789");
    std::string patcher = t.Patcher("full", FullDescription(true));
    ToolRun r = RunTool({"inspect", patcher});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* piece :
         {"scrambled", "游戏补丁 1.1", "\"第一行\\r\\n第二行\"", "\"论坛\" -> \"\"",
          "steps:        3", "mask-replace-all at 100", "pattern: 61 3F 63 2A 64  \"a?c*d\"",
          "data:    B4 E6", "crc32:     CBF43926 (checked)", "truncate at 4096"})
        EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\n" << r.out;
    EXPECT_EQ(r.err, "");
}

// --- the rules ---------------------------------------------------------------

const std::string OneStep = "[[steps]]\ntarget = \"t.bin\"\n";

std::string WithOp(const std::string& op) { return OneStep + "[[steps.ops]]\n" + op; }

struct RuleCase {
    const char* name;
    std::string toml;
    // Pieces of the error output; none: the build succeeds.
    std::vector<std::string> errors;
};

std::vector<RuleCase> RuleCases() {
    std::string chinese127 = Repeat("中", 127), chinese128 = Repeat("中", 128);
    std::string hex255 = HexOf(std::string(255, 'A')), hex256 = HexOf(std::string(256, 'A'));
    // A table: one row a line, as written.
    // clang-format off
    return {
        // A text counts in GBK bytes: 127 Chinese characters are 381 bytes
        // of UTF-8 but 254 in GBK.
        {"title254GbkBytes", "[patch]\ntitle = \"" + chinese127 + "\"\n" + OneStep, {}},
        {"title256GbkBytes",
         "[patch]\ntitle = \"" + chinese128 + "\"\n" + OneStep,
         {"patch, title: 256 bytes in GBK"}},
        {"target256Bytes",
         "[[steps]]\ntarget = \"" + std::string(256, 'x') + "\"\n",
         {"step 1, target: 256 bytes in GBK"}},
        {"linkTarget256Bytes",
         "[[patch.links]]\ncaption = \"a\"\ntarget = \"" + chinese128 + "\"\n" + OneStep,
         {"link 1, target: 256 bytes in GBK"}},
        {"dataText256Bytes",
         WithOp("kind = \"write\"\noffset = 0\ndata = \"" + chinese128 + "\"\n"),
         {"step 1, op 1 (write), data: 256 bytes"}},
        {"data255Bytes", WithOp("kind = \"write\"\noffset = 0\ndata_hex = \"" + hex255 + "\"\n"), {}},
        {"data256Bytes",
         WithOp("kind = \"write\"\noffset = 0\ndata_hex = \"" + hex256 + "\"\n"),
         {"step 1, op 1 (write), data_hex: 256 bytes"}},
        {"pattern256Bytes",
         WithOp("kind = \"replace-first\"\noffset = 0\ndata = \"a\"\npattern_hex = \"" + hex256 +
                "\"\n"),
         {"step 1, op 1 (replace-first), pattern_hex: 256 bytes"}},
        {"patternText256Bytes",
         WithOp("kind = \"replace-all\"\noffset = 0\ndata = \"a\"\npattern = \"" +
                std::string(256, 'p') + "\"\n"),
         {"step 1, op 1 (replace-all), pattern: 256 bytes"}},
        {"emojiHasNoGbkForm",
         "[patch]\nnotes = \"好😀\"\n" + OneStep,
         {"patch, notes: the character U+1F600", "no GBK form"}},
        {"thaiHasNoGbkForm",
         "[[patch.links]]\ncaption = \"ก\"\ntarget = \"x\"\n" + OneStep,
         {"link 1, caption: the character U+0E01"}},
        {"zeroByteInHeadline",
         "[patch]\nheadline = \"a\\u0000b\"\n" + OneStep,
         {"patch, headline: holds a zero byte"}},
        {"zeroByteInFilter",
         "[[steps]]\ntarget = \"t.bin\"\nfilter = \"x\\u0000|*.*\"\n",
         {"step 1, filter: holds a zero byte"}},
        // 億 is 83 7C in GBK, and the patcher splits the filter at 7C.
        {"filterCharacterEndingInTheSeparator",
         "[[steps]]\ntarget = \"t.bin\"\nfilter = \"一億|*.*\"\n",
         {"step 1, filter: the character \"億\" is 83 7C in GBK", "use another word"}},
        {"filterOfCommonCharactersIsFine",
         "[[steps]]\ntarget = \"t.bin\"\nfilter = \"存档|*.sav|亿|*.*\"\n", {}},
        {"zeroByteInDataIsFine", WithOp("kind = \"write\"\noffset = 0\ndata = \"a\\u0000b\"\n"), {}},
        {"noSteps", "[patch]\ntitle = \"t\"\n", {"steps: 0 steps; a patch has 1 to 16"}},
        {"sixteenSteps", Repeat(OneStep, 16), {}},
        {"seventeenSteps", Repeat(OneStep, 17), {"steps: 17 steps; a patch has 1 to 16"}},
        {"negativeWriteOffset",
         WithOp("kind = \"write\"\noffset = -1\ndata = \"a\"\n"),
         {"step 1, op 1 (write), offset: -1 is negative"}},
        {"negativeTruncateOffsetInStep2",
         OneStep + OneStep + "[[steps.ops]]\nkind = \"write\"\noffset = 0\ndata = \"a\"\n" +
             "[[steps.ops]]\nkind = \"truncate\"\noffset = -7\n",
         {"step 2, op 2 (truncate), offset: -7 is negative"}},
        {"negativeSearchOffset",
         WithOp("kind = \"mask-replace-first\"\noffset = -2\npattern = \"a?\"\ndata = \"b\"\n"),
         {"step 1, op 1 (mask-replace-first), offset: -2 is negative"}},
        // The last byte a file of the patcher may hold is 2147483646.
        {"writeEndsAtTheLastByte",
         WithOp("kind = \"write\"\noffset = 2147483645\ndata = \"ab\"\n"), {}},
        {"writePastTheLastByte",
         WithOp("kind = \"write\"\noffset = 2147483646\ndata = \"ab\"\n"),
         {"step 1, op 1 (write), offset: 2147483646 with 2 bytes of data would write past byte "
          "2147483646"}},
        {"writeAtTheLimit",
         WithOp("kind = \"write\"\noffset = 2147483647\ndata = \"a\"\n"),
         {"offset: 2147483647 with 1 bytes of data would write past"}},
        {"replaceFromBeyondTheLastByte",
         WithOp("kind = \"replace-first\"\noffset = 2147483647\npattern = \"a\"\ndata = \"b\"\n"),
         {"step 1, op 1 (replace-first), offset: 2147483647"}},
        {"truncateAtTheLimit", WithOp("kind = \"truncate\"\noffset = 2147483647\n"), {}},
        {"offsetBeyond32Bits",
         WithOp("kind = \"truncate\"\noffset = 2147483648\n"),
         {"step 1, op 1 (truncate), offset: 2147483648 lies beyond 2 GiB"}},
        {"emptyDataInReplaceAll",
         WithOp("kind = \"replace-all\"\noffset = 0\npattern = \"abc\"\ndata = \"\"\n"),
         {"step 1, op 1 (replace-all), data: empty in a replace-every-occurrence op"}},
        {"emptyDataInMaskReplaceAll",
         WithOp("kind = \"mask-replace-all\"\noffset = 0\npattern = \"a?c\"\ndata_hex = \"\"\n"),
         {"step 1, op 1 (mask-replace-all), data: empty in a replace-every-occurrence op"}},
        {"emptyDataInReplaceFirstIsFine",
         WithOp("kind = \"replace-first\"\noffset = 0\npattern = \"abc\"\ndata = \"\"\n"),
         {}},
        {"onlyWildcardsInMaskReplaceAll",
         WithOp("kind = \"mask-replace-all\"\noffset = 0\npattern = \"?*?\"\ndata = \"x\"\n"),
         {"step 1, op 1 (mask-replace-all), pattern: nothing but \"?\" and \"*\""}},
        {"oneWildcardInMaskReplaceAll",
         WithOp("kind = \"mask-replace-all\"\noffset = 0\npattern_hex = \"??\"\ndata = \"x\"\n"),
         {"step 1, op 1 (mask-replace-all), pattern: nothing but"}},
        // Without a "?" the search is plain and "**" is two ordinary bytes.
        {"starsAloneArePlainBytes",
         WithOp("kind = \"mask-replace-all\"\noffset = 0\npattern = \"**\"\ndata = \"x\"\n"),
         {}},
        {"onlyWildcardsInMaskReplaceFirstIsFine",
         WithOp("kind = \"mask-replace-first\"\noffset = 0\npattern = \"??\"\ndata = \"x\"\n"),
         {}},
        {"markerPlainAndScrambled",
         WithOp("kind = \"write\"\noffset = 0\ndata_hex = \"" + HexOf(MarkerBytes()) + "\"\n") +
             "[[steps.ops]]\nkind = \"write\"\noffset = 0\ndata_hex = \"" +
             HexOf(MarkerUnderScrambling()) + "\"\n",
         {"would hold the marker", "with scramble = false in step 1, op 1, data",
          "with scramble = true in step 1, op 2, data"}},
        {"errorsAreAllReported",
         "[patch]\ntitle = \"" + chinese128 + "\"\n" +
             WithOp("kind = \"write\"\noffset = -1\ndata = \"a\"\n"),
         {"patch, title", "step 1, op 1 (write), offset", "2 errors; nothing written"}},
    };
    // clang-format on
}

class Rules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rules, BrokenRuleIsNamedAndNothingIsWritten) {
    const RuleCase& c = GetParam();
    ToolDir t;
    ToolRun r = t.Build("rule", c.toml);
    bool written = FileExists(t.Join("rule.exe"));
    if (c.errors.empty()) {
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(written);
        return;
    }
    EXPECT_EQ(r.code, 3);
    EXPECT_FALSE(written);
    EXPECT_EQ(r.out, "");
    for (const std::string& piece : c.errors)
        EXPECT_NE(r.err.find(piece), std::string::npos) << piece << "\n" << r.err;
    EXPECT_NE(r.err.find("nothing written"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Build, Rules, ::testing::ValuesIn(RuleCases()),
                         [](const ::testing::TestParamInfo<RuleCase>& info) {
                             return std::string(info.param.name);
                         });

// The marker in one form of the body only: the other scrambling is used,
// a note says so, and the bytes come back unchanged.
TEST(Build, MarkerInOneFormTakesTheOtherScrambling) {
    struct {
        bool scramble;
        std::string data;
    } cases[] = {{false, MarkerBytes()}, {true, MarkerUnderScrambling()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scramble);
        ToolDir t;
        std::string toml =
            std::string("[patch]\nscramble = ") + (c.scramble ? "true" : "false") + "\n" +
            WithOp("kind = \"write\"\noffset = 0\ndata_hex = \"" + HexOf(c.data) + "\"\n");
        ToolRun r = t.Build("marker", toml);
        ASSERT_EQ(r.code, 0) << r.err;
        std::string note = std::string("note: with scramble = ") + (c.scramble ? "true" : "false") +
                           " the block would hold the marker in step 1, op 1, data; written "
                           "with scramble = " +
                           (c.scramble ? "false" : "true") + " instead";
        EXPECT_NE(r.err.find(note), std::string::npos) << r.err;
        nlohmann::json j = t.InspectJson(t.Join("marker.exe"));
        EXPECT_EQ(j["scrambled"], !c.scramble);
        std::string hex = HexOf(c.data);
        hex.erase(std::remove(hex.begin(), hex.end(), ' '), hex.end());
        EXPECT_EQ(j["steps"][0]["ops"][0]["data"], hex);
        // The file holds one marker, the one the block starts after.
        std::string file = ReadFileBytes(t.Join("marker.exe"));
        EXPECT_EQ(file.find(MarkerBytes()), file.rfind(MarkerBytes()));
    }
}

TEST(Build, DescriptionAndStubFailures) {
    ToolDir t;
    // A table: one row a line, as written.
    // clang-format off
    const CommandFailure cases[] = {
        {"missing description",
         {"build", t.Join("none.toml"), "-o", t.Join("a.exe"), "--stub", t.stub},
         4,
         "cannot read"},
        {"missing stub",
         {"build", t.Write("ok.toml", OneStep), "-o", t.Join("a.exe"), "--stub", t.Join("none")},
         4,
         "cannot read the stub"},
        {"not TOML",
         {"build", t.Write("bad.toml", "[patch\n"), "-o", t.Join("a.exe"), "--stub", t.stub},
         3,
         "not valid TOML"},
        {"misspelt key",
         {"build", t.Write("key.toml", "[patch]\ntitel = \"x\"\n" + OneStep), "-o", t.Join("a.exe"),
          "--stub", t.stub},
         3,
         "patch, titel: unknown key"},
        {"output folder missing",
         {"build", t.Join("ok.toml"), "-o", t.Join("no/such/a.exe"), "--stub", t.stub},
         4,
         "cannot write"},
        {"no output", {"build", t.Join("ok.toml"), "--stub", t.stub}, 2, "-o"},
        // A folder is no file, on Linux too where it opens for reading.
        {"stub is a folder", {"build", t.Join("ok.toml"), "-o", t.Join("a.exe"), "--stub", t.dir.path},
         4, "cannot read the stub"},
        {"description is a folder", {"build", t.dir.path, "-o", t.Join("a.exe"), "--stub", t.stub},
         4, "cannot read"},
        {"original is a folder",
         {"build", t.Write("dir.toml", "[[steps]]\noriginal = '.'\n"), "-o", t.Join("a.exe"),
          "--stub", t.stub},
         4, "step 1, original: cannot read"},
    };
    // clang-format on
    for (const CommandFailure& c : cases) {
        ExpectFailure(c);
        EXPECT_FALSE(FileExists(t.Join("a.exe")));
    }
}

// Every file failure names the file and the system's reason.
TEST(Build, FileFailuresNameTheFileAndTheReason) {
    ToolDir t;
    std::string ok = t.Write("ok.toml", OneStep);
    std::string missing = t.Join("none.toml");
    ToolRun r = RunTool({"build", missing, "-o", t.Join("a.exe"), "--stub", t.stub});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("cannot read " + missing + ": "), std::string::npos) << r.err;
    r = RunTool({"build", ok, "-o", t.Join("no/a.exe"), "--stub", t.stub});
    EXPECT_EQ(r.code, 4);
    EXPECT_NE(r.err.find("cannot write " + t.Join("no/a.exe") + ": "), std::string::npos) << r.err;
    r = RunTool({"build", ok, "-o", t.Join("a.exe"), "--stub", t.dir.path});
    EXPECT_NE(r.err.find("cannot read the stub " + t.dir.path + ": is a folder"), std::string::npos)
        << r.err;
#ifndef _WIN32
    EXPECT_NE(RunTool({"build", missing, "-o", t.Join("a.exe"), "--stub", t.stub})
                  .err.find("cannot read " + missing + ": No such file or directory"),
              std::string::npos);
#endif
}

// A failed build keeps the file that was there, and leaves no temporary
// file behind: the output is written under another name and renamed.
TEST(Build, FailedWriteKeepsTheOldFile) {
    ToolDir t;
    std::string ok = t.Write("ok.toml", OneStep);
    std::string old = t.Write("out.exe", "the old patcher");
    // A rule broken, and a stub that is no program: nothing is written.
    EXPECT_EQ(t.Build("out", WithOp("kind = \"write\"\noffset = -1\ndata = \"a\"\n")).code, 3);
    EXPECT_EQ(RunTool({"build", ok, "-o", old, "--stub", ok}).code, 2);
    EXPECT_EQ(ReadFileBytes(old), "the old patcher");
    // The rename fails: the output names a folder that holds a file.
    t.Write("folder.exe", "");
    std::string folder = t.Join("taken");
    std::filesystem::create_directory(folder);
    t.Write("taken/inside", "kept");
    ToolRun r = RunTool({"build", ok, "-o", folder, "--stub", t.stub});
    EXPECT_EQ(r.code, 4) << r.err;
    EXPECT_NE(r.err.find("cannot write " + folder + ": "), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(folder + "/inside"), "kept");
    // Success replaces the old file whole.
    ASSERT_EQ(RunTool({"build", ok, "-o", old, "--stub", t.stub}).code, 0);
    EXPECT_EQ(ReadFileBytes(old).substr(0, 2), "MZ");
    for (const auto& entry : std::filesystem::directory_iterator(t.dir.path))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << entry.path();
}

#ifndef _WIN32
// Inputs are regular files below their limit; the size is known before a
// byte is read, so a FIFO does not hang, a device is not read without end,
// and a sparse 2 GiB original is refused at once.
TEST(Build, InputsMustBeRegularFilesBelowTheirLimit) {
    ToolDir t;
    std::string fifo = t.Join("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string huge = t.Write("huge.bin", "");
    ASSERT_EQ(truncate(huge.c_str(), (off_t)1 << 31), 0);
    std::string ok = t.Write("ok.toml", OneStep);
    auto original = [&](const std::string& name, const std::string& path) {
        return t.Write(name, "[[steps]]\noriginal = \"" + path + "\"\n");
    };
    std::string out = t.Join("a.exe");
    // A table: one row a line, as written.
    // clang-format off
    const CommandFailure cases[] = {
        {"description is a FIFO", {"build", fifo, "-o", out, "--stub", t.stub}, 4,
         ": is not a regular file"},
        {"stub is a FIFO", {"build", ok, "-o", out, "--stub", fifo}, 4,
         "cannot read the stub " + fifo + ": is not a regular file"},
        {"original is a FIFO", {"build", original("f.toml", fifo), "-o", out, "--stub", t.stub}, 4,
         "step 1, original: cannot read " + fifo + ": is not a regular file"},
        {"original is /dev/zero",
         {"build", original("z.toml", "/dev/zero"), "-o", out, "--stub", t.stub}, 4,
         "cannot read /dev/zero: is not a regular file"},
        {"original of 2 GiB", {"build", original("h.toml", huge), "-o", out, "--stub", t.stub}, 3,
         huge + ": 2147483648 bytes; files of 2 GiB or more"},
        {"stub of 2 GiB", {"build", ok, "-o", out, "--stub", huge}, 4, "MiB such a file"},
        {"diff of /dev/zero", {"diff", "/dev/zero", ok, "-o", out, "--stub", t.stub}, 4,
         "cannot read /dev/zero: is not a regular file"},
        {"diff of 2 GiB", {"diff", ok, huge, "-o", out, "--stub", t.stub}, 3,
         "2147483648 bytes; files of 2 GiB or more"},
        {"inspect a FIFO", {"inspect", fifo}, 4, "is not a regular file"},
    };
    // clang-format on
    for (const CommandFailure& c : cases) {
        ExpectFailure(c);
        EXPECT_FALSE(FileExists(out));
    }
}
#endif

// --- inspect on files without a usable block ---------------------------------

std::string Le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++) s[i] = (char)(v >> (8 * i));
    return s;
}

// A header with empty texts and the given step count.
std::string Header(uint8_t steps) {
    return std::string("\x04\x00", 2) + std::string(8, '\0') + std::string(1, (char)steps);
}

// A step record with empty texts, no checks and the given op count.
std::string StepRecord(int32_t ops) {
    return std::string(1, '\0') + Le32(0) + std::string(3, '\0') + Le32(0) + std::string(5, '\0') +
           Le32((uint32_t)ops);
}

TEST(Inspect, NoBlockOrDamagedBlockIsExit3WithTheDiagnosis) {
    std::string stub = FakeStubBytes(), marker = MarkerBytes();
    size_t body = stub.size() + MarkerLength;
    struct {
        const char* name;
        std::string file;
        std::vector<std::string> diagnosis;
    } cases[] = {
        {"bare stub", stub, {"no patch block"}},
        {"marker alone",
         stub + marker,
         {"damaged", "at byte " + std::to_string(body), "reservedByte"}},
        {"cut in the texts",
         stub + marker +
             std::string("\x04\x00\x05"
                         "ab",
                         5),
         {"damaged", "at byte " + std::to_string(body + 2), "windowTitle text"}},
        {"no steps", stub + marker + Header(0), {"damaged", "stepCount from 1 to 16"}},
        {"seventeen steps", stub + marker + Header(17), {"damaged", "stepCount from 1 to 16"}},
        {"negative op count",
         stub + marker + Header(1) + StepRecord(-1),
         {"damaged", "in step 1", "opCount of 0 or more"}},
        {"op data cut short",
         stub + marker + Header(1) + StepRecord(1) + std::string("\x01", 1) + Le32(0) +
             std::string("\x09"
                         "abc",
                         4),
         {"damaged", "in step 1, op 1", "op data"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.Write("p.exe", c.file);
        for (bool json : {false, true}) {
            std::vector<std::string> args = {"inspect", path};
            if (json) args.push_back("--json");
            ToolRun r = RunTool(args);
            EXPECT_EQ(r.code, 3);
            EXPECT_EQ(r.out, "");
            for (const std::string& piece : c.diagnosis)
                EXPECT_NE(r.err.find(piece), std::string::npos) << piece << "\n" << r.err;
        }
    }
}

// A block made elsewhere may hold a filter that the patcher splits inside a
// character: inspect shows it and warns.
TEST(Inspect, WarnsOfAFilterSplitInsideACharacter) {
    ToolDir t;
    // Without a trailer: the byte changed below would break one.
    std::string desc = t.Write("f.toml", "[[steps]]\ntarget = \"t.bin\"\nfilter = \"亿|*.*\"\n");
    std::string patcher = t.Join("f.exe");
    ASSERT_EQ(RunTool({"build", desc, "-o", patcher, "--stub", t.stub, "--no-trailer"}).code, 0);
    std::string file = ReadFileBytes(patcher);
    size_t at = file.find("\xD2\xDA|*.*"); // 亿 in GBK
    ASSERT_NE(at, std::string::npos);
    file.replace(at, 2, "\x83\x7C"); // 億
    t.Write("f.exe", file);
    for (bool json : {false, true}) {
        std::vector<std::string> args = {"inspect", patcher};
        if (json) args.push_back("--json");
        ToolRun r = RunTool(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("warning: step 1, filter: the character \"億\" is 83 7C in GBK"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("億|*.*"), std::string::npos) << r.out;
    }
    t.Patcher("g", "[[steps]]\ntarget = \"t.bin\"\nfilter = \"亿|*.*\"\n");
    EXPECT_EQ(RunTool({"inspect", t.Join("g.exe")}).err, "");
}

TEST(Inspect, UnreadableFileIsExit4) {
    TempDir dir;
    for (const std::string& path : {dir.Join("missing.exe"), dir.path}) {
        ToolRun r = RunTool({"inspect", path, "--json"});
        EXPECT_EQ(r.code, 4) << path << "\n" << r.err;
        EXPECT_NE(r.err.find("cannot read"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Paths reach the tool in UTF-8 on every system, as do the names inside
// the description.
TEST(Build, ChineseFileNames) {
    ToolDir t;
    t.Write("原版.bin", "123456789");
    std::string desc =
        t.Write("补丁.toml", "[[steps]]\ntarget = \"游戏.exe\"\noriginal = \"原版.bin\"\n");
    std::string patcher = t.Join("补丁.exe");
    ToolRun r = RunTool({"build", desc, "-o", patcher, "--stub", t.stub});
    ASSERT_EQ(r.code, 0) << r.err;
    nlohmann::json step = t.InspectJson(patcher)["steps"][0];
    EXPECT_EQ(step["target"], "游戏.exe");
    EXPECT_EQ(step["expected_crc"], "CBF43926");
    EXPECT_EQ(step["size_text"], "9 字节");
    EXPECT_NE(step["date_text"], "");
    EXPECT_EQ(step["show_date"], true);
}

// The documented example builds as it stands and uses every op kind.
TEST(Build, FullExample) {
    std::string source = SP_SOURCE_DIR;
#ifdef _WIN32
    if (!source.empty() && source[0] == '/') source = "Z:" + source; // Wine's view of /
#endif
    ToolDir t;
    ToolRun r = RunTool({"build", source + "/examples/full-example.toml", "-o", t.Join("full.exe"),
                         "--stub", t.stub});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    nlohmann::json j = t.InspectJson(t.Join("full.exe"));
    EXPECT_EQ(j["scrambled"], true);
    EXPECT_EQ(j["steps"].size(), 3u);
    std::set<int> kinds;
    for (const nlohmann::json& step : j["steps"])
        for (const nlohmann::json& op : step["ops"]) kinds.insert(op["kind"].get<int>());
    EXPECT_EQ(kinds, (std::set<int>{0, 1, 2, 3, 4, 5}));
    for (const nlohmann::json& link : j["links"]) {
        EXPECT_NE(link["caption"], "");
        EXPECT_NE(link["target"], "");
    }
}

// The last block counts, as in the patcher: a file that carries two
// blocks is read from its second.
// A block appended after a whole patcher: the last one counts. With its
// trailer it vouches for the program before it, which was the bare stub,
// so that file is refused; without one it reads.
TEST(Inspect, TheLastBlockCounts) {
    ToolDir t;
    std::string first = t.Patcher("first", "[patch]\ntitle = \"一\"\n" + OneStep);
    std::string second = t.Patcher("second", "[patch]\ntitle = \"二\"\n" + OneStep);
    std::string desc = t.Write("third.toml", "[patch]\ntitle = \"三\"\n" + OneStep);
    ASSERT_EQ(
        RunTool({"build", desc, "-o", t.Join("third.exe"), "--stub", t.stub, "--no-trailer"}).code,
        0);
    std::string stub = FakeStubBytes();
    std::string vouched = ReadFileBytes(second).substr(stub.size());
    std::string bare = ReadFileBytes(t.Join("third.exe")).substr(stub.size());
    std::string withTrailer = t.Write("both.exe", ReadFileBytes(first) + vouched);
    EXPECT_EQ(RunTool({"inspect", withTrailer}).code, 3);
    EXPECT_EQ(t.InspectJson(t.Write("bare.exe", ReadFileBytes(first) + bare))["window_title"],
              "三");
}

// The stub must be what the patcher is: a PE32 GUI program without a block.
TEST(Build, StubMustBeABarePe32GuiProgram) {
    ToolDir t;
    std::string desc = t.Write("ok.toml", OneStep);
    std::string pe32plus = FakeStubBytes(), console = FakeStubBytes();
    pe32plus[0x40 + 24] = 0x0B;
    pe32plus[0x40 + 25] = 0x02;
    console[0x40 + 24 + 68] = 3;
    std::string patcher = t.Patcher("first", OneStep);
    struct {
        const char* name;
        std::string stub;
        const char* error;
    } cases[] = {
        {"empty", "", "no MZ header"},
        {"text", "MZ and then nothing like a program, but long enough to hold a header.....",
         "no PE header"},
        {"PE32+", pe32plus, "not a 32-bit Windows program"},
        {"console program", console, "not a GUI program"},
        {"a patcher", ReadFileBytes(patcher), "holds the marker \"@._P-DATA_.@\" at byte"},
    };
    for (const auto& c : cases) {
        std::string stub = t.Write("stub-case.exe", c.stub);
        ExpectFailure({c.name, {"build", desc, "-o", t.Join("a.exe"), "--stub", stub}, 2, c.error});
        EXPECT_FALSE(FileExists(t.Join("a.exe")));
    }
}

} // namespace
