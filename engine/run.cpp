#include "engine/run.h"

#include <string.h>

#include "engine/gbk_texts.h"
#include "engine/ops.h"
#include "platform/file.h"

void AppendBytes(char* out, size_t outSize, size_t* used, const char* bytes, size_t count) {
    if (outSize == 0) return;
    size_t room = outSize - 1 - *used;
    if (count > room) count = room;
    memcpy(out + *used, bytes, count);
    *used += count;
    out[*used] = 0;
}

void AppendText(char* out, size_t outSize, size_t* used, const char* text) {
    AppendBytes(out, outSize, used, text, strlen(text));
}

size_t FormatDecimal(int64_t value, char* out) {
    char digits[24];
    size_t n = 0;
    uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    size_t length = 0;
    if (value < 0) out[length++] = '-';
    while (n) out[length++] = digits[--n];
    out[length] = 0;
    return length;
}

bool IsNoFileChosen(const char* path) {
    return path[0] == 0 || strcmp(path, TextPlaceholder) == 0;
}

size_t ComposeRunError(RunError error, const char* path, char* out, size_t outSize) {
    size_t used = 0;
    if (outSize) out[0] = 0;
    const char* suffix = 0;
    switch (error) {
    case RunOk: return 0;
    case RunNoFile: AppendText(out, outSize, &used, TextNoFileChosen); return used;
    case RunOpenFailed: suffix = TextOpenFailedSuffix; break;
    case RunSizeMismatch: suffix = TextSizeMismatchSuffix; break;
    case RunCrcMismatch: suffix = TextCrcMismatchSuffix; break;
    }
    AppendText(out, outSize, &used, path);
    AppendText(out, outSize, &used, suffix);
    return used;
}

size_t ComposeResultText(const char* path, int32_t written, bool truncated, char* out,
                         size_t outSize) {
    size_t used = 0;
    if (outSize) out[0] = 0;
    char number[24];
    FormatDecimal(written, number);
    AppendText(out, outSize, &used, path);
    AppendText(out, outSize, &used, TextResultFile);
    AppendText(out, outSize, &used,
               written != 0 || truncated ? TextResultPatched : TextResultNotPatched);
    AppendText(out, outSize, &used, TextResultPatchedEnd);
    AppendText(out, outSize, &used, "\r\n[");
    AppendText(out, outSize, &used, number);
    AppendText(out, outSize, &used, TextResultBytesWritten);
    if (truncated) AppendText(out, outSize, &used, TextResultTruncated);
    return used;
}

size_t ComposeBackupPath(const char* path, char* out, size_t outSize) {
    size_t used = 0;
    if (outSize) out[0] = 0;
    AppendText(out, outSize, &used, path);
    AppendText(out, outSize, &used, ".bak");
    return used;
}

// Room for the longest path a shell hands over (the tool's, on Linux) and
// the longest suffix.
enum { RunTextSize = 4096 + 256 };

static void ReportFailure(const RunShell* shell, RunError error, const char* path) {
    if (!shell || !shell->showError) return;
    static char text[RunTextSize];
    ComposeRunError(error, path, text, sizeof text);
    shell->showError(text);
}

static void SetStatus(const RunShell* shell, const char* text) {
    if (shell && shell->setStatus) shell->setStatus(text);
}

static void RestoreStepInfo(const RunShell* shell) {
    if (shell && shell->showStepInfo) shell->showStepInfo();
}

RunError CheckTarget(const PatchStep* step, const char* path, const RunShell* shell) {
    if (IsNoFileChosen(path)) {
        ReportFailure(shell, RunNoFile, path);
        return RunNoFile;
    }
    PlatformFile file;
    if (!FileOpenExisting(path, FileReadWrite, &file)) {
        ReportFailure(shell, RunOpenFailed, path);
        return RunOpenFailed;
    }
    if (step->checkSize) {
        int32_t size = 0;
        bool known = FileSize(file, &size);
        if (!known || (uint32_t)size != step->expectedSize) {
            ReportFailure(shell, RunSizeMismatch, path); // the file stays open meanwhile
            FileClose(file);
            return RunSizeMismatch;
        }
    }
    FileClose(file);
    if (step->checkCrc) {
        SetStatus(shell, TextCheckingCrc);
        uint32_t crc = FileCrc32(path, shell ? shell->crcProgress : 0);
        RestoreStepInfo(shell);
        ResetProgress();
        if (crc != step->expectedCrc) {
            ReportFailure(shell, RunCrcMismatch, path);
            return RunCrcMismatch;
        }
    }
    return RunOk;
}

void RunStepCore(const PatchStep* step, const char* path, const RunShell* shell,
                 StepOutcome* outcome) {
    outcome->error = CheckTarget(step, path, shell);
    outcome->written = 0;
    outcome->truncated = false;
    outcome->backupMade = false;
    if (outcome->error != RunOk || (shell && shell->dryRun)) return;
    if (shell && shell->backupWanted && shell->backupWanted()) {
        static char backup[RunTextSize];
        ComposeBackupPath(path, backup, sizeof backup);
        // An existing backup is never overwritten; a failed copy is no reason
        // to stop.
        outcome->backupMade = FileCopyNoOverwrite(path, backup);
    }
    SetStatus(shell, TextPatching);
    outcome->written = ApplyStepOps(step, path, &outcome->truncated);
    RestoreStepInfo(shell);
}
