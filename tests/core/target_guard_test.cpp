// The run against a hostile machine: a disk with no room, a retry beside
// an old backup, a link renamed over the target while the run works, a
// target that already is the result; and restore against links, newer
// data, a run that holds the file and a backup swapped under it.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/gbk_texts.h"
#include "engine/restore.h"
#include "engine/run.h"
#include "faulty_files.h"
#include "ops_test_support.h"
#include "test_files.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

uint32_t CrcOf(const std::string& bytes) {
    return Crc32OfBytes((const uint8_t*)bytes.data(), (int32_t)bytes.size());
}

// The OS's layer on a disk with room for a given number of bytes: a write
// that would take more fails with ENOSPC and writes nothing.
struct SmallDisk {
    int64_t room;
    uint32_t lastError = 0;
};

bool SmallWrite(void* c, PlatformFile file, const void* buffer, int32_t count) {
    SmallDisk* disk = (SmallDisk*)c;
    if (count > disk->room) {
        disk->lastError = ENOSPC;
        return false;
    }
    disk->room -= count;
    bool ok = OsFileLayer.write(nullptr, file, buffer, count);
    if (!ok) disk->lastError = OsFileLayer.lastError(nullptr);
    return ok;
}

uint32_t SmallLastError(void* c) {
    SmallDisk* disk = (SmallDisk*)c;
    return disk->lastError ? disk->lastError : OsFileLayer.lastError(nullptr);
}

FileLayer SmallDiskLayer(SmallDisk* disk) {
    FileLayer layer = OsFileLayer;
    layer.context = disk;
    layer.write = SmallWrite;
    layer.lastError = SmallLastError;
    return layer;
}

struct Shown {
    std::vector<std::string> errors;
};
void KeepError(void* context, RunError, const char* text) {
    ((Shown*)context)->errors.push_back(text);
}
bool WantBackup(void*) { return true; }

// A step that checks its original and grows it by a write past its end.
struct GrowingStep {
    std::string original = PatternBytes(4000, 3);
    PatchOp ops[2];
    PatchStep step{};
    StepResult result{};
    GrowingStep() {
        ops[0] = MakeOp(OpWrite, 10, "FIX");
        ops[1] = MakeOp(OpWrite, 5000, std::string(100, 'G'));
        step.checkSize = 1;
        step.expectedSize = (uint32_t)original.size();
        step.checkCrc = 1;
        step.expectedCrc = CrcOf(original);
        step.opCount = 2;
        step.ops = ops;
    }
    std::string Patched() const {
        std::string bytes = original;
        bytes.replace(10, 3, "FIX");
        bytes.resize(5000, '\0');
        return bytes + std::string(100, 'G');
    }
};

StepOutcome RunOn(const PatchStep& step, const std::string& path, const FileLayer* files,
                  Shown* shown, const StepResult* result = nullptr) {
    RunShell shell = {};
    shell.context = shown;
    shell.files = files;
    shell.reportError = KeepError;
    shell.backupWanted = WantBackup;
    StepTerms terms = {};
    terms.result = result;
    StepOutcome outcome;
    RunStepCore(&step, path.c_str(), &terms, &shell, &outcome);
    return outcome;
}

// Room for neither the backup nor the growth: nothing is written, and the
// box says so and says that no backup exists.
TEST(TargetGuard, FullDiskWritesNothing) {
    TempDir dir;
    GrowingStep g;
    std::string path = dir.Write("t.bin", g.original);
    SmallDisk disk{1000};
    FileLayer files = SmallDiskLayer(&disk);
    Shown shown;
    StepOutcome o = RunOn(g.step, path, &files, &shown);
    EXPECT_EQ(o.error, RunWriteFailed);
    EXPECT_FALSE(o.changed);
    EXPECT_FALSE(o.restored);
    EXPECT_FALSE(o.backupMade);
    EXPECT_EQ(ReadFileBytes(path), g.original);
    EXPECT_FALSE(FileExists(path + ".bak"));
    EXPECT_FALSE(FileExists(path + ".bak.partial"));
    ASSERT_EQ(shown.errors.size(), 1u);
    EXPECT_EQ(shown.errors[0], path + TextWriteFailedSuffix + TextNotChanged + TextNoBackupMade);
}

