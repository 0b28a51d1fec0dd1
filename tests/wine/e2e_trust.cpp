// A patcher whose block carries the integrity trailer: a flipped bit is a
// damaged block, a result that is not the promised one is put back from
// the backup, and a trailer that holds changes nothing of the run.
#include "harness.h"

#include "patchdata/patcher_file.h"

namespace {

// The one step every test here runs: "xyz" over bytes 4 to 6 of t.bin.
StepSpec TheStep() { return WriteStep("t.bin", Original, 4, "xyz"); }
const std::string Patched = "0123xyz789ABCDEF";

StepResult Promise(const std::string& result) {
    return {1, (uint32_t)result.size(), Crc32Of(result)};
}

std::string ResultMismatchRestored(const std::string& path) {
    return path + Gbk(u8" - 补丁后的文件校验失败，补丁没有完成！") +
           Gbk(u8"\r\n原文件已从备份恢复。");
}

class Trust : public E2e {
protected:
    // Builds patch.exe from the step's body and a trailer that promises
    // result, and waits for its main dialog.
    void LaunchPromising(const StepResult& result) {
        std::string body = PatchBody(OneStep(TheStep()));
        ASSERT_TRUE(WritePatcherWithBody(body + TrailerFor(body, {result}), At("patch.exe")));
        StartOnly("patch.exe");
        main = WaitMainDialog(&patcher);
        ASSERT_TRUE(main) << "the main dialog did not appear";
    }
};

// --- One flipped bit ---------------------------------------------------------

enum Part { InBody, InTrailer };

struct FlipCase {
    const char* name;
    Part part;
    size_t at; // from the part's start, or from its end when fromEnd
    int bit;
    bool fromEnd;
};

void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.name; }

class FlippedBit : public E2e, public ::testing::WithParamInterface<FlipCase> {};

// The flips in the body leave a block that the reader alone would take
// (another offset, other data): only the trailer tells that it is not the
// block that was written. Those in the trailer break a number it holds or
// its own checksum.
TEST_P(FlippedBit, ShowsTheDamagedBlockBoxAndPatchesNothing) {
    const FlipCase& c = GetParam();
    dir.Write("t.bin", Original);
    std::string body = PatchBody(OneStep(TheStep()));
    std::string trailer = TrailerFor(body, {Promise(Patched)});
    std::string& part = c.part == InBody ? body : trailer;
    size_t at = c.fromEnd ? part.size() - c.at : c.at;
    ASSERT_LT(at, part.size());
    part[at] = (char)(part[at] ^ (1 << c.bit));
    ASSERT_TRUE(WritePatcherWithBody(body + trailer, At("flipped.exe")));

    StartOnly("flipped.exe", "t.bin");
    MessageBoxView box = ExpectBox(texts::ErrorCaption(), texts::DamagedBlock(), {IDOK}, IconError);
    EXPECT_EQ(ProcessDialogs(&patcher).size(), 1u) << "a main dialog came up for a damaged block";
    Answer(box, IDOK);
    EXPECT_EQ(ExpectExit(), 1u);
    EXPECT_EQ(ReadFileA8(At("t.bin")), Original);
    EXPECT_FALSE(ExistsA8(At("t.bin.bak")));
}

// The body ends with the op record: kind, offset (4 bytes, low first),
// the data's length and "xyz". The trailer of one step: body length 8,
// body CRC 8, step count 2, the step's 'R', size 8 and CRC 8, then the
// trailer's length 8, its checksum 8 and the magic 20.
INSTANTIATE_TEST_SUITE_P(
    Flips, FlippedBit,
    ::testing::Values(FlipCase{"BodyOpData", InBody, 1, 0, true},
                      FlipCase{"BodyOpOffset", InBody, 3 + 1 + 4, 1, true},
                      FlipCase{"TrailerBodyCrc", InTrailer, 8 + 7, 0, false},
                      FlipCase{"TrailerResultCrc", InTrailer, 18 + 1 + 8 + 7, 0, false},
                      FlipCase{"TrailerLength", InTrailer, 20 + 16, 1, true},
                      FlipCase{"TrailerChecksum", InTrailer, 20 + 1, 4, true}),
    [](const ::testing::TestParamInfo<FlipCase>& info) { return info.param.name; });

// --- The result check ----------------------------------------------------------

struct LieCase {
    const char* name;
    StepResult promise;
};

void PrintTo(const LieCase& c, std::ostream* os) { *os << c.name; }

class ResultMismatch : public Trust, public ::testing::WithParamInterface<LieCase> {};

