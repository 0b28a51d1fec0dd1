/*
 * Each outcome enum gets one table, indexed by the enum value, whose rows give the JSON name and
 * exit code for that value. A static_assert ties each table's row count to its enum's count, so a
 * value added without a row stops the build. The CodesOf overloads and StepStatusName read a row
 * by value, and a value outside the range falls back to a fixed row instead of reading past the
 * table.
 */
#include "tool/outcomes.h"

namespace {

// 1 when a check refused the file and nothing was written, 4 when the file
// itself failed while it was read or written.
const RunErrorCodes RunErrorTable[] = {
    {nullptr, ExitDone, false, "patched"}, // RunOk
    {"no-file", ExitCheckFailed, true, "refused: no file was given for the step"},
    {"open", ExitCheckFailed, true,
     "refused by the open check: the file is missing, not a regular file below 2 GiB, "
     "read-only or in use"},
    {"size", ExitCheckFailed, true,
     "refused by the size check: the file is not the size the step is for"},
    {"crc", ExitCheckFailed, true,
     "refused by the CRC-32 check: the file is not the one (or none of the builds) the step "
     "is for"},
    {"read", ExitFileError, false, "failed: the file could not be read for its checksum"},
    {"write", ExitFileError, false, "failed: a write to the file failed"},
    {"result", ExitCheckFailed, false,
     "refused by the result check: the patched file is not the result the patch promises"},
};
static_assert(sizeof RunErrorTable / sizeof RunErrorTable[0] == RunErrorCount,
              "one row per RunError");

// Rows follow the order of PatchReadStatus; its last value, PatchReadNoMemory, bounds the table in
// place of a count.
const PatchReadCodes PatchReadTable[] = {
    {"", ExitDone},                    // PatchReadOk
    {"cannot be read", ExitFileError}, // PatchReadNoFile
    {"no patch block (no marker \"@._P-DATA_.@\"): a bare stub, or not a patcher",
     ExitPatchData},                                         // PatchReadNoMarker
    {"the patch block is damaged", ExitPatchData},           // PatchReadDamaged
    {"the patch block is too large to read", ExitPatchData}, // PatchReadNoMemory
};
static_assert(sizeof PatchReadTable / sizeof PatchReadTable[0] == PatchReadNoMemory + 1,
              "one row per PatchReadStatus");

const char* const StepStatusTable[] = {"patched", "unchanged", "failed", "skipped",
                                       "already-patched"};
static_assert(sizeof StepStatusTable / sizeof StepStatusTable[0] == StepStatusCount,
              "one name per StepStatus");

// Name and exit code are set per row: RestoreNoBackup reports "failed" yet exits with
// ExitCheckFailed, while the last two failures exit with ExitFileError.
const RestoreStatusCodes RestoreStatusTable[] = {
    {"restored", ExitDone},       // RestoreDone
    {"failed", ExitCheckFailed},  // RestoreNoBackup
    {"refused", ExitCheckFailed}, // RestoreBackupRefused
    {"refused", ExitCheckFailed}, // RestoreTargetRefused
    {"failed", ExitFileError},    // RestoreTargetFailed
    {"failed", ExitFileError},    // RestoreFailed
};
static_assert(sizeof RestoreStatusTable / sizeof RestoreStatusTable[0] == RestoreStatusCount,
              "one row per RestoreStatus");

} // namespace

const RunErrorCodes& CodesOf(RunError error) {
    // A value outside the enum picks the RunOk row, whose name is null and whose code is ExitDone.
    return RunErrorTable[(unsigned)error < RunErrorCount ? error : RunOk];
}

const PatchReadCodes& CodesOf(PatchReadStatus status) {
    // A status past PatchReadNoMemory reads as PatchReadDamaged and so exits with ExitPatchData.
    return PatchReadTable[(unsigned)status <= PatchReadNoMemory ? status : PatchReadDamaged];
}

const char* StepStatusName(StepStatus status) {
    // An out-of-range status is named "failed".
    return StepStatusTable[(unsigned)status < StepStatusCount ? status : StepFailed];
}

const RestoreStatusCodes& CodesOf(RestoreStatus status) {
    // An out-of-range status falls back to the RestoreFailed row: "failed" with ExitFileError.
    return RestoreStatusTable[(unsigned)status < RestoreStatusCount ? status : RestoreFailed];
}
