// The patch run without its windows: the checks in their order, the texts
// they report, the backup rule and the dry run.
#include "engine/run.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "engine/gbk_texts.h"
#include "engine/text_append.h"
#include "ui/dialog_texts.h"
#include "engine/ops.h"
#include "platform/file.h"
#include "test_files.h"

namespace {

// What the shell saw, in order, as one line per call.
struct Recorder {
    // One string per shell call, in call order: "error:" plus the text, "status:" plus a phase
    // text, "pos:" plus a position, "stepinfo", and after an error "writable" or "held" when
    // heldPath is set.
    std::vector<std::string> events;
    // BackupWanted returns this value. It defaults to true, so a run makes a backup unless a test
    // clears it first.
    bool wantBackup = true;
    // When this is non-empty, ShowError tries to open the path for read and write while the error
    // is being shown, and logs whether that open succeeded.
    std::string heldPath;
};

void ShowError(void* context, RunError, const char* text) {
    Recorder* r = (Recorder*)context;
    r->events.push_back(std::string("error:") + text);
    // The size check holds the target open while its error is shown; on
    // Windows nobody can open it for writing meanwhile.
    if (!r->heldPath.empty()) {
        PlatformFile f;
        // The probe closes the handle at once, so the probe itself leaves the file unheld for the
        // rest of the run.
        bool opened = FileOpenExisting(r->heldPath.c_str(), FileReadWrite, &f);
        if (opened) FileClose(f);
        r->events.push_back(opened ? "writable" : "held");
    }
}
// The patcher's status texts for each phase, so that the log reads as the
// dialog shows it.
void Phase(void* context, RunPhase phase) {
    Recorder* r = (Recorder*)context;
    if (phase == PhaseCheckingCrc) r->events.push_back(std::string("status:") + TextCheckingCrc);
    if (phase == PhasePatching) r->events.push_back(std::string("status:") + TextPatching);
    // Idle logs "stepinfo". Any phase that is not tested here logs nothing, so it cannot appear in
    // expected event lists.
    if (phase == PhaseIdle) r->events.push_back("stepinfo");
}
bool BackupWanted(void* context) { return ((Recorder*)context)->wantBackup; }
void Progress(void* context, int32_t position) {
    ((Recorder*)context)->events.push_back("pos:" + std::to_string(position));
}

struct RunFixture : ::testing::Test {
    TempDir dir;
    PatchStep step;
    PatchOp op;
    Recorder recorder;
    // This alias binds to recorder, which is declared above it and so is constructed first.
    std::vector<std::string>& events = recorder.events;
    // Zero-initialised, so callbacks that SetUp does not set, such as files and opStarted, stay
    // null for these tests.
    RunShell shell = {};
    void SetUp() override {
        // Zeroing means a step has no checks and no operations (opCount 0) unless a test sets
        // them.
        memset(&step, 0, sizeof step);
        memset(&op, 0, sizeof op);
        shell.context = &recorder;
        shell.progress = Progress;
        shell.phase = Phase;
        shell.reportError = ShowError;
        shell.backupWanted = BackupWanted;
    }
    // With no terms, the run has no known result to compare against and no dry-run flag.
    StepOutcome Run(const std::string& path, const StepTerms* terms = nullptr) {
        StepOutcome outcome;
        RunStepCore(&step, path.c_str(), terms, &shell, &outcome);
        return outcome;
    }
};

TEST_F(RunFixture, NoFileChosen) {
    // An empty path and the placeholder text both count as no file chosen; either way the run
    // shows exactly one error.
    for (const char* path : {"", TextPlaceholder}) {
        events.clear();
        EXPECT_EQ(Run(path).error, RunNoFile);
        EXPECT_EQ(events, std::vector<std::string>{std::string("error:") + TextNoFileChosen});
    }
}

TEST_F(RunFixture, OpenFailures) {
    std::string ro = dir.Write("ro.bin", "x");
    MakeReadOnly(ro);
    // The quotes stay part of the name, so the open fails and the error text shows the path with
    // its quotes.
    std::string quoted = "\"" + dir.Write("q.bin", "x") + "\""; // quotes are kept, and fail
    // A missing file, a read-only file, a directory and a quoted name each fail at open and are
    // reported as the path plus the same suffix.
    for (const std::string& path : {dir.Join("missing.bin"), ro, dir.path, quoted}) {
        events.clear();
        EXPECT_EQ(Run(path).error, RunOpenFailed) << path;
        EXPECT_EQ(events, std::vector<std::string>{"error:" + path + TextOpenFailedSuffix});
    }
}

TEST_F(RunFixture, SizeMismatchIsReportedWhileTheFileIsHeld) {
    std::string path = dir.Write("t.bin", "12345");
    step.checkSize = 1;
    step.expectedSize = 4;
    recorder.heldPath = path;
    EXPECT_EQ(Run(path).error, RunSizeMismatch);
#ifdef _WIN32
    const char* held = "held";
#else
    // With no sharing modes, the probe's read-write open succeeds even while the run holds the
    // file.
    const char* held = "writable"; // POSIX has no sharing modes
#endif
    EXPECT_EQ(events, (std::vector<std::string>{"error:" + path + TextSizeMismatchSuffix, held}));
    // The size check fails before any backup is made.
    EXPECT_FALSE(FileExists(path + ".bak"));
}

TEST_F(RunFixture, CrcMismatchAfterTheChecksumSteps) {
    std::string path = dir.Write("t.bin", "123456789");
    step.checkSize = 1;
    step.expectedSize = 9;
    step.checkCrc = 1;
    // 0xCBF43926 is the standard CRC-32 of "123456789", as the passing test below relies on, so
    // this value is off by one and must fail.
    step.expectedCrc = 0xCBF43927u;
    EXPECT_EQ(Run(path).error, RunCrcMismatch);
    // The checksum phase logs its text and reaches position 100, then progress is reset to 0
    // before the mismatch is shown.
    EXPECT_EQ(events, (std::vector<std::string>{std::string("status:") + TextCheckingCrc, "pos:100",
                                                "stepinfo", "pos:0",
                                                "error:" + path + TextCrcMismatchSuffix}));
    EXPECT_FALSE(FileExists(path + ".bak"));
}

TEST_F(RunFixture, PassingChecksBackUpThenPatch) {
    std::string path = dir.Write("t.bin", "123456789");
    step.checkCrc = 1;
    step.expectedCrc = 0xCBF43926u;
    StepOutcome outcome = Run(path);
    EXPECT_EQ(outcome.error, RunOk);
    // With no operations, the target keeps its bytes, yet a backup is still made because
    // BackupWanted returns true.
    EXPECT_TRUE(outcome.backupMade);
    EXPECT_EQ(ReadFileBytes(path + ".bak"), "123456789");
    EXPECT_EQ(events, (std::vector<std::string>{
                          std::string("status:") + TextCheckingCrc, "pos:100", "stepinfo", "pos:0",
                          std::string("status:") + TextPatching, "stepinfo"}));
}

TEST_F(RunFixture, NoChecksNoChecksumText) {
    std::string path = dir.Write("t.bin", "abc");
    // Without backup, no .bak appears; with no checks set, the checksum status is never shown.
    recorder.wantBackup = false;
    StepOutcome outcome = Run(path);
    EXPECT_EQ(outcome.error, RunOk);
    EXPECT_FALSE(outcome.backupMade);
    EXPECT_FALSE(FileExists(path + ".bak"));
    EXPECT_EQ(events,
              (std::vector<std::string>{std::string("status:") + TextPatching, "stepinfo"}));
}

TEST_F(RunFixture, ExistingBackupIsLeftAlone) {
    std::string path = dir.Write("t.bin", "new");
    dir.Write("t.bin.bak", "old");
    StepOutcome outcome = Run(path);
    EXPECT_EQ(outcome.error, RunOk);
    EXPECT_FALSE(outcome.backupMade);
    EXPECT_TRUE(outcome.backupExisted);
    // The backup existed already, so BackupMissing reports nothing even though this run made none.
    EXPECT_FALSE(BackupMissing(&outcome)); // the user's own file: nothing to say
    EXPECT_EQ(ReadFileBytes(path + ".bak"), "old");
}

TEST_F(RunFixture, DryRunChecksOnly) {
    std::string path = dir.Write("t.bin", "abcdef");
    step.opCount = 1;
    step.ops = &op;
    op.kind = OpTruncate;
    op.offset = 2;
    StepTerms dry = {};
    // A dry run opens and checks the target but calls no shell callback, writes nothing, truncates
    // nothing and makes no backup.
    dry.checksOnly = true;
    StepOutcome outcome = Run(path, &dry);
    EXPECT_EQ(outcome.error, RunOk);
    EXPECT_EQ(outcome.written, 0);
    EXPECT_FALSE(outcome.truncated);
    EXPECT_FALSE(FileExists(path + ".bak"));
    EXPECT_EQ(ReadFileBytes(path), "abcdef");
    EXPECT_TRUE(events.empty());
}

TEST(RunTexts, ResultText) {
    struct Case {
        int64_t written;
        bool truncated;
        bool noBackup;
        // Writing zero bytes without truncation reads as not patched, while a truncation alone
        // reads as patched. noBackup adds one further line after a CRLF.
        std::string expected;
    } cases[] = {
        {4, false, false,
         std::string("C:\\t.exe") + TextResultFile + TextResultPatched + TextResultPatchedEnd +
             "\r\n[4" + TextResultBytesWritten},
        {0, false, false,
         std::string("C:\\t.exe") + TextResultFile + TextResultNotPatched + TextResultPatchedEnd +
             "\r\n[0" + TextResultBytesWritten},
        {0, true, false,
         std::string("C:\\t.exe") + TextResultFile + TextResultPatched + TextResultPatchedEnd +
             "\r\n[0" + TextResultBytesWritten + TextResultTruncated},
        {1234567, true, false,
         std::string("C:\\t.exe") + TextResultFile + TextResultPatched + TextResultPatchedEnd +
             "\r\n[1234567" + TextResultBytesWritten + TextResultTruncated},
        {4, true, true,
         std::string("C:\\t.exe") + TextResultFile + TextResultPatched + TextResultPatchedEnd +
             "\r\n[4" + TextResultBytesWritten + TextResultTruncated +
             "\r\n\xC3\xBB\xD3\xD0\xB4\xB4\xBD\xA8\xB1\xB8\xB7\xDD\xCE\xC4\xBC\xFE\xA1\xA3"},
    };
    for (const Case& c : cases) {
        char out[512];
        size_t n =
            ComposeResultText("C:\\t.exe", c.written, c.truncated, c.noBackup, out, sizeof out);
        // The length n is used to build the string rather than relying on a terminator.
        EXPECT_EQ(std::string(out, n), c.expected);
    }
}

TEST(RunTexts, CutToTheBuffer) {
    char out[8];
    size_t n =
        ComposeRunError(RunOpenFailed, "abcdefghijkl", TargetUnchanged, false, out, sizeof out);
    // An 8-byte buffer keeps 7 characters plus the terminator, and the count returned is the cut
    // length.
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(std::string(out), "abcdefg");
    char decimal[24];
    // Written as -2147483647 - 1 because 2147483648 does not fit in an int. This checks that the
    // most negative value formats in full.
    FormatDecimal(-2147483647 - 1, decimal);
    EXPECT_STREQ(decimal, "-2147483648");
    char bak[64];
    // The dot in the directory name is not taken as an extension; ".bak" is appended to the whole
    // path.
    ComposeBackupPath("dir.x/game.exe", bak, sizeof bak);
    EXPECT_STREQ(bak, "dir.x/game.exe.bak");
}

} // namespace
