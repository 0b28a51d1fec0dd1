// The check of the result after a step's operations: a target that another
// writer changes between the operations and the check is put back from the
// run's backup and reported.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "patchdata/crc32.h"
#include "engine/run.h"
#include "patchdata/trailer.h"
#include "test_files.h"

namespace {

// The OS's layer, except that once armed, the next flush (the one that
// ends the operations) first appends a byte to the file: what another
// writer would do where the system lets one in (POSIX has no share modes),
// or a disk that does not keep what it was given.
struct Intruder {
    bool armed = false;
    std::string path;
    FileLayer layer;
};
Intruder* TheIntruder;

bool FlushIntruded(void*, PlatformFile file) {
    if (TheIntruder->armed) {
        TheIntruder->armed = false;
        int32_t size = 0;
        if (OsFileLayer.size(nullptr, file, &size) && OsFileLayer.seek(nullptr, file, size))
            OsFileLayer.write(nullptr, file, "!", 1);
    }
    return OsFileLayer.flush(OsFileLayer.context, file);
}

void Arm(void* context, int32_t) { ((Intruder*)context)->armed = true; }
bool WantBackup(void*) { return true; }

struct Case {
    const char* name;
    bool intrude;
    RunError error;
};

TEST(ResultCheck, AChangedResultIsPutBack) {
    const Case cases[] = {{"untouched", false, RunOk},
                          {"changed by another writer", true, RunResultMismatch}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string path = dir.Write("t.bin", "abcdef");
        PatchOp op = {};
        op.kind = OpWrite;
        op.offset = 2;
        SetTextZ(&op.data, "XY");
        PatchStep step = {};
        step.opCount = 1;
        step.ops = &op;
        StepResult result = {1, 6, Crc32OfBytes((const uint8_t*)"abXYef", 6)};
        Intruder intruder;
        intruder.layer = OsFileLayer;
        intruder.layer.flush = FlushIntruded;
        intruder.path = path;
        TheIntruder = &intruder;
        RunShell shell = {};
        shell.context = &intruder;
        shell.files = &intruder.layer;
        shell.backupWanted = WantBackup;
        StepTerms terms = {};
        terms.result = &result;
        if (c.intrude) shell.opStarted = Arm;
        StepOutcome outcome;
        RunStepCore(&step, path.c_str(), &terms, &shell, &outcome);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.restored, c.intrude);
        EXPECT_EQ(ReadFileBytes(path), c.intrude ? "abcdef" : "abXYef");
    }
}

} // namespace
