// A step that knows several builds: the versions section before the
// trailer, read back as written and ignored by readers that know only the
// trailer; and the run, which refuses a build outside the list (unless any
// version will do) and checks a known build's own result.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "patchdata/crc32.h"
#include "engine/run.h"
#include "patchdata/trailer.h"
#include "memory_files.h"

namespace {

uint32_t Crc(const std::string& s) {
    return Crc32OfBytes((const uint8_t*)s.data(), (int32_t)s.size());
}

// A file: a 6-byte body standing in for the op records, the versions
// section of trailer's lists, then the trailer itself.
std::string FileWith(PatchTrailer t, const std::string& records) {
    std::string versions(VersionsSize(&t, false), '\0');
    WriteVersions(&t, false, (uint8_t*)&versions[0]);
    std::string body = records + versions;
    t.bodyLength = (uint32_t)body.size();
    t.bodyCrc = Crc(body);
    std::string trailer(TrailerSize(t.stepCount), '\0');
    WriteTrailer(&t, (uint8_t*)&trailer[0]);
    return body + trailer;
}

PatchTrailer TwoSteps() {
    PatchTrailer t;
    memset(&t, 0, sizeof t);
    t.stepCount = 2;
    t.versions[1].count = 2;
    t.versions[1].anyVersion = 1;
    t.versions[1].list[0] = {100, 0x11111111, 100, 0x22222222};
    t.versions[1].list[1] = {0xFFFFFFFF, 0x40404040, 7, 0x2A3F0000}; // any values survive
    return t;
}

TEST(VersionsSection, ReadsBackAsWrittenWithinTheBodyTheTrailerVouchesFor) {
    PatchTrailer written = TwoSteps();
    std::string file = FileWith(written, "record");
    PatchTrailer read;
    memset(&read, 0, sizeof read);
    ASSERT_EQ(ReadTrailer((const uint8_t*)file.data(), (int32_t)file.size(), 0, &read),
              TrailerValid);
    EXPECT_EQ(read.versions[0].count, 0);
    ASSERT_EQ(read.versions[1].count, 2);
    EXPECT_EQ(read.versions[1].anyVersion, 1);
    EXPECT_EQ(memcmp(read.versions[1].list, written.versions[1].list, 2 * sizeof(KnownVersion)), 0);
    // The trailer's own body length covers the section: a reader of the
    // trailer alone sees an intact body a little longer than its records.
    EXPECT_EQ(read.bodyLength, file.size() - TrailerSize(2));
}

TEST(VersionsSection, AChangedByteOfItIsADamagedBody) {
    std::string file = FileWith(TwoSteps(), "record");
    for (size_t at = 6; at < file.size() - TrailerSize(2); at++) {
        std::string bad = file;
        bad[at] ^= 1;
        PatchTrailer t;
        memset(&t, 0, sizeof t);
        EXPECT_EQ(ReadTrailer((const uint8_t*)bad.data(), (int32_t)bad.size(), 0, &t),
                  TrailerDamaged)
            << "byte " << at;
    }
}

TEST(VersionsSection, RecordsEndingWithItsMagicGetAnEmptySection) {
    PatchTrailer t;
    memset(&t, 0, sizeof t);
    t.stepCount = 1;
    std::string records = "xx#selfpatch-versions-1";
    ASSERT_TRUE(EndsWithVersionsMagic((const uint8_t*)records.data(), records.size()));
    EXPECT_EQ(VersionsSize(&t, false), 0u);
    std::string empty(VersionsSize(&t, true), '\0');
    WriteVersions(&t, true, (uint8_t*)&empty[0]);
    std::string body = records + empty;
    t.bodyLength = (uint32_t)body.size();
    t.bodyCrc = Crc(body);
    std::string trailer(TrailerSize(1), '\0');
    WriteTrailer(&t, (uint8_t*)&trailer[0]);
    std::string file = body + trailer;
    PatchTrailer read;
    memset(&read, 0, sizeof read);
    ASSERT_EQ(ReadTrailer((const uint8_t*)file.data(), (int32_t)file.size(), 0, &read),
              TrailerValid);
    EXPECT_EQ(read.versions[0].count, 0);
}

TEST(VersionsSection, AnEntryForAStepThatIsNotThereIsDamage) {
    PatchTrailer t = TwoSteps();
    std::string file = FileWith(t, "record");
    // The same bytes under a trailer of one step: the entries name step 2.
    t.stepCount = 1;
    std::string body = file.substr(0, file.size() - TrailerSize(2));
    t.bodyLength = (uint32_t)body.size();
    t.bodyCrc = Crc(body);
    std::string trailer(TrailerSize(1), '\0');
    WriteTrailer(&t, (uint8_t*)&trailer[0]);
    std::string one = body + trailer;
    PatchTrailer read;
    memset(&read, 0, sizeof read);
    EXPECT_EQ(ReadTrailer((const uint8_t*)one.data(), (int32_t)one.size(), 0, &read),
              TrailerDamaged);
}

// --- the run --------------------------------------------------------------------

struct RunCase {
    const char* name;
    std::string target;
    bool anyVersion;
    std::string promised; // the known result of build A (what a correct step gives)
    RunError error;
    std::string after;
};

TEST(KnownVersions, TheRunRefusesOtherBuildsAndChecksAKnownBuildsResult) {
    const std::string a = "build A: 12345", b = "build B: 12345", other = "build C: 12345";
    PatchOp op = {};
    op.kind = OpReplaceFirst;
    SetTextZ(&op.pattern, "12345");
    SetTextZ(&op.data, "54321");
    PatchStep step = {};
    step.opCount = 1;
    step.ops = &op;
    const RunCase cases[] = {
        {"known build", a, false, "build A: 54321", RunOk, "build A: 54321"},
        {"the other known build", b, false, "build A: 54321", RunOk, "build B: 54321"},
        {"unknown build", other, false, "build A: 54321", RunCrcMismatch, other},
        {"unknown build, any version", other, true, "build A: 54321", RunOk, "build C: 54321"},
        {"known build, its result not the promised one", a, true, "build A: 99999",
         RunResultMismatch, a},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        StepVersions versions = {};
        versions.count = 2;
        versions.anyVersion = c.anyVersion;
        versions.list[0] = {(uint32_t)a.size(), Crc(a), (uint32_t)c.promised.size(),
                            Crc(c.promised)};
        std::string bFixed = "build B: 54321";
        versions.list[1] = {(uint32_t)b.size(), Crc(b), (uint32_t)bFixed.size(), Crc(bFixed)};
        MemoryDisk disk;
        disk.files["t"] = c.target;
        FileLayer layer = MemoryFileLayer(&disk);
        RunShell shell = {};
        shell.files = &layer;
        StepTerms terms = {};
        terms.versions = &versions;
        shell.backupWanted = [](void*) { return true; };
        StepOutcome outcome;
        RunStepCore(&step, "t", &terms, &shell, &outcome);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(disk.files["t"], c.after);
    }
}

} // namespace

