// The Start button from end to end: checks, backup, operations, the boxes
// that report them, and the walk through the steps.
#include "harness.h"

namespace {

struct RoadCase {
    const char* name;
    bool checkSize, checkCrc, backup;
};

class Road : public E2e, public ::testing::WithParamInterface<RoadCase> {};

// Each case runs one step that writes "xyz" at offset 4 of the 16-byte original, which must give
// 0123xyz789ABCDEF and a result of 3 bytes. The size and CRC flags must not change the outcome,
// and backup decides only whether t.bin.bak appears.
TEST_P(Road, OneStartPatchesReportsAndCloses) {
    const RoadCase& c = GetParam();
    dir.Write("t.bin", Original);
    StepSpec step = WriteStep("t.bin", Original, 4, "xyz");
    step.checkSize = c.checkSize;
    step.checkCrc = c.checkCrc;
    Launch(OneStep(step));
    // The backup box opens checked, so only the cases without backup need to touch it.
    EXPECT_EQ(CheckState(main, IdBackup), BST_CHECKED);
    if (!c.backup) SetCheck(main, IdBackup, false);

    // PressStart returns the box the run shows. The file and status checks below therefore happen
    // while that box is still open, before the dialog ends.
    MessageBoxView box = PressStart();
    EXPECT_EQ(box.caption, texts::ResultCaption()) << Describe(box);
    EXPECT_EQ(box.text, texts::Result("t.bin", 3, false)) << Describe(box);
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK}) << Describe(box);
    EXPECT_EQ(box.icon, IconInformation) << Describe(box);
    EXPECT_EQ(box.owner, main);
    // While the result is shown the step texts are back and the bar is at 0.
    EXPECT_EQ(ControlText(main, IdStatus), texts::Ready(1, 1));
    EXPECT_EQ(ProgressPosition(main, IdProgress), 0);
    EXPECT_EQ(ReadFileA8(At("t.bin")), "0123xyz789ABCDEF");
    EXPECT_EQ(ExistsA8(At("t.bin.bak")), c.backup);
    if (c.backup) {
        EXPECT_EQ(ReadFileA8(At("t.bin.bak")), Original);
    }

    // Answering the only box of a one-step patch ends the process with code 0.
    Answer(box, IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
}

// Six combinations of size check, CRC check and backup. The lambda turns each case's name into the
// test name's suffix.
INSTANTIATE_TEST_SUITE_P(Checks, Road,
                         ::testing::Values(RoadCase{"SizeAndCrcWithBackup", true, true, true},
                                           RoadCase{"SizeAndCrcWithoutBackup", true, true, false},
                                           RoadCase{"NoChecksWithBackup", false, false, true},
                                           RoadCase{"NoChecksWithoutBackup", false, false, false},
                                           RoadCase{"SizeOnly", true, false, true},
                                           RoadCase{"CrcOnly", false, true, false}),
                         [](const ::testing::TestParamInfo<RoadCase>& info) {
                             // The name must stay a valid test-name identifier: no blanks or
                             // punctuation.
                             return info.param.name;
                         });

// --- Failed checks -----------------------------------------------------------

enum Failure { NoFile, PlaceholderLeft, Missing, WrongSize, WrongCrc, ReadOnly };

// One way to make a step's check fail. The name becomes the test name's suffix.
struct FailCase {
    const char* name;
    Failure failure;
};

