// A failing disk at every file call of a step: whatever call fails, and
// whether it fails once or from then on, the run either succeeds with the
// target exactly patched and a complete backup, or reports a failure with
// the target as it was (or put back). It never reports success with a wrong
// file, and never leaves a partial file under the backup's name.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "engine/crc32.h"
#include "engine/run.h"
#include "faulty_files.h"
#include "ops_test_support.h"
#include "test_files.h"

namespace {

uint32_t CrcOf(const std::string& bytes) {
    return Crc32Update((const uint8_t*)bytes.data(), (int32_t)bytes.size(), 0xFFFFFFFFu) ^
           0xFFFFFFFFu;
}

// The target: patterned bytes with a few occurrences of the pattern.
std::string Original() {
    std::string bytes = PatternBytes(3000, 11);
    for (size_t at : {100u, 1500u, 2990u}) bytes.replace(at, 2, "QQ");
    return bytes;
}

// A write, a replace-all, a truncate and a write that grows the file again,
// with both checks.
struct SweepStep {
    std::vector<PatchOp> ops;
    PatchStep step{};
    explicit SweepStep(const std::string& original) {
        ops = {MakeOp(OpWrite, 10, "HELLO"), MakeOp(OpReplaceAll, 0, "qq", "QQ"),
               MakeOp(OpTruncate, 2500, ""), MakeOp(OpWrite, 2500, "TAIL")};
        step.checkSize = 1;
        step.expectedSize = (uint32_t)original.size();
        step.checkCrc = 1;
        step.expectedCrc = CrcOf(original);
        step.opCount = (int32_t)ops.size();
        step.ops = ops.data();
    }
};

bool WantBackup(void* context) { return *(bool*)context; }

struct Trial {
    StepOutcome outcome;
    std::string target, backup;
    bool backupExists, partialExists;
    int calls;
};

Trial RunWith(FaultPlan plan, bool backup) {
    TempDir dir;
    std::string original = Original();
    std::string path = dir.Write("target.bin", original);
    SweepStep s(original);
    FileLayer files = FaultyFileLayer(&plan);
    RunShell shell = {};
    shell.context = &backup;
    shell.files = &files;
    shell.backupWanted = WantBackup;
    Trial t;
    RunStepCore(&s.step, path.c_str(), nullptr, &shell, &t.outcome);
    t.target = ReadFileBytes(path);
    t.backupExists = FileExists(path + ".bak");
    t.backup = t.backupExists ? ReadFileBytes(path + ".bak") : "";
    t.partialExists = FileExists(path + ".bak.partial");
    t.calls = plan.calls;
    return t;
}

TEST(FaultSweep, NoFailureReadsAsSuccess) {
    std::string original = Original();
    Trial clean = RunWith(FaultPlan(), true);
    ASSERT_EQ(clean.outcome.error, RunOk);
    const std::string patched = clean.target;
    ASSERT_NE(patched, original);
    const int calls = clean.calls;
    ASSERT_GT(calls, 20);
    int failures = 0, restores = 0;
    for (bool backup : {true, false}) {
        for (bool persist : {false, true}) {
            for (uint32_t error : {5u, 28u}) { // EIO, ENOSPC
                for (int n = 1; n <= calls; n++) {
                    FaultPlan plan;
                    plan.failAt = n;
                    plan.persist = persist;
                    plan.error = error;
                    Trial t = RunWith(plan, backup);
                    std::string where = "call " + std::to_string(n) + (persist ? " on" : " once") +
                                        (backup ? ", backup" : ", no backup");
                    // A backup is whole or absent.
                    if (t.backupExists) {
                        EXPECT_EQ(t.backup, original) << where;
                    }
                    if (!persist) {
                        EXPECT_FALSE(t.partialExists) << where;
                    }
                    if (t.outcome.error == RunOk) {
                        EXPECT_EQ(t.target, patched) << where;
                        continue;
                    }
                    failures++;
                    EXPECT_NE(t.outcome.osError, 0u) << where;
                    if (t.outcome.restored) restores++;
                    bool untouched = t.target == original;
                    // Changed and not put back: only where the run says so,
                    // and the original is still to be had from its backup
                    // where one was wanted and made.
                    if (!untouched) {
                        EXPECT_EQ(t.outcome.error, RunWriteFailed) << where;
                        EXPECT_FALSE(t.outcome.restored) << where;
                        if (backup && t.outcome.backupMade) {
                            EXPECT_EQ(t.backup, original) << where;
                        }
                    }
                    if (t.outcome.restored) {
                        EXPECT_TRUE(untouched) << where;
                    }
                }
            }
        }
    }
    EXPECT_GT(failures, calls); // the sweep did reach the failures
    EXPECT_GT(restores, 0);
}

// A failure that strikes once, inside the operations, with a backup made:
// the original always comes back.
TEST(FaultSweep, OneFailedWriteIsUndoneFromTheBackup) {
    std::string original = Original();
    int calls = RunWith(FaultPlan(), true).calls;
    int qualified = 0;
    for (int n = 1; n <= calls; n++) {
        FaultPlan plan;
        plan.failAt = n;
        plan.error = 28;
        Trial t = RunWith(plan, true);
        if (t.outcome.error != RunWriteFailed || !t.outcome.backupMade) continue;
        qualified++;
        EXPECT_TRUE(t.outcome.restored) << "call " << n;
        EXPECT_EQ(t.target, original) << "call " << n;
    }
    // The operations' own calls (seeks, reads, writes, the cut, the flush)
    // come after the backup: a dozen at least.
    EXPECT_GE(qualified, 12);
}

} // namespace
