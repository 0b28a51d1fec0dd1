// A patcher whose step is a compact program, through the tool's commands:
// apply writes the result in place and says how much it wrote, a dry run
// and verify leave the target alone and know the result, restore puts the
// original back, and inspect shows the section.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/compact_builder.h"
#include "tool/patcher_file.h"
#include "tool_support.h"

namespace {

uint32_t CrcOf(const std::string& bytes) {
    return Crc32OfBytes((const uint8_t*)bytes.data(), (int32_t)bytes.size());
}

// Grows 4000 bytes to 5000: the front moves back by 700, a run of adds, a
// literal tail.
TestProgram Grow() {
    TestProgram p;
    p.reserveLength = 5100;
    p.finalLength = 5000;
    p.commands.push_back(MoveCommand(0, 700, 3000));
    p.commands.push_back(AddCommand(&p, 700, std::string(300, '\x01')));
    p.commands.push_back(LiteralCommand(&p, 3700, PatternBytes(1400, 2)));
    return p;
}

struct CompactTool {
    ToolDir tool;
    std::string original = PatternBytes(4000, 1);
    std::string result = ModelApply(original, Grow());
    std::string patcher, target;

    CompactTool() {
        PatchData patch;
        memset(&patch, 0, sizeof patch);
        SetTextZ(&patch.header.windowTitle, "compact");
        patch.header.stepCount = 1;
        SetTextZ(&patch.steps[0].targetName, "target.bin");
        patch.steps[0].checkSize = 1;
        patch.steps[0].expectedSize = (uint32_t)original.size();
        patch.steps[0].checkCrc = 1;
        patch.steps[0].expectedCrc = CrcOf(original);
        StepResult results[MaxSteps] = {};
        results[0] = {1, (uint32_t)result.size(), CrcOf(result)};
        patcher = tool.Write("compact.exe", PatcherWithSection(FakeStubBytes(), &patch, results,
                                                               CompactSectionBytes({Grow()})));
        target = tool.Write("target.bin", original);
    }
};

TEST(CompactTool, ApplyWritesTheResultInPlace) {
    CompactTool t;
    ToolRun run = RunTool({"apply", t.patcher, t.target, "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(ReadNamed(t.target) == t.result);
    nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["steps"][0]["status"], "patched");
    EXPECT_EQ(j["steps"][0]["bytes_written"], 3000 + 300 + 1400);
    EXPECT_TRUE(ReadNamed(t.target + ".bak") == t.original);
    // Applied again: already the result.
    ToolRun again = RunTool({"apply", t.patcher, t.target, "--json"});
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(nlohmann::json::parse(again.out)["steps"][0]["status"], "already-patched");
}

TEST(CompactTool, DryRunAndVerifyLeaveTheTargetAlone) {
    CompactTool t;
    ToolRun dry = RunTool({"apply", t.patcher, t.target, "--dry-run", "--json"});
    EXPECT_EQ(dry.code, 0) << dry.err;
    nlohmann::json d = nlohmann::json::parse(dry.out)["steps"][0];
    EXPECT_EQ(d["would_write"], 3000 + 300 + 1400);
    EXPECT_NE(d["message"].get<std::string>().find("4700 bytes would be written"),
              std::string::npos);
    std::string expect = t.tool.Write("expect.bin", t.result);
    ToolRun verify = RunTool({"verify", t.patcher, t.target, "--expect", expect, "--json"});
    EXPECT_EQ(verify.code, 0) << verify.out << verify.err;
    nlohmann::json v = nlohmann::json::parse(verify.out);
    EXPECT_EQ(v["steps"][0]["result"]["size"], 5000);
    EXPECT_EQ(v["steps"][0]["matches_trailer"], true);
    EXPECT_EQ(v["steps"][0]["matches_expect"], true);
    EXPECT_TRUE(ReadNamed(t.target) == t.original);
}

// The tool keeps the stream decoded up to its limit; past it, the section
// reads the same and its programs decode as they go.
TEST(CompactTool, TheDecodedStreamIsKeptUpToItsLimit) {
    CompactTool t;
    for (uint32_t limit : {(uint32_t)KeptDecodedLimit, 53u + 300 + 1400 - 1}) {
        LoadedPatcher loaded;
        loaded.keepDecodedUpTo = limit;
        std::ostringstream err;
        ASSERT_EQ(LoadPatcher(t.patcher, &loaded, err), 0) << err.str();
        EXPECT_EQ(loaded.compact.decoded != nullptr, limit == KeptDecodedLimit) << limit;
        EXPECT_EQ(loaded.compact.steps[0].work, 3000u + 300 + 1400) << limit;
    }
}

TEST(CompactTool, RestorePutsTheOriginalBack) {
    CompactTool t;
    ASSERT_EQ(RunTool({"apply", t.patcher, t.target}).code, 0);
    ToolRun restore = RunTool({"restore", t.patcher, t.target});
    EXPECT_EQ(restore.code, 0) << restore.err;
    EXPECT_TRUE(ReadNamed(t.target) == t.original);
}

TEST(CompactTool, InspectShowsTheSection) {
    CompactTool t;
    ToolRun text = RunTool({"inspect", t.patcher});
    ASSERT_EQ(text.code, 0) << text.err;
    EXPECT_NE(text.out.find("compact section: stream "), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(" bytes, decoding to 53 bytes of commands, 300 of adds and 1400 of "
                            "literals\n  step 1 program: 3 commands, room 5100 bytes, final "
                            "length 5000 bytes\n"),
              std::string::npos)
        << text.out;
    nlohmann::json j = t.tool.InspectJson(t.patcher);
    EXPECT_EQ(j["compact"]["commands_length"], 53);
    EXPECT_EQ(j["compact"]["adds_length"], 300);
    EXPECT_EQ(j["compact"]["literals_length"], 1400);
    EXPECT_EQ(j["compact"]["programs"][0]["commands"], 3);
    EXPECT_EQ(j["compact"]["programs"][0]["reserve_length"], 5100);
    EXPECT_EQ(j["compact"]["programs"][0]["final_length"], 5000);
    EXPECT_GT(j["compact"]["stream_length"].get<int>(), 0);
    // A patcher without a section reads as before: no member for it.
    std::string plain = t.tool.Patcher("plain", "[[steps]]\ntarget = 'a'\n[[steps.ops]]\n"
                                                "kind = \"write\"\noffset = 0\ndata = \"A\"\n");
    EXPECT_FALSE(t.tool.InspectJson(plain).contains("compact"));
    EXPECT_EQ(RunTool({"inspect", plain}).out.find("compact"), std::string::npos);
}

} // namespace
