// Start-up and the main dialog's life: a file without a block or with a
// damaged one, the command-line target, what the dialog shows when it
// opens, and the keys and commands that start a run or end the dialog.
#include "harness.h"

namespace {

// Watches the process until it ends: true when it ended within the limit
// without ever showing a top-level window.
bool EndsWithoutWindow(Patcher* patcher, int limitMs, DWORD* exitCode) {
    for (int waited = 0; waited <= limitMs; waited += 10) {
        if (!ProcessWindows(patcher).empty()) return false;
        if (WaitExit(patcher, 10, exitCode)) return true;
    }
    return false;
}

// --- Without a usable block --------------------------------------------------

TEST_F(E2e, AFileWithoutABlockEndsAtOnceWithoutAWindow) {
    ASSERT_TRUE(WriteBarePatcher(At("bare.exe")));
    StartOnly("bare.exe", "t.bin");
    DWORD code = 12345;
    EXPECT_TRUE(EndsWithoutWindow(&patcher, DefaultWaitMs, &code))
        << "a window showed, or the process did not end";
    EXPECT_EQ(code, 0u);
}

// The length byte of every header text, so that a test can find the step
// count right after them.
size_t HeaderLength(const PatchSpec& spec) {
    size_t length = 2; // reservedByte, scrambled
    for (const std::string* text :
         {&spec.windowTitle, &spec.headline, &spec.notes, &spec.aboutText, &spec.link1Caption,
          &spec.link1Target, &spec.link2Caption, &spec.link2Target})
        length += 1 + text->size();
    return length;
}

enum Damage { CutInTheHeader, NoSteps, SeventeenSteps, LastOpCutShort, OpCountTooLarge };

struct DamageCase {
    const char* name;
    Damage damage;
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// A body that the reader refuses, made from a good one-step body that would
// patch t.bin.
std::string DamagedBody(Damage damage) {
    PatchSpec spec = OneStep(WriteStep("t.bin", Original, 0, "XYZ"));
    std::string body = PatchBody(spec);
    size_t stepCount = HeaderLength(spec);
    switch (damage) {
    case CutInTheHeader: return body.substr(0, 3); // the title's length byte, nothing after it
    case NoSteps: body[stepCount] = 0; return body;
    case SeventeenSteps: body[stepCount] = 17; return body;
    case LastOpCutShort: return body.substr(0, body.size() - 1);
    case OpCountTooLarge: {
        // The op count is the four bytes before the one op record
        // (kind, offset, counted data "XYZ").
        size_t opCount = body.size() - (1 + 4 + 1 + 3) - 4;
        body[opCount] = 2;
        return body;
    }
    }
    return body;
}

class DamagedBlock : public E2e, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedBlock, IsReportedAndNothingIsPatched) {
    dir.Write("t.bin", Original);
    ASSERT_TRUE(WritePatcherWithBody(DamagedBody(GetParam().damage), At("damaged.exe")));
    StartOnly("damaged.exe", "t.bin");
    // The box is the only window: there is no main dialog to own it.
    MessageBoxView box = ExpectBox(texts::ErrorCaption(), texts::DamagedBlock(), {IDOK}, IconError);
    EXPECT_EQ(box.owner, (HWND) nullptr) << Describe(box);
    EXPECT_EQ(ProcessDialogs(&patcher).size(), 1u);
    Answer(box, IDOK);
    EXPECT_EQ(ExpectExit(), 1u);
    EXPECT_EQ(ReadFileA8(At("t.bin")), Original);
    EXPECT_FALSE(ExistsA8(At("t.bin.bak")));
}

INSTANTIATE_TEST_SUITE_P(Blocks, DamagedBlock,
                         ::testing::Values(DamageCase{"CutInTheHeader", CutInTheHeader},
                                           DamageCase{"NoSteps", NoSteps},
                                           DamageCase{"SeventeenSteps", SeventeenSteps},
                                           DamageCase{"LastOpCutShort", LastOpCutShort},
                                           DamageCase{"OpCountTooLarge", OpCountTooLarge}),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             return info.param.name;
                         });

