// Memory that runs out at every allocation of the block reader and of a
// patch run: the reader reports it and keeps no operations, the run reports
// a failure and leaves the target as it was or puts it back. The core's
// allocations pass through its allocation hook, which the test arms around
// the call under test, on every build.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "engine/crc32.h"
#include "engine/run.h"
#include "ops_test_support.h"
#include "patchdata/patchdata.h"
#include "platform/allocate.h"
#include "test_files.h"

namespace {

int allocations;
int failAt;

bool FailThisOne(void*, size_t) { return ++allocations == failAt; }

// Armed only around the call under test, so that the test's own
// allocations never fail.
template <typename F> void Armed(int n, F call) {
    static const AllocationHook hook = {nullptr, FailThisOne};
    allocations = 0;
    failAt = n;
    SetAllocationHook(&hook);
    call();
    SetAllocationHook(nullptr);
}

std::string Block() {
    PatchData patch{};
    patch.header.stepCount = 2;
    for (int s = 0; s < 2; s++) {
        patch.steps[s].opCount = 2;
        patch.steps[s].ops = (PatchOp*)calloc(2, sizeof(PatchOp));
        patch.steps[s].ops[0] = MakeOp(OpWrite, 1, "x");
        patch.steps[s].ops[1] = MakeOp(OpReplaceAll, 0, "b", "a");
    }
    std::string body(PatchBodySize(&patch), '\0');
    WritePatchBody(&patch, (uint8_t*)&body[0]);
    ReleaseOperations(&patch);
    return body;
}

TEST(AllocFailure, ReaderReportsItAndKeepsNothing) {
    std::string body = Block();
    int total = 0;
    Armed(0, [&] {
        PatchData patch;
        ReadPatchData((const uint8_t*)body.data(), (int32_t)body.size(), 0, &patch);
        ReleaseOperations(&patch);
    });
    total = allocations;
    ASSERT_GT(total, 0);
    for (int n = 1; n <= total; n++) {
        PatchData patch;
        PatchReadResult r;
        Armed(n, [&] {
            r = ReadPatchData((const uint8_t*)body.data(), (int32_t)body.size(), 0, &patch);
        });
        EXPECT_EQ(r.status, PatchReadNoMemory) << n;
        for (int s = 0; s < MaxSteps; s++) EXPECT_EQ(patch.steps[s].ops, nullptr) << n;
    }
}

bool Yes(void*) { return true; }

TEST(AllocFailure, RunReportsItAndKeepsTheFile) {
    TempDir dir;
    std::string original = PatternBytes(5000, 3) + "aaaa";
    std::vector<PatchOp> ops = {MakeOp(OpWrite, 0, "HEAD"), MakeOp(OpReplaceAll, 0, "bb", "aa")};
    PatchStep step{};
    step.checkCrc = 1;
    step.expectedCrc =
        Crc32Update((const uint8_t*)original.data(), (int32_t)original.size(), 0xFFFFFFFFu) ^
        0xFFFFFFFFu;
    step.opCount = (int32_t)ops.size();
    step.ops = ops.data();
    RunShell shell = {};
    shell.backupWanted = Yes;
    std::string path = dir.Write("t.bin", original);
    StepOutcome outcome;
    Armed(0, [&] { RunStepCore(&step, path.c_str(), nullptr, &shell, &outcome); });
    ASSERT_EQ(outcome.error, RunOk);
    std::string patched = ReadFileBytes(path);
    int total = allocations;
    ASSERT_GE(total, 4);
    for (int n = 1; n <= total; n++) {
        dir.Write("t.bin", original);
        remove((path + ".bak").c_str());
        Armed(n, [&] { RunStepCore(&step, path.c_str(), nullptr, &shell, &outcome); });
        std::string now = ReadFileBytes(path);
        if (outcome.error == RunOk) {
            EXPECT_EQ(now, patched) << n; // a backup that could not be made is no failure
            EXPECT_NE(outcome.backupError, 0u) << n;
        } else {
            EXPECT_EQ(now, original) << n;
        }
    }
}

} // namespace
