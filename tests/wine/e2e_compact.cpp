// A patcher whose step is a compact program, through its dialog: the
// program moves, adds and writes literal runs in place and the file comes
// out byte for byte, growing or shrinking; and a result that is not the
// promised one is put back from the backup.
#include <stdlib.h>
#include <string.h>

#include "compact_builder.h"
#include "harness.h"

namespace {

// Moves that overlap from either side, an add over moved bytes, a literal
// tail, on a file of size bytes that ends up final bytes long.
TestProgram Program(uint32_t size, uint32_t reserve, uint32_t final) {
    TestProgram p;
    p.reserveLength = reserve;
    p.finalLength = final;
    p.commands.push_back(MoveCommand(0, size / 8, size / 2));
    p.commands.push_back(MoveCommand(size * 3 / 4, size / 2, size / 4));
    p.commands.push_back(AddCommand(&p, size / 8, std::string(size / 16, '\x02')));
    if (reserve > size)
        p.commands.push_back(LiteralCommand(&p, size - 4, PatternBytes(reserve - size + 4, 5)));
    else
        p.commands.push_back(LiteralCommand(&p, final - 4, "tail"));
    return p;
}

class Compact : public E2e {
protected:
    std::string original = PatternBytes(600000, 3);

    // patch.exe with the program as its one step's, the trailer promising
    // promised, started and waited for, with target (t.bin in the folder
    // when empty) in its field.
    void LaunchWith(const TestProgram& program, const std::string& promised,
                    std::string target = "") {
        StepSpec step = Passing("t.bin");
        step.checkSize = true;
        step.expectedSize = (uint32_t)original.size();
        std::string body = PatchBody(OneStep(step));
        std::string section = CompactSectionBytes({program});
        body += section;
        PatchTrailer t;
        memset(&t, 0, sizeof t);
        t.stepCount = 1;
        t.results[0] = {1, (uint32_t)promised.size(), Crc32Of(promised)};
        t.bodyLength = (uint32_t)body.size();
        t.bodyCrc = Crc32Of(body);
        t.compactLength = (uint32_t)section.size();
        std::string trailer(TrailerLength(&t), '\0');
        WriteTrailer(&t, (uint8_t*)&trailer[0]);
        ASSERT_TRUE(WritePatcherWithBody(body + trailer, At("patch.exe")));
        if (target.empty()) {
            dir.Write("t.bin", original);
            target = "t.bin";
        } else {
            ASSERT_TRUE(WriteFileA8(target, original));
        }
        StartOnly("patch.exe");
        main = WaitMainDialog(&patcher);
        ASSERT_TRUE(main) << "the main dialog did not appear";
        SetControlText(main, IdTarget, target.c_str());
    }
};

struct SizeCase {
    const char* name;
    uint32_t reserve, final;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class CompactSizes : public Compact, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(CompactSizes, AppliesInPlaceByteForByte) {
    const SizeCase& c = GetParam();
    TestProgram program = Program((uint32_t)original.size(), c.reserve, c.final);
    std::string result = ModelApply(original, program);
    LaunchWith(program, result);
    SetCheck(main, IdBackup, false);
    MessageBoxView box = PressStart();
    int written = 0;
    for (const CompactCommand& command : program.commands)
        written += (int)(command.kind == CompactMove ? command.c : command.b);
    EXPECT_EQ(box.caption, texts::ResultCaption()) << Describe(box);
    EXPECT_EQ(box.text, texts::Result("t.bin", written, c.final < original.size()))
        << Describe(box);
    Answer(box, IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_TRUE(ReadFileA8(At("t.bin")) == result);
    EXPECT_FALSE(ExistsA8(At("t.bin.bak")));
}

INSTANTIATE_TEST_SUITE_P(Programs, CompactSizes,
                         ::testing::Values(SizeCase{"grows", 700000, 690000},
                                           SizeCase{"shrinks", 600000, 450000}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             return std::string(info.param.name);
                         });

// The program runs, the file is not what the trailer promises: the
// original comes back from the backup.
TEST_F(Compact, AResultNotPromisedIsPutBackFromTheBackup) {
    TestProgram program = Program((uint32_t)original.size(), 700000, 690000);
    LaunchWith(program, "not the result");
    ASSERT_EQ(CheckState(main, IdBackup), BST_CHECKED);
    MessageBoxView box = PressStart();
    EXPECT_EQ(box.caption, texts::ErrorCaption()) << Describe(box);
    EXPECT_EQ(box.text, "t.bin" + Gbk(u8" - 补丁后的文件校验失败，补丁没有完成！") +
                            Gbk(u8"\r\n原文件已从备份恢复。"))
        << Describe(box);
    Answer(box, IDOK);
    ExpectIdle();
    EXPECT_TRUE(ReadFileA8(At("t.bin")) == original);
    EXPECT_TRUE(ReadFileA8(At("t.bin.bak")) == original);
}

// A small disk of its own, made by ./run as root and named in SP_FULL_DISK
// (Wine shows it under Z:): filled up but for two pages, it cannot take
// the room a growing program needs, and the run stops before a byte of the
// target changes.
TEST_F(Compact, AGrowthThatDoesNotFitOnTheDiskChangesNothing) {
    SmallDisk disk;
    if (!disk.Open("compact"))
        GTEST_SKIP() << "no small disk to fill (SP_FULL_DISK; ./run makes one)";
    std::string target = disk.On("t.bin");
    original = PatternBytes(16384, 12); // four pages
    TestProgram program = Program(16384, 16384 + 40960, 16384 + 40000);
    LaunchWith(program, ModelApply(original, program), target);
    SetCheck(main, IdBackup, false);
    // Filled up, then two pages freed: ten more are needed.
    disk.Fill();
    disk.Free(2);
    MessageBoxView box = PressStart();
    EXPECT_EQ(box.caption, texts::ErrorCaption()) << Describe(box);
    EXPECT_EQ(box.text,
              target + Gbk(u8" - 文件写入失败，补丁没有完成！") + Gbk(u8"\r\n原文件没有被修改。"))
        << Describe(box);
    Answer(box, IDOK);
    ExpectIdle();
    EXPECT_TRUE(ReadFileA8(target) == original);
    // The patcher holds no file between steps: the disk is cleared now.
}

} // namespace

// Rebuilt programs as they come, through the patcher that the native
// tool's diff made of them (./run prepares SP_REAL_PAIRS: a folder per pair
// with patch.exe, old.bin and new.bin): a small program built with code
// inserted, and the MinGW runtime's libgcc and libstdc++ (21 MB) of one
// thread model to the other's. The programs move most of the file in place.
class RealPairs : public Compact, public ::testing::WithParamInterface<const char*> {};

TEST_P(RealPairs, BecomeTheNewBuildInPlace) {
    const char* root = getenv("SP_REAL_PAIRS");
    if (!root || !*root)
        GTEST_SKIP() << "no patchers of real pairs (SP_REAL_PAIRS; ./run makes them)";
    std::string folder = WindowsPath(root) + "\\" + GetParam();
    std::string patcherBytes = ReadFileA8(folder + "\\patch.exe");
    std::string before = ReadFileA8(folder + "\\old.bin"), after = ReadFileA8(folder + "\\new.bin");
    ASSERT_FALSE(patcherBytes.empty());
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(WriteFileA8(At("patch.exe"), patcherBytes));
    dir.Write("t.bin", before);
    StartOnly("patch.exe");
    main = WaitMainDialog(&patcher);
    ASSERT_TRUE(main) << "the main dialog did not appear";
    SetControlText(main, IdTarget, "t.bin");
    MessageBoxView box = PressStart();
    EXPECT_EQ(box.caption, texts::ResultCaption()) << Describe(box);
    Answer(box, IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_TRUE(ReadFileA8(At("t.bin")) == after) << "the patcher did not make the new file";
    EXPECT_TRUE(ReadFileA8(At("t.bin.bak")) == before) << "the backup is not the original";
}

INSTANTIATE_TEST_SUITE_P(Rebuilt, RealPairs, ::testing::Values("program", "libgcc", "libstdc++"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name == "libstdc++" ? std::string("libstdcpp") : name;
                         });