// Sets up the target of a step so that its check fails as asked; returns
// the text the field holds when Start is pressed.
std::string Prepare(const TempDir& dir, Failure failure, StepSpec* step) {
    // The file is rewritten on every call, so each relaunch in a loop starts from the original
    // bytes.
    dir.Write("t.bin", Original);
    *step = WriteStep("t.bin", Original, 0, "ZZ");
    // PlaceholderLeft quotes the step's name, which makes the field show the placeholder text.
    // WrongSize and WrongCrc make the expected values disagree with the file by one. ReadOnly
    // leaves the check values correct and makes opening for writing fail.
    switch (failure) {
    // An empty field is not yet in place here: the dialog still fills in t.bin at launch.
    // ExpectStartRefused and the loop in the three-step test clear the field.
    case NoFile: return "";
    case PlaceholderLeft: step->targetName = "\"the game file\""; return texts::Placeholder();
    case Missing: step->targetName = "missing.bin"; return "missing.bin";
    case WrongSize: step->expectedSize += 1; return "t.bin";
    case WrongCrc: step->expectedCrc ^= 1; return "t.bin";
    case ReadOnly: MakeReadOnly(dir.Join("t.bin")); return "t.bin";
    }
    return "";
}

// Maps each failure to the error text. An empty field and a placeholder both count as no file
// chosen. A missing file and a read-only file both fail at the open.
std::string ErrorText(Failure failure, const std::string& path) {
    switch (failure) {
    case NoFile:
    case PlaceholderLeft: return texts::NoFileChosen();
    case Missing:
    case ReadOnly: return texts::OpenFailed(path);
    case WrongSize: return texts::SizeMismatch(path);
    case WrongCrc: return texts::CrcMismatch(path);
    }
    return "";
}

class FailedCheck : public E2e, public ::testing::WithParamInterface<FailCase> {
protected:
    // The error box for the failure, then the target left as it was.
    void ExpectError(const std::string& field) {
        // The error box is owned by the main dialog, not a top-level box of its own.
        MessageBoxView box = ExpectBox(texts::ErrorCaption(), ErrorText(GetParam().failure, field),
                                       {IDOK}, IconError);
        EXPECT_EQ(box.owner, main);
        Answer(box, IDOK);
    }
    // missing.bin is checked too: a refused run must not create the file it could not find.
    void ExpectUntouched() {
        EXPECT_EQ(ReadFileA8(At("t.bin")), Original);
        EXPECT_FALSE(ExistsA8(At("t.bin.bak")));
        EXPECT_FALSE(ExistsA8(At("missing.bin")));
    }
    // Presses Start at step of steps with field in the target box: the error
    // box, and then the dialog waits at the same step with nothing changed.
    void ExpectStartRefused(const std::string& field, int step, int steps) {
        // For the empty-field case, clears the t.bin the step put in the field, so the field
        // matches what Prepare returned.
        if (GetParam().failure == NoFile) SetControlText(main, IdTarget, "");
        EXPECT_EQ(ControlText(main, IdTarget), field);
        ClickButton(main, IdStart);
        ExpectError(field);
        ExpectIdle();
        ExpectUntouched();
        ExpectAtStep(step, steps);
    }
};

// With a single step there is no next step to skip to. The run shows only the error and keeps the
// process alive at step 1.
TEST_P(FailedCheck, OneStepShowsTheErrorOnlyAndStays) {
    StepSpec step;
    std::string field = Prepare(dir, GetParam().failure, &step);
    Launch(OneStep(step));
    ExpectStartRefused(field, 1, 1);
    EXPECT_EQ(ControlText(main, IdTarget), field);
    EXPECT_FALSE(HasExited(&patcher));
}

// A separate suite with the same six cases, for patches of three steps.
class FailedCheckOfThree : public FailedCheck {};

