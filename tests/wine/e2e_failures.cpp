// The patcher when the machine fails it: a disk that fills up while the
// step writes, and a patcher ended by force while it copies the backup.
#include "harness.h"

#include <stdlib.h>

namespace {

// Each test works in a folder of its own on the small disk (SmallDisk).
class FullDisk : public E2e {
protected:
    SmallDisk disk;

    void SetUp() override {
        if (!disk.Open("e2e"))
            GTEST_SKIP() << "no small disk to fill (SP_FULL_DISK; ./run makes one as root)";
    }
    void TearDown() override {
        E2e::TearDown(); // the patcher ends before its files go
        disk.Clear();
    }
    std::string On(const std::string& name) const { return disk.On(name); }
    void Fill() { disk.Fill(); }
    void Free(int pages) { disk.Free(pages); }
};

std::string WriteFailedUnchanged(const std::string& path) {
    return path + Gbk(u8" - 文件写入失败，补丁没有完成！") + Gbk(u8"\r\n原文件没有被修改。");
}

std::string NoBackupLine() { return Gbk(u8"\r\n没有创建备份文件。"); }

// The backup fits, the growth does not: the room the result needs is taken
// before a byte changes, so the error box says the file was not changed,
// and the step stays current with its backup beside it.
TEST_F(FullDisk, AGrowthThatDoesNotFitChangesNothing) {
    const std::string original = PatternBytes(16384, 12); // four pages
    std::string target = On("t.bin");
    ASSERT_TRUE(WriteFileA8(target, original));
    StepSpec step = WriteStep(target, original, 0, "HELLO");
    step.ops.push_back({OpWrite, 16384 + 8192, "GROW", ""});
    Launch(OneStep(step));
    ASSERT_EQ(ControlText(main, IdTarget), target);
    Fill();
    Free(4);

    MessageBoxView box = PressStart();
    EXPECT_EQ(box.caption, texts::ErrorCaption()) << Describe(box);
    EXPECT_EQ(box.text, WriteFailedUnchanged(target)) << Describe(box);
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK}) << Describe(box);
    EXPECT_EQ(box.icon, IconError) << Describe(box);
    EXPECT_EQ(box.owner, main);
    EXPECT_EQ(ReadFileA8(target), original);
    Answer(box, IDOK);
    ExpectIdle();
    ExpectAtStep(1, 1);
    EXPECT_FALSE(HasExited(&patcher));
    EXPECT_EQ(ReadFileA8(target), original);
    EXPECT_EQ(ReadFileA8(On("t.bin.bak")), original);
    EXPECT_FALSE(ExistsA8(On("t.bin.bak.partial")));

    // Start again: the first run's backup serves this one (no word of a
    // missing backup), and still nothing is changed.
    box = PressStart();
    EXPECT_EQ(box.text, WriteFailedUnchanged(target)) << Describe(box);
    Answer(box, IDOK);
    EXPECT_EQ(ReadFileA8(target), original);

    // With room, the third Start patches.
    Free(disk.fillers);
    box = PressStart();
    EXPECT_EQ(box.caption, texts::ResultCaption()) << Describe(box);
    EXPECT_EQ(box.text, texts::Result(target, 9, false)) << Describe(box);
    Answer(box, IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_EQ(ReadFileA8(On("t.bin.bak")), original);
}

// Room for neither the backup nor the growth: nothing is written, and the
// box says so and that no backup was made.
TEST_F(FullDisk, NoRoomAtAllChangesNothingAndSaysThereIsNoBackup) {
    const std::string original = PatternBytes(16384, 14);
    std::string target = On("t.bin");
    ASSERT_TRUE(WriteFileA8(target, original));
    StepSpec step = WriteStep(target, original, 0, "HELLO");
    step.ops.push_back({OpWrite, 16384 + 8192, "GROW", ""});
    Launch(OneStep(step));
    Fill();

    MessageBoxView box = PressStart();
    EXPECT_EQ(box.caption, texts::ErrorCaption()) << Describe(box);
    EXPECT_EQ(box.text, WriteFailedUnchanged(target) + NoBackupLine()) << Describe(box);
    Answer(box, IDOK);
    ExpectIdle();
    EXPECT_EQ(ReadFileA8(target), original);
    EXPECT_FALSE(ExistsA8(On("t.bin.bak")));
    EXPECT_FALSE(ExistsA8(On("t.bin.bak.partial")));
}

// No room for the backup, but the step does not grow the file: it is
// patched in place, and the result box says that no backup was made.
TEST_F(FullDisk, ABackupThatDoesNotFitIsSaidInTheResultBox) {
    const std::string original = PatternBytes(16384, 13);
    std::string target = On("t.bin");
    ASSERT_TRUE(WriteFileA8(target, original));
    Launch(OneStep(WriteStep(target, original, 0, "HELLO")));
    Fill();

    MessageBoxView box = PressStart();
    EXPECT_EQ(box.caption, texts::ResultCaption()) << Describe(box);
    EXPECT_EQ(box.text, texts::Result(target, 5, false) + NoBackupLine()) << Describe(box);
    Answer(box, IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_EQ(ReadFileA8(target), "HELLO" + original.substr(5));
    EXPECT_FALSE(ExistsA8(On("t.bin.bak")));
    EXPECT_FALSE(ExistsA8(On("t.bin.bak.partial")));
}

// The patcher ended by force (TerminateProcess, Wine's kill -9) the moment
// the copy's temporary file appears: a large target keeps the copy going
// long enough. No file is left under the backup's name, the target is as
// it was, and the next run works.
TEST_F(E2e, EndedDuringTheBackupLeavesNoFileUnderTheBackupsName) {
    const LONG size = 256 << 20;
    ASSERT_TRUE(MakeLargeFileA8(At("big.bin"), size));
    StepSpec step = Passing("big.bin");
    step.ops.push_back({OpWrite, 0, "X", ""});
    Launch(OneStep(step));

    std::string partial = At("big.bin.bak.partial");
    ClickButton(main, IdStart);
    DWORD deadline = GetTickCount() + DefaultWaitMs;
    while (!ExistsA8(partial) && !HasExited(&patcher) && GetTickCount() < deadline) {}
    ASSERT_TRUE(ExistsA8(partial)) << "the copy did not start";
    ASSERT_TRUE(TerminateProcess(patcher.process.hProcess, 9));
    DWORD code = 0;
    ASSERT_TRUE(WaitExit(&patcher, DefaultWaitMs, &code));

    EXPECT_FALSE(ExistsA8(At("big.bin.bak")))
        << "the kill came after the copy, or a partial copy took the name";
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA(At("big.bin").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, (DWORD)size);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(FirstByteA8(At("big.bin")), 0) << "the target was written";

    // The next run clears the leftover and makes a whole backup.
    StopPatcher(&patcher);
    Launch(OneStep(step));
    ClickButton(main, IdStart);
    Answer(ExpectBox(texts::ResultCaption(), texts::Result("big.bin", 1, false), {IDOK},
                     IconInformation),
           IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_FALSE(ExistsA8(partial));
    ASSERT_TRUE(GetFileAttributesExA(At("big.bin.bak").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, (DWORD)size);
}

} // namespace
