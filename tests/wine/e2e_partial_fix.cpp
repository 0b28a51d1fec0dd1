// A patch for any version on a build it was not made from, through the
// dialog: the fix stands at three places in every known build, so its op
// must replace three times; a build where it stands at one place would be
// fixed in part. The run puts the original back from the backup and says
// the result check failed; a build where it stands at all three is fixed.
#include <string.h>

#include "patchdata/trailer.h"
#include "harness.h"

namespace {

const std::string Old = "\x44\x33\x22\x11";
const std::string New = "\x88\x77\x66\x55";

// A build with the constant at places places, after lead bytes of its own.
std::string BuildWith(size_t lead, int places, const std::string& constant) {
    std::string b(lead, 'L');
    for (int i = 0; i < places; i++)
        b += "push" + constant + "call" + std::string(1, (char)('a' + i));
    return b + "end";
}

// The step: replace every occurrence of the constant; the versions section
// knows two builds with three places each, takes any version, and asks the
// op for three replacements on a build outside the list.
std::string PatchBodyForAnyVersion() {
    StepSpec step = Passing("t.bin");
    step.ops = {{OpReplaceAll, 0, New, Old}};
    step.sizeText = Gbk(u8"52, 342 字节"); // as diff --pair lists the known builds
    std::string body = PatchBody(OneStep(step));
    PatchTrailer t;
    memset(&t, 0, sizeof t);
    t.stepCount = 1;
    t.versions[0].anyVersion = 1;
    for (size_t lead : {(size_t)10, (size_t)300}) {
        std::string before = BuildWith(lead, 3, Old), after = BuildWith(lead, 3, New);
        t.versions[0].list[t.versions[0].count++] = {(uint32_t)before.size(), Crc32Of(before),
                                                     (uint32_t)after.size(), Crc32Of(after)};
    }
    t.minimumCount = 1;
    t.minimums[0] = {0, 0, 3};
    std::string versions(VersionsSize(&t, false), '\0');
    WriteVersions(&t, false, (uint8_t*)&versions[0]);
    body += versions;
    t.bodyLength = (uint32_t)body.size();
    t.bodyCrc = Crc32Of(body);
    std::string trailer(TrailerSize(1), '\0');
    WriteTrailer(&t, (uint8_t*)&trailer[0]);
    return body + trailer;
}

class PartialFix : public E2e {
protected:
    void Launch() {
        ASSERT_TRUE(WritePatcherWithBody(PatchBodyForAnyVersion(), At("patch.exe")));
        StartOnly("patch.exe");
        main = WaitMainDialog(&patcher);
        ASSERT_TRUE(main) << "the main dialog did not appear";
        SetControlText(main, IdTarget, "t.bin");
    }
};

TEST_F(PartialFix, AFixThatWouldStandAtFewerPlacesIsUndoneFromTheBackup) {
    std::string unknown = BuildWith(77, 1, Old);
    dir.Write("t.bin", unknown);
    Launch();
    ASSERT_EQ(CheckState(main, IdBackup), BST_CHECKED);
    MessageBoxView box = PressStart();
    EXPECT_EQ(box.caption, texts::ErrorCaption()) << Describe(box);
    EXPECT_EQ(box.text, "t.bin" + Gbk(u8" - 补丁后的文件校验失败，补丁没有完成！") +
                            Gbk(u8"\r\n原文件已从备份恢复。"))
        << Describe(box);
    EXPECT_EQ(box.icon, IconError) << Describe(box);
    EXPECT_EQ(ReadFileA8(At("t.bin")), unknown);
    Answer(box, IDOK);
    ExpectIdle();
    EXPECT_FALSE(HasExited(&patcher));
    EXPECT_EQ(ReadFileA8(At("t.bin")), unknown);
}

TEST_F(PartialFix, AFixThatStandsAtEveryPlaceIsDone) {
    dir.Write("t.bin", BuildWith(77, 3, Old));
    Launch();
    // The known builds' sizes, though no one size is checked, and no date.
    EXPECT_EQ(ControlText(main, IdStepInfo), Gbk(u8"文件名字：t.bin\r\n文件大小：52, 342 字节"));
    MessageBoxView box = PressStart();
    EXPECT_EQ(box.caption, texts::ResultCaption()) << Describe(box);
    EXPECT_EQ(box.text, texts::Result("t.bin", 12, false)) << Describe(box);
    Answer(box, IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_EQ(ReadFileA8(At("t.bin")), BuildWith(77, 3, New));
}

} // namespace