TEST_F(E2e, OfTwoBlocksTheLastOneCounts) {
    PatchSpec first = OneStep(Passing("first.bin")), second = OneStep(Passing("second.bin"));
    first.windowTitle = "first block";
    second.windowTitle = "second block";
    ASSERT_TRUE(
        WritePatcherWithBody(PatchBody(first) + MarkerBytes() + PatchBody(second), At("two.exe")));
    StartOnly("two.exe");
    main = WaitMainDialog(&patcher);
    ASSERT_TRUE(main);
    EXPECT_EQ(WindowText(main), "second block");
    EXPECT_EQ(ControlText(main, IdTarget), "second.bin");
    ClickButton(main, IdCancel);
    EXPECT_EQ(ExpectExit(), 0u);
}

// --- The command-line target ---------------------------------------------------

class WithChineseTarget : public E2e {
protected:
    // A file in a folder whose names hold blanks and Chinese characters,
    // as a GBK path.
    std::string ChineseTarget() {
        std::string folder = At(Gbk(u8"我的 游戏"));
        MakeDirA8(folder);
        return folder + "\\" + Gbk(u8"主 程序.bin");
    }
};

struct ArgumentCase {
    const char* name;
    const char* targetName; // UTF-8; the step's own name, which the argument overrides
    const char* shownName;  // what the step information shows for it
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class CommandLineTarget : public WithChineseTarget,
                          public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(CommandLineTarget, OneStepShowsItAndStartPatchesIt) {
    const ArgumentCase& c = GetParam();
    std::string path = ChineseTarget();
    ASSERT_TRUE(WriteFileA8(path, Original));
    dir.Write("t.bin", Original);
    Launch(OneStep(WriteStep(Gbk(c.targetName), Original, 4, "xyz")), "\"" + path + "\"");
    EXPECT_EQ(ControlText(main, IdTarget), path);
    EXPECT_EQ(ControlText(main, IdStepInfo), texts::StepInfo(Gbk(c.shownName), "1 KB", "-"));
    ExpectAtStep(1, 1);

    ClickButton(main, IdStart);
    Answer(
        ExpectBox(texts::ResultCaption(), texts::Result(path, 3, false), {IDOK}, IconInformation),
        IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_EQ(ReadFileA8(path), "0123xyz789ABCDEF");
    EXPECT_EQ(ReadFileA8(path + ".bak"), Original);
    EXPECT_EQ(ReadFileA8(At("t.bin")), Original);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CommandLineTarget,
    ::testing::Values(ArgumentCase{"PlainStepName", "t.bin", "t.bin"},
                      ArgumentCase{"QuotedStepName", "\"游戏主程序\"", "游戏主程序"}),
    [](const ::testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

struct SplitCase {
    const char* name;
    const char* arguments;
    const char* field;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class FirstArgument : public E2e, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(FirstArgument, IsSplitAsTheRunTimeSplitsIt) {
    Launch(OneStep(Passing("step.bin")), GetParam().arguments);
    EXPECT_EQ(ControlText(main, IdTarget), GetParam().field);
    ClickButton(main, IdCancel);
    EXPECT_EQ(ExpectExit(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, FirstArgument,
    ::testing::Values(SplitCase{"None", "", "step.bin"},
                      SplitCase{"SecondIgnored", "a.bin b.bin", "a.bin"},
                      SplitCase{"QuotedWithBlank", "\"x y.bin\" z", "x y.bin"},
                      SplitCase{"QuotesJoinAStretch", "\"a b\"c.bin", "a bc.bin"},
                      SplitCase{"TabSeparates", "a.bin\tb.bin", "a.bin"},
                      SplitCase{"EmptyQuotes", "\"\" b.bin", "step.bin"}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

struct IgnoredCase {
    const char* name;
    int steps;
    bool quotedFirst;
};

void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }

class ArgumentIgnored : public WithChineseTarget,
                        public ::testing::WithParamInterface<IgnoredCase> {};

TEST_P(ArgumentIgnored, SeveralStepsShowTheFirstStepsName) {
    const IgnoredCase& c = GetParam();
    std::string path = ChineseTarget();
    ASSERT_TRUE(WriteFileA8(path, Original));
    PatchSpec spec;
    for (int i = 0; i < c.steps; i++)
        spec.steps.push_back(Passing("s" + std::to_string(i) + ".bin"));
    if (c.quotedFirst) spec.steps[0].targetName = "\"the first file\"";
    Launch(spec, "\"" + path + "\"");
    EXPECT_EQ(ControlText(main, IdTarget), c.quotedFirst ? texts::Placeholder() : "s0.bin");
    ExpectAtStep(1, c.steps);
    ClickButton(main, IdCancel);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_EQ(ReadFileA8(path), Original);
    EXPECT_FALSE(ExistsA8(path + ".bak"));
}

INSTANTIATE_TEST_SUITE_P(Steps, ArgumentIgnored,
                         ::testing::Values(IgnoredCase{"TwoSteps", 2, false},
                                           IgnoredCase{"TwoStepsQuoted", 2, true},
                                           IgnoredCase{"ThreeSteps", 3, false},
                                           IgnoredCase{"SixteenStepsQuoted", 16, true}),
                         [](const ::testing::TestParamInfo<IgnoredCase>& info) {
                             return info.param.name;
                         });

// --- The dialog as it opens ------------------------------------------------------

class OpeningWindow : public E2e, public ::testing::WithParamInterface<int> {};

TEST_P(OpeningWindow, ShowsThePatchAndTheFirstStep) {
    int steps = GetParam();
    PatchSpec spec;
    spec.windowTitle = Gbk(u8"游戏补丁 v1.0");
    spec.headline = Gbk(u8"修正存档错误");
    spec.notes = Gbk(u8"请先关闭游戏。\r\n第二行");
    for (int i = 0; i < steps; i++) {
        StepSpec step = Passing(Gbk(u8"游戏.exe"));
        step.checkSize = true;
        step.sizeText = Gbk(u8"1.2 兆字节");
        step.showDate = true;
        step.dateText = "2003-04-05";
        spec.steps.push_back(step);
    }
    Launch(spec);
    EXPECT_EQ(WindowText(main), spec.windowTitle);
    EXPECT_EQ(ControlText(main, IdCaption), spec.headline);
    EXPECT_EQ(ControlText(main, IdNotes), spec.notes);
    EXPECT_EQ(ControlText(main, IdStepInfo),
              texts::StepInfo(Gbk(u8"游戏.exe"), Gbk(u8"1.2 兆字节"), "2003-04-05"));
    EXPECT_EQ(ControlText(main, IdStatus), texts::Ready(1, steps));
    EXPECT_EQ(ControlText(main, IdStart), steps == 1 ? texts::StartCaption() : texts::NextStep());
    EXPECT_EQ(ControlText(main, IdTarget), Gbk(u8"游戏.exe"));
    EXPECT_EQ(CheckState(main, IdBackup), BST_CHECKED);
    EXPECT_EQ(ProgressLimit(main, IdProgress, false), 0);
    EXPECT_EQ(ProgressLimit(main, IdProgress, true), 100);
    EXPECT_EQ(ProgressPosition(main, IdProgress), 0);
    // The template's own texts.
    EXPECT_EQ(ControlText(main, IdCancel), texts::CancelCaption());
    EXPECT_EQ(ControlText(main, IdAbout), texts::AboutCaption());
    EXPECT_EQ(ControlText(main, IdBrowse), "...");
    EXPECT_EQ(ControlText(main, IdBackup), texts::BackupLabel());
    EXPECT_EQ(ControlText(main, 0xFFFF), texts::TargetLabel());
    // The step icon shows a picture, and the first tab stop, Start, has the
    // focus. (The window icon cannot be seen from here: under Wine WM_GETICON
    // answers 0 across processes even right after a WM_SETICON, and the
    // test display, having no window manager, draws no title bar.)
    EXPECT_NE(SendDlgItemMessageA(main, IdStepIcon, STM_GETICON, 0, 0), 0);
    EXPECT_EQ(FocusedControl(main), GetDlgItem(main, IdStart));
    for (int id : {IdStart, IdCancel, IdAbout, IdBrowse, IdBackup, IdTarget}) {
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(main, id))) << "control " << id;
        EXPECT_TRUE(IsControlVisible(main, id)) << "control " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, OpeningWindow, ::testing::Values(1, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "Steps";
                         });

// --- Keys and closing --------------------------------------------------------------

class EnterKey : public E2e, public ::testing::WithParamInterface<bool> {};

TEST_P(EnterKey, StartsTheRun) {
    bool inField = GetParam();
    dir.Write("t.bin", Original);
    dir.Write("typed.bin", Original);
    Launch(OneStep(WriteStep("t.bin", Original, 0, "E")));
    if (inField) {
        SetControlText(main, IdTarget, "typed.bin");
        ClickInto(main, IdTarget);
        HWND field = GetDlgItem(main, IdTarget);
        for (int waited = 0; waited < DefaultWaitMs && FocusedControl(main) != field; waited += 20)
            Sleep(20);
        ASSERT_EQ(FocusedControl(main), field) << "the target field did not take the focus";
    }
    ASSERT_TRUE(PressKey(main, VK_RETURN));
    std::string name = inField ? "typed.bin" : "t.bin";
    Answer(
        ExpectBox(texts::ResultCaption(), texts::Result(name, 1, false), {IDOK}, IconInformation),
        IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_EQ(ReadFileA8(At(name)), "E123456789ABCDEF");
}

INSTANTIATE_TEST_SUITE_P(Focus, EnterKey, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "InTheTargetField"
                                                           : "OnTheStartButton");
                         });

enum Ending { EscInField, EscOnStart, CancelButton, CloseMessage, TitleBarClose, AltF4 };

struct EndingCase {
    const char* name;
    Ending ending;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class EndsTheDialog : public E2e, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndsTheDialog, WithExitCodeZeroAndNothingWritten) {
    dir.Write("t.bin", Original);
    PatchSpec spec;
    spec.steps = {WriteStep("t.bin", Original, 0, "E"), WriteStep("t.bin", Original, 1, "F")};
    Launch(spec);
    switch (GetParam().ending) {
    case EscInField:
        ClickInto(main, IdTarget);
        for (int waited = 0;
             waited < DefaultWaitMs && FocusedControl(main) != GetDlgItem(main, IdTarget);
             waited += 20)
            Sleep(20);
        ASSERT_TRUE(PressKey(main, VK_ESCAPE));
        break;
    case EscOnStart: ASSERT_TRUE(PressKey(main, VK_ESCAPE)); break;
    case CancelButton: ClickButton(main, IdCancel); break;
    case CloseMessage: PostMessageA(main, WM_CLOSE, 0, 0); break;
    case TitleBarClose: CloseFromTitleBar(main); break;
    case AltF4: ASSERT_TRUE(PressAltKey(main, VK_F4)); break;
    }
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_EQ(ReadFileA8(At("t.bin")), Original);
    EXPECT_FALSE(ExistsA8(At("t.bin.bak")));
}

INSTANTIATE_TEST_SUITE_P(Ways, EndsTheDialog,
                         ::testing::Values(EndingCase{"EscInTheTargetField", EscInField},
                                           EndingCase{"EscOnTheStartButton", EscOnStart},
                                           EndingCase{"CancelButton", CancelButton},
                                           EndingCase{"CloseMessage", CloseMessage},
                                           EndingCase{"TitleBarClose", TitleBarClose},
                                           EndingCase{"AltF4", AltF4}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) {
                             return info.param.name;
                         });

// A Start sent to the dialog while a run works (another program may send
// one; a click only waits in the queue) starts nothing: the dialog takes it
// when the bar is drawn or a box shows, the run goes on alone, and its
// result box is the only box. A large target keeps the run's backup copy
// going long enough to send it.
TEST_F(E2e, AStartSentWhileARunWorksStartsNothing) {
    ASSERT_TRUE(MakeLargeFileA8(At("big.bin"), 256 << 20));
    StepSpec step = Passing("big.bin");
    step.ops.push_back({OpWrite, 0, "X", ""});
    Launch(OneStep(step));

    ClickButton(main, IdStart);
    DWORD deadline = GetTickCount() + DefaultWaitMs;
    while (!ExistsA8(At("big.bin.bak.partial")) && !HasExited(&patcher) &&
           GetTickCount() < deadline) {}
    ASSERT_TRUE(ExistsA8(At("big.bin.bak.partial"))) << "the run's backup did not start";
    ASSERT_TRUE(SendNotifyMessageA(main, WM_COMMAND, IDOK, 0));

    Answer(ExpectBox(texts::ResultCaption(), texts::Result("big.bin", 1, false), {IDOK},
                     IconInformation),
           IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_EQ(FirstByteA8(At("big.bin")), 'X');
}

} // namespace