namespace {

// The minimums: read back as written, in the second form of the section.
TEST(VersionsSection, MinimumsReadBackAsWritten) {
    PatchTrailer written = TwoSteps();
    written.minimumCount = 3;
    written.minimums[0] = {0, 0, 2};
    written.minimums[1] = {1, 3, 1};
    written.minimums[2] = {1, 700, 0xFFFFFFFFu};
    std::string file = FileWith(written, "record");
    PatchTrailer read;
    ASSERT_EQ(ReadTrailer((const uint8_t*)file.data(), (int32_t)file.size(), 0, &read),
              TrailerValid);
    ASSERT_EQ(read.minimumCount, 3);
    EXPECT_EQ(read.minimums[2].op, 700);
    EXPECT_EQ(read.minimums[2].count, 0xFFFFFFFFu);
    EXPECT_EQ(read.versions[1].count, 2);
    const OpMinimum* first = nullptr;
    int32_t count = 0;
    StepMinimums(&read, 1, &first, &count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(first->op, 3);
}

// A fix for any version, on builds outside the list: one site found of the
// two the op must replace is a partial fix, never a success; none found
// with the replacement standing twice is a file already patched.
struct MinimumCase {
    const char* name;
    std::string target;
    bool backup;
    RunError error;
    TargetVerdict verdict;
    bool restored;
    std::string after;
};

TEST(KnownVersions, AFixThatFallsShortOnAnUnknownBuildIsNeverASuccess) {
    PatchOp op = {};
    op.kind = OpReplaceAll;
    SetTextZ(&op.pattern, "BUG");
    SetTextZ(&op.data, "FIX");
    PatchStep step = {};
    step.opCount = 1;
    step.ops = &op;
    const MinimumCase cases[] = {
        {"every site", "..BUG..BUG..", true, RunOk, VerdictUnchecked, false, "..FIX..FIX.."},
        {"every site, no backup", "..BUG..BUG..", false, RunOk, VerdictUnchecked, false,
         "..FIX..FIX.."},
        {"one site short, put back", "..BUG..FOO..", true, RunResultMismatch, VerdictUnchecked,
         true, "..BUG..FOO.."},
        {"one site short, refused before writing", "..BUG..FOO..", false, RunResultMismatch,
         VerdictUnchecked, false, "..BUG..FOO.."},
        {"already patched", "..FIX..FIX..", true, RunOk, VerdictAlreadyPatched, false,
         "..FIX..FIX.."},
        {"already patched, no backup", "..FIX..FIX..", false, RunOk, VerdictAlreadyPatched, false,
         "..FIX..FIX.."},
        {"neither", "..FOO..FOO..", false, RunResultMismatch, VerdictUnchecked, false,
         "..FOO..FOO.."},
    };
    for (const MinimumCase& c : cases) {
        SCOPED_TRACE(c.name);
        StepVersions versions = {};
        versions.count = 1;
        versions.anyVersion = 1;
        versions.list[0] = {3, 0x12345678, 3, 0x87654321}; // a build none of these is
        OpMinimum minimum = {0, 0, 2};
        MemoryDisk disk;
        disk.files["t"] = c.target;
        FileLayer layer = MemoryFileLayer(&disk);
        RunShell shell = {};
        shell.files = &layer;
        shell.context = (void*)&c.backup;
        shell.backupWanted = [](void* wanted) { return *(const bool*)wanted; };
        StepTerms terms = {};
        terms.versions = &versions;
        terms.minimums = &minimum;
        terms.minimumCount = 1;
        StepOutcome outcome;
        RunStepCore(&step, "t", &terms, &shell, &outcome);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.verdict, c.verdict);
        EXPECT_EQ(outcome.restored, c.restored);
        EXPECT_EQ(disk.files["t"], c.after);
        if (outcome.verdict == VerdictAlreadyPatched) {
            EXPECT_EQ(outcome.written, 0);
        }
    }
}

} // namespace