// The operations run, the file is not what the trailer promises: the
// original comes back from the backup, the box says so, and the step
// stays for another try.
TEST_P(ResultMismatch, PutsTheOriginalBackFromTheBackup) {
    dir.Write("t.bin", Original);
    LaunchPromising(GetParam().promise);
    ASSERT_EQ(CheckState(main, IdBackup), BST_CHECKED);

    MessageBoxView box = PressStart();
    EXPECT_EQ(box.caption, texts::ErrorCaption()) << Describe(box);
    EXPECT_EQ(box.text, ResultMismatchRestored("t.bin")) << Describe(box);
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK}) << Describe(box);
    EXPECT_EQ(box.icon, IconError) << Describe(box);
    EXPECT_EQ(box.owner, main);
    EXPECT_EQ(ReadFileA8(At("t.bin")), Original);
    Answer(box, IDOK);
    ExpectIdle();
    ExpectAtStep(1, 1);
    EXPECT_FALSE(HasExited(&patcher));
    EXPECT_EQ(ReadFileA8(At("t.bin")), Original);
    EXPECT_EQ(ReadFileA8(At("t.bin.bak")), Original);
}

INSTANTIATE_TEST_SUITE_P(
    Promises, ResultMismatch,
    ::testing::Values(LieCase{"WrongCrc", {1, 16, Crc32Of(Patched) ^ 0x80000000u}},
                      LieCase{"WrongSize", {1, 17, Crc32Of(Patched)}}),
    [](const ::testing::TestParamInfo<LieCase>& info) { return info.param.name; });

// A trailer that holds: the run is the one without it.
TEST_F(Trust, ATrueResultPatchesAsBefore) {
    dir.Write("t.bin", Original);
    LaunchPromising(Promise(Patched));
    MessageBoxView box = PressStart();
    EXPECT_EQ(box.caption, texts::ResultCaption()) << Describe(box);
    EXPECT_EQ(box.text, texts::Result("t.bin", 3, false)) << Describe(box);
    EXPECT_EQ(box.icon, IconInformation) << Describe(box);
    EXPECT_EQ(ReadFileA8(At("t.bin")), Patched);
    EXPECT_EQ(ReadFileA8(At("t.bin.bak")), Original);
    Answer(box, IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
}

// The trailer knows the result, and the file already is it: the result box
// says so, nothing is written, no backup is made, and the run goes on as
// after a success.
TEST_F(Trust, AFileThatIsAlreadyTheResultIsLeftAlone) {
    dir.Write("t.bin", Patched);
    LaunchPromising(Promise(Patched));
    MessageBoxView box = PressStart();
    EXPECT_EQ(box.caption, texts::ResultCaption()) << Describe(box);
    EXPECT_EQ(box.text, "t.bin" + Gbk(u8" - 文件已经是补丁后的版本，无需再次补丁。"))
        << Describe(box);
    EXPECT_EQ(box.icon, IconInformation) << Describe(box);
    Answer(box, IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_EQ(ReadFileA8(At("t.bin")), Patched);
    EXPECT_FALSE(ExistsA8(At("t.bin.bak")));
}

// A file that is neither the original nor the result keeps the CRC box.
TEST_F(Trust, AFileThatIsNeitherKeepsTheCrcBox) {
    std::string other = Patched;
    other[0] = '#';
    dir.Write("t.bin", other);
    LaunchPromising(Promise(Patched));
    MessageBoxView box = PressStart();
    EXPECT_EQ(box.caption, texts::ErrorCaption()) << Describe(box);
    EXPECT_EQ(box.text, texts::CrcMismatch("t.bin")) << Describe(box);
    Answer(box, IDOK);
    ExpectIdle();
    ExpectAtStep(1, 1);
    EXPECT_EQ(ReadFileA8(At("t.bin")), other);
    EXPECT_FALSE(ExistsA8(At("t.bin.bak")));
}

// A block that says a trailer follows: a flip in the trailer's magic, which
// made it read as a block without one, and a flip in the op data together
// are still a damaged block.
TEST_F(E2e, TwoFlipsCannotSwitchTheTrailerOff) {
    dir.Write("t.bin", Original);
    std::string body = PatchBody(OneStep(TheStep()));
    body[0] = (char)TrailerFollowsMark; // the reserved byte
    std::string trailer = TrailerFor(body, {Promise(Patched)});
    trailer[trailer.size() - 3] ^= 0x01; // in the magic
    body[body.size() - 1] ^= 0x01;       // in the op's data
    ASSERT_TRUE(WritePatcherWithBody(body + trailer, At("flipped.exe")));
    StartOnly("flipped.exe", "t.bin");
    MessageBoxView box = ExpectBox(texts::ErrorCaption(), texts::DamagedBlock(), {IDOK}, IconError);
    Answer(box, IDOK);
    EXPECT_EQ(ExpectExit(), 1u);
    EXPECT_EQ(ReadFileA8(At("t.bin")), Original);
}

} // namespace