// Each answer gets its own launch. After the error, a question with No as default asks whether to
// skip. Yes moves to step 2 and shows its name; No stays at step 1 with the field as it was.
TEST_P(FailedCheckOfThree, AnsweringYesSkipsToTheNextStep) {
    for (bool skip : {true, false}) {
        SCOPED_TRACE(skip ? "answer Yes" : "answer No");
        StepSpec first;
        std::string field = Prepare(dir, GetParam().failure, &first);
        PatchSpec spec;
        spec.steps = {first, Passing("second.bin"), Passing("third.bin")};
        Launch(spec);
        if (GetParam().failure == NoFile) SetControlText(main, IdTarget, "");
        ClickButton(main, IdStart);
        ExpectError(field);
        MessageBoxView question =
            ExpectBox(texts::SkipCaption(), texts::SkipQuestion(), {IDYES, IDNO}, IconWarning);
        EXPECT_EQ(question.defaultButton, IDNO) << Describe(question);
        EXPECT_EQ(question.owner, main);
        Answer(question, skip ? IDYES : IDNO);
        ExpectIdle();
        ExpectUntouched();
        ExpectAtStep(skip ? 2 : 1, 3);
        EXPECT_EQ(ControlText(main, IdTarget), skip ? "second.bin" : field);
        // Ends this launch's process so the next pass can launch again.
        StopPatcher(&patcher);
        // Clears the read-only mark set by Prepare, so the next pass's Prepare can overwrite
        // t.bin.
        SetFileAttributesA(At("t.bin").c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// The first two steps patch ok.bin with no operations and pass. At the third step the failure
// gives the error box alone, with no skip question, and the dialog waits at 3 of 3.
TEST_P(FailedCheckOfThree, OnTheLastStepNoQuestionIsAsked) {
    dir.Write("ok.bin", "ok");
    StepSpec last;
    std::string field = Prepare(dir, GetParam().failure, &last);
    PatchSpec spec;
    spec.steps = {Passing("ok.bin"), Passing("ok.bin"), last};
    Launch(spec);
    for (int step = 1; step <= 2; step++) {
        ExpectAtStep(step, 3);
        Answer(PressStart(), IDOK);
        ExpectIdle();
    }
    ExpectAtStep(3, 3);
    ExpectStartRefused(field, 3, 3);
}

// The same six cases feed both suites.
const FailCase FailCases[] = {
    {"EmptyField", NoFile},     {"Placeholder", PlaceholderLeft}, {"MissingFile", Missing},
    {"ReadOnlyFile", ReadOnly}, {"WrongSize", WrongSize},         {"WrongCrc", WrongCrc},
};

std::string FailName(const ::testing::TestParamInfo<FailCase>& info) { return info.param.name; }

// Both suites use the prefix Checks. Their suite names keep the generated tests apart.
INSTANTIATE_TEST_SUITE_P(Checks, FailedCheck, ::testing::ValuesIn(FailCases), FailName);
INSTANTIATE_TEST_SUITE_P(Checks, FailedCheckOfThree, ::testing::ValuesIn(FailCases), FailName);

// --- Outcomes of one step ------------------------------------------------------

TEST_F(E2e, AnExistingBackupIsLeftAloneAndTheRunGoesOn) {
    dir.Write("t.bin", Original);
    // An older backup is already there before the run.
    dir.Write("t.bin.bak", "old backup");
    Launch(OneStep(WriteStep("t.bin", Original, 0, "ab")));
    ClickButton(main, IdStart);
    Answer(ExpectBox(texts::ResultCaption(), texts::Result("t.bin", 2, false), {IDOK},
                     IconInformation),
           IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_EQ(ReadFileA8(At("t.bin")), "ab23456789ABCDEF");
    // The existing backup is not overwritten with the current original, and its presence does not
    // stop the run.
    EXPECT_EQ(ReadFileA8(At("t.bin.bak")), "old backup");
}

// written is the byte count the result box reports. truncated tells whether it mentions a
// truncation, and after is the file's expected contents.
struct OutcomeCase {
    const char* name;
    std::vector<OpSpec> ops;
    int written;
    bool truncated;
    std::string after;
};

class Outcome : public E2e, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcome, ResultBoxTellsWhatWasDone) {
    const OutcomeCase& c = GetParam();
    dir.Write("t.bin", Original);
    StepSpec step = Passing("t.bin");
    step.ops = c.ops;
    Launch(OneStep(step));
    ClickButton(main, IdStart);
    Answer(ExpectBox(texts::ResultCaption(), texts::Result("t.bin", c.written, c.truncated), {IDOK},
                     IconInformation),
           IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_EQ(ReadFileA8(At("t.bin")), c.after);
}

// Operations take kind, offset, new bytes and old bytes. ReplaceAllAndTruncate turns the one "AB"
// at offset 10 into "..", so 2 bytes are written, then cuts the file to 12 bytes. MaskReplace
// finds "456" at offset 4 through the mask "4?6" and writes only the x, so 1 byte. TruncateOnly
// and NothingFound write 0 bytes.
INSTANTIATE_TEST_SUITE_P(
    Ops, Outcome,
    ::testing::Values(
        OutcomeCase{"NothingFound", {{OpReplaceFirst, 0, "QQ", "zz"}}, 0, false, Original},
        OutcomeCase{"NoOperations", {}, 0, false, Original},
        OutcomeCase{"TruncateOnly", {{OpTruncate, 5, "", ""}}, 0, true, "01234"},
        OutcomeCase{"ReplaceAllAndTruncate",
                    {{OpReplaceAll, 0, "..", "AB"}, {OpTruncate, 12, "", ""}},
                    2,
                    true,
                    "0123456789.."},
        OutcomeCase{
            "MaskReplace", {{OpMaskReplaceFirst, 0, "?x?", "4?6"}}, 1, false, "01234x6789ABCDEF"}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

// --- Through the steps -------------------------------------------------------

TEST_F(E2e, ThreeStepsWalkTheStartCaptionAndCloseAfterTheLast) {
    // Each step writes "#" at offset 0 of its own file. The contents differ so the backups can be
    // told apart.
    const std::string contents[3] = {"first file", "second file", "third file!"};
    PatchSpec spec;
    for (int i = 0; i < 3; i++) {
        std::string name = "f" + std::to_string(i) + ".bin";
        dir.Write(name, contents[i]);
        spec.steps.push_back(WriteStep(name, contents[i], 0, "#"));
    }
    // With several steps the quoted argument is ignored, and the field shows the first step's
    // name.
    Launch(spec, "\"ignored.bin\"");
    EXPECT_EQ(ControlText(main, IdTarget), "f0.bin");
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        ExpectAtStep(i + 1, 3);
        std::string name = "f" + std::to_string(i) + ".bin";
        EXPECT_EQ(ControlText(main, IdTarget), name);
        ClickButton(main, IdStart);
        Answer(ExpectBox(texts::ResultCaption(), texts::Result(name, 1, false), {IDOK},
                         IconInformation),
               IDOK);
        // After the last step's box there is no idle dialog to wait for: the process ends.
        if (i < 2) ExpectIdle();
    }
    EXPECT_EQ(ExpectExit(), 0u);
    for (int i = 0; i < 3; i++) {
        std::string name = "f" + std::to_string(i) + ".bin";
        EXPECT_EQ(ReadFileA8(At(name)), "#" + contents[i].substr(1));
        // Each step made its own backup of its own file's original contents.
        EXPECT_EQ(ReadFileA8(At(name + ".bak")), contents[i]);
    }
}

// The typed path replaces only the first step's target. The first step writes nothing, so the
// result reports 0 bytes.
TEST_F(E2e, AChoiceHoldsForItsStepOnly) {
    dir.Write("a.bin", "a");
    dir.Write("other.bin", "o");
    PatchSpec spec;
    StepSpec second = Passing("\"the second file\"");
    spec.steps = {Passing("a.bin"), second};
    Launch(spec);
    SetControlText(main, IdTarget, "other.bin");
    ClickButton(main, IdStart);
    Answer(ExpectBox(texts::ResultCaption(), texts::Result("other.bin", 0, false), {IDOK},
                     IconInformation),
           IDOK);
    ExpectIdle();
    ExpectAtStep(2, 2);
    // The second step's quoted name gives the placeholder in the field. The step information shows
    // the name without quotes and "-" for size and date.
    EXPECT_EQ(ControlText(main, IdTarget), texts::Placeholder());
    EXPECT_EQ(ControlText(main, IdStepInfo), texts::StepInfo("the second file", "-", "-"));
}

} // namespace