// Room for the backup but not the growth: the first run stops before
// writing, the second takes the first one's backup as its own, and once
// there is room a failure inside the operations is put back from it.
TEST(TargetGuard, RetryUsesTheBackupBesideIt) {
    TempDir dir;
    GrowingStep g;
    std::string path = dir.Write("t.bin", g.original);
    Shown shown;
    SmallDisk disk{(int64_t)g.original.size() + 10};
    FileLayer small = SmallDiskLayer(&disk);
    StepOutcome first = RunOn(g.step, path, &small, &shown);
    EXPECT_EQ(first.error, RunWriteFailed);
    EXPECT_TRUE(first.backupMade);
    EXPECT_FALSE(first.changed);
    EXPECT_EQ(ReadFileBytes(path), g.original);
    EXPECT_EQ(shown.errors.back(), path + TextWriteFailedSuffix + TextNotChanged);

    disk.room = 10;
    StepOutcome second = RunOn(g.step, path, &small, &shown);
    EXPECT_EQ(second.error, RunWriteFailed);
    EXPECT_TRUE(second.backupReused);
    EXPECT_EQ(ReadFileBytes(path), g.original);

    // Room now, and one failing call anywhere in the run: whatever fails,
    // the file ends exactly patched or as it was, never in between.
    FaultPlan plan;
    plan.error = 5;
    FileLayer faulty = FaultyFileLayer(&plan);
    Shown counted;
    StepOutcome clean = RunOn(g.step, path, &faulty, &counted);
    ASSERT_EQ(clean.error, RunOk);
    ASSERT_TRUE(clean.backupReused);
    WriteFileBytes(path, g.original);
    int calls = plan.calls;
    int restored = 0;
    for (int n = 1; n <= calls; n++) {
        FaultPlan fail;
        fail.error = 5;
        fail.failAt = n;
        FileLayer layer = FaultyFileLayer(&fail);
        StepOutcome o = RunOn(g.step, path, &layer, &shown);
        if (o.error == RunOk) {
            EXPECT_EQ(ReadFileBytes(path), g.Patched()) << n;
            WriteFileBytes(path, g.original);
            continue;
        }
        EXPECT_TRUE(o.backupReused || o.error == RunReadFailed || o.error == RunOpenFailed) << n;
        if (o.restored) restored++;
        EXPECT_EQ(ReadFileBytes(path), g.original) << "call " << n;
    }
    EXPECT_GT(restored, 0);
    EXPECT_EQ(ReadFileBytes(path + ".bak"), g.original);
}

// The trailer knows the result and the file already is it: nothing is
// written, nothing refused.
TEST(TargetGuard, AlreadyTheResultIsLeftAlone) {
    TempDir dir;
    GrowingStep g;
    std::string patched = g.Patched();
    std::string path = dir.Write("t.bin", patched);
    StepResult result = {1, (uint32_t)patched.size(), CrcOf(patched)};
    Shown shown;
    StepOutcome o = RunOn(g.step, path, &OsFileLayer, &shown, &result);
    EXPECT_EQ(o.error, RunOk);
    EXPECT_EQ(o.verdict, VerdictAlreadyPatched);
    EXPECT_EQ(o.written, 0);
    EXPECT_FALSE(FileExists(path + ".bak"));
    EXPECT_TRUE(shown.errors.empty());
    char text[256];
    ComposeAlreadyPatchedText("t.bin", text, sizeof text);
    EXPECT_EQ(std::string(text), std::string("t.bin") + TextAlreadyPatchedSuffix);

    // A file that is neither keeps the refusal of its first failed check.
    std::string other = dir.Write("o.bin", patched + "x");
    o = RunOn(g.step, other, &OsFileLayer, &shown, &result);
    EXPECT_EQ(o.error, RunSizeMismatch);
    EXPECT_EQ(o.verdict, VerdictForeign);
}

#ifndef _WIN32
// A link renamed over the target while the backup is made cannot send the
// operations, or a restore, to the file it points at: everything after the
// open check goes through the handle of the file that was checked.
TEST(TargetGuard, LinkRenamedOverTheTargetDuringTheBackup) {
    TempDir dir, outside;
    GrowingStep g;
    std::string path = dir.Write("t.bin", g.original);
    std::string victim = outside.Write("victim.bin", g.original);
    std::string link = dir.Join("link");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    FaultPlan plan;
    bool swapped = false;
    FileLayer files = FaultyFileLayer(&plan);
    // The backup's file is created at the first createNew: act just before.
    plan.before = [&](int) {
        if (!swapped && FileExists(path + ".bak.partial")) {
            ASSERT_EQ(rename(link.c_str(), path.c_str()), 0);
            swapped = true;
        }
    };
    Shown shown;
    StepOutcome o = RunOn(g.step, path, &files, &shown);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(o.error, RunOk);
    EXPECT_EQ(ReadFileBytes(victim), g.original); // never touched
    EXPECT_EQ(ReadFileBytes(path + ".bak"), g.original);
}

// A link at the target's name is refused at the open check.
TEST(TargetGuard, LinkAsTargetIsRefused) {
    TempDir dir, outside;
    GrowingStep g;
    std::string victim = outside.Write("victim.bin", g.original);
    std::string path = dir.Join("t.bin");
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    Shown shown;
    StepOutcome o = RunOn(g.step, path, &OsFileLayer, &shown);
    EXPECT_EQ(o.error, RunOpenFailed);
    EXPECT_EQ(o.osError, (uint32_t)FileErrorLink);
    EXPECT_EQ(ReadFileBytes(victim), g.original);
}
#endif

// --- restore ------------------------------------------------------------------

struct RestoreCase : ::testing::Test {
    TempDir dir;
    GrowingStep g;
    std::string path;
    StepResult result{};
    void SetUp() override {
        path = dir.Write("t.bin", g.Patched());
        dir.Write("t.bin.bak", g.original);
        result = {1, (uint32_t)g.Patched().size(), CrcOf(g.Patched())};
    }
    RestoreOutcome Restore(const FileLayer* files = nullptr, bool force = false) {
        RestoreRequest request = {files, &result, nullptr, force, false};
        RestoreOutcome outcome;
        RestoreStep(&g.step, path.c_str(), &request, &outcome);
        return outcome;
    }
};

TEST_F(RestoreCase, PutsTheOriginalBackAndRemovesTheBackup) {
    RestoreOutcome o = Restore();
    EXPECT_EQ(o.status, RestoreDone);
    EXPECT_TRUE(o.backupRemoved);
    EXPECT_EQ(ReadFileBytes(path), g.original);
    EXPECT_FALSE(FileExists(path + ".bak"));
}

TEST_F(RestoreCase, NewerDataIsKeptUnlessForced) {
    WriteFileBytes(path, "the user's newer work");
    EXPECT_EQ(Restore().status, RestoreTargetRefused);
    EXPECT_EQ(ReadFileBytes(path), "the user's newer work");
    EXPECT_TRUE(FileExists(path + ".bak"));
    EXPECT_EQ(Restore(nullptr, true).status, RestoreDone);
    EXPECT_EQ(ReadFileBytes(path), g.original);
}

TEST_F(RestoreCase, ABackupThatIsNotTheOriginalIsRefused) {
    WriteFileBytes(path + ".bak", g.original + "x");
    RestoreOutcome o = Restore();
    EXPECT_EQ(o.status, RestoreBackupRefused);
    EXPECT_EQ(o.mismatch, MismatchSize);
    EXPECT_EQ(ReadFileBytes(path), g.Patched());
}

TEST_F(RestoreCase, ARunHoldingTheTargetKeepsRestoreOff) {
    PlatformFile held;
    ASSERT_TRUE(FileOpenExisting(path.c_str(), FileReadOnly, &held));
    ASSERT_TRUE(FileLock(held));
    RestoreOutcome o = Restore();
    EXPECT_EQ(o.status, RestoreTargetFailed);
#ifdef _WIN32
    EXPECT_EQ(o.osError, 32u); // the holder's share mode keeps the second opener out already
#else
    EXPECT_EQ(o.osError, (uint32_t)FileErrorLocked);
#endif
    FileClose(held);
    EXPECT_EQ(ReadFileBytes(path), g.Patched());
    EXPECT_TRUE(FileExists(path + ".bak"));
}

// A backup swapped for other bytes after it was checked: what is copied
// is what was checked, read through the same handle. On Windows the swap
// itself fails: the open backup shares no deletion.
TEST_F(RestoreCase, ABackupSwappedAfterItsCheckIsNotWhatIsCopied) {
    std::string attacker = dir.Write("attacker.bin", std::string(g.original.size(), 'A'));
    FaultPlan plan;
    bool swapped = false;
    plan.before = [&](int) {
        // The backup is open once its size has been asked: swap it then.
        if (!swapped && plan.calls > 4) {
            bool renamed = rename(attacker.c_str(), (path + ".bak").c_str()) == 0;
#ifdef _WIN32
            EXPECT_FALSE(renamed);
#else
            EXPECT_TRUE(renamed);
#endif
            swapped = true;
        }
    };
    FileLayer files = FaultyFileLayer(&plan);
    RestoreOutcome o = Restore(&files);
    EXPECT_TRUE(swapped);
    EXPECT_EQ(o.status, RestoreDone);
    EXPECT_EQ(ReadFileBytes(path), g.original);
}

#ifndef _WIN32
TEST_F(RestoreCase, LinksAreNeverFollowed) {
    TempDir outside;
    std::string secret = outside.Write("secret.bin", g.original);
    // A link as the backup: refused unread, so nothing of it is told.
    ASSERT_EQ(remove((path + ".bak").c_str()), 0);
    ASSERT_EQ(symlink(secret.c_str(), (path + ".bak").c_str()), 0);
    RestoreOutcome o = Restore();
    EXPECT_EQ(o.status, RestoreNoBackup);
    EXPECT_EQ(o.osError, (uint32_t)FileErrorLink);
    EXPECT_EQ(o.backupSize, 0u);
    EXPECT_EQ(o.backupCrc, 0u);
    EXPECT_EQ(ReadFileBytes(path), g.Patched());
    // A link as the target: the file it points at is never written.
    std::string victim = outside.Write("victim.bin", g.Patched());
    ASSERT_EQ(remove((path + ".bak").c_str()), 0);
    dir.Write("t.bin.bak", g.original);
    ASSERT_EQ(remove(path.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    o = Restore(nullptr, true);
    EXPECT_EQ(o.status, RestoreTargetFailed);
    EXPECT_EQ(ReadFileBytes(victim), g.Patched());
}
#endif

} // namespace
