#include "tool/apply.h"

#include <stdio.h>
#include <string.h>

#include <chrono>

#include "engine/crc32.h"
#include "engine/ops.h"
#include "tool/patch_model.h"
#include "tool/simulate.h"
#include "tool/files.h"
#include "tool/text_convert.h"
#include "ui/texts.h"

namespace {

// The terminal bar: what is being done, and the percentage the core sends.
// It is redrawn at most ten times a second, and whenever a pass starts or
// ends, so a large file costs no more terminal output than a small one.
struct Bar {
    bool enabled;
    const char* label = "";
    bool shown = false;
    int32_t percent = -1;
    std::chrono::steady_clock::time_point last;
};

void DrawBar(Bar* bar, int32_t percent) {
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    auto now = std::chrono::steady_clock::now();
    bool edge = percent == 0 || percent == 100 || !bar->shown;
    if (percent == bar->percent || (!edge && now - bar->last < std::chrono::milliseconds(100)))
        return;
    bar->percent = percent;
    bar->last = now;
    char cells[41];
    int filled = percent * 40 / 100;
    for (int i = 0; i < 40; i++) cells[i] = i < filled ? '#' : '.';
    cells[40] = 0;
    fprintf(stderr, "\r%-10s [%s] %3d%%", bar->label, cells, (int)percent);
    fflush(stderr);
    bar->shown = true;
}

void ClearBar(Bar* bar) {
    if (!bar->shown) return;
    fprintf(stderr, "\r%70s\r", "");
    fflush(stderr);
    bar->shown = false;
    bar->percent = -1;
}

// What the tool's shell holds for one run of the steps.
struct ToolShell {
    Bar bar;
    bool backup;
};

void OnProgress(void* context, int32_t position) {
    ToolShell* s = (ToolShell*)context;
    if (s->bar.enabled) DrawBar(&s->bar, position);
}

void OnPhase(void* context, RunPhase phase) {
    ToolShell* s = (ToolShell*)context;
    switch (phase) {
    case PhaseCheckingCrc: s->bar.label = "checksum"; break;
    case PhasePatching: s->bar.label = "patching"; break;
    case PhaseVerifying: s->bar.label = "verifying"; break;
    case PhaseIdle: break;
    }
}

bool OnBackupWanted(void* context) { return ((ToolShell*)context)->backup; }

std::string ReasonText(uint32_t error) { return error == 0 ? "" : FileReasonText(error); }

// The run's texts with the path as the user gave it (UTF-8) and the
// system's own pieces converted from GBK.
std::string ErrorText(RunError error, bool restored, const std::string& path) {
    char pieces[512];
    ComposeRunError(error, "", restored, pieces, sizeof pieces);
    bool pathless = RunErrorInfoOf(error)->pathless;
    return (pathless ? std::string() : path) + GbkToUtf8(pieces);
}

std::string ResultText(const std::string& path, int64_t written, bool truncated) {
    char pieces[512];
    ComposeResultText("", written, truncated, pieces, sizeof pieces);
    // Kept exactly as the result box shows it, \r\n line breaks included;
    // the terminal printer turns them into \n.
    return path + GbkToUtf8(pieces);
}

StepReport ReportOf(int step, const std::string& path, const StepOutcome& outcome) {
    StepReport r;
    r.step = step;
    r.target = path;
    r.status = StepUnchanged;
    r.error = outcome.error;
    r.reason = ReasonText(outcome.osError);
    r.written = outcome.written;
    r.truncated = outcome.truncated;
    r.backupMade = outcome.backupMade;
    if (r.backupMade) r.backup = r.target + ".bak";
    r.backupError = ReasonText(outcome.backupError);
    r.restored = outcome.restored;
    return r;
}

// The size and CRC-32 of the file at path; false when it cannot be read.
bool SizeAndCrc(const std::string& path, const FileLayer* files, uint32_t* size, uint32_t* crc) {
    RunShell shell = {};
    shell.files = files;
    const FileLayer* f = ShellFiles(&shell);
    PlatformFile file;
    int32_t length = 0;
    if (!f->open(f->context, path.c_str(), FileReadOnly, &file)) return false;
    bool sized = f->size(f->context, file, &length);
    f->close(f->context, file);
    FileFailure failure;
    *size = (uint32_t)length;
    return sized && FileCrc32(path.c_str(), &shell, crc, &failure);
}

// A target of a step that knows several builds, which is the result of one
// of them and none of their originals, has been patched before.
bool IsKnownResult(const std::string& path, const StepVersions* versions, const FileLayer* files) {
    uint32_t size = 0, crc = 0;
    if (!versions || !SizeAndCrc(path, files, &size, &crc)) return false;
    bool result = false;
    for (int i = 0; i < versions->count; i++) {
        const KnownVersion& k = versions->list[i];
        if (k.size == size && k.crc == crc) return false;
        result = result || (k.resultSize == size && k.resultCrc == crc);
    }
    return result;
}

// A target that failed the step's size or CRC check but is exactly the
// result the trailer promises has been patched before.
bool IsAlreadyPatched(const std::string& path, const StepResult* result, const FileLayer* files) {
    uint32_t size = 0, crc = 0;
    return result && result->known && SizeAndCrc(path, files, &size, &crc) &&
           size == result->size && crc == result->crc;
}

void AddOpCounts(const PatchStep& step, const std::vector<OpReport>& ops, StepReport* r) {
    for (int32_t i = 0; i < step.opCount && (size_t)i < ops.size(); i++) {
        bool search =
            IsSearchKind(step.ops[i].kind > OpTruncate ? (uint8_t)OpReplaceAll : step.ops[i].kind);
        r->ops.push_back(
            {search ? (int64_t)ops[(size_t)i].replacedAt.size() : -1, ops[(size_t)i].written});
    }
    StepSimulation sim;
    sim.ops = ops;
    r->opLines = OpSummaries(step, sim);
}

} // namespace

const char* StepStatusName(StepStatus status) {
    static const char* const names[] = {"patched", "unchanged", "failed", "skipped",
                                        "already-patched"};
    return names[status];
}

std::vector<std::string> ChooseTargets(const PatchData& patch,
                                       const std::vector<std::string>& given,
                                       std::string* usageError) {
    int count = patch.header.stepCount;
    if ((int)given.size() > count) {
        *usageError = std::to_string(given.size()) + " targets for a patch of " +
                      std::to_string(count) + (count == 1 ? " step" : " steps");
        return {};
    }
    std::vector<std::string> paths(given);
    for (int i = (int)given.size(); i < count; i++) {
        const PatchText& name = patch.steps[i].targetName;
        if (IsQuotedName(name.bytes, name.length)) {
            *usageError = "step " + std::to_string(i + 1) + " names no file, only " +
                          GbkToUtf8(std::string(name.bytes, name.length)) + "; give its TARGET";
            return {};
        }
        paths.push_back(GbkToUtf8(std::string(name.bytes, name.length)));
    }
    return paths;
}

int ApplyPatch(const PatchData& patch, const std::vector<std::string>& paths,
               const ApplyOptions& options, std::vector<StepReport>* reports, std::ostream& err) {
    ToolShell tool;
    tool.bar.enabled = options.progress;
    tool.backup = options.backup;
    RunShell shell = {};
    shell.context = &tool;
    shell.files = options.files ? options.files : TargetFileLayer();
    shell.progress = OnProgress;
    shell.phase = OnPhase;
    shell.backupWanted = OnBackupWanted;
    const PatchTrailer* trailer = options.trailer;

    int count = patch.header.stepCount;
    for (int i = 0; i < count && i < (int)paths.size(); i++) {
        const std::string& path = paths[i];
        StepOutcome outcome;
        tool.bar.label = "";
        const StepResult* result =
            trailer && i < trailer->stepCount ? &trailer->results[i] : nullptr;
        shell.result = result;
        const StepVersions* versions =
            trailer && i < trailer->stepCount && trailer->versions[i].count ? &trailer->versions[i]
                                                                            : nullptr;
        shell.versions = versions;
        std::vector<OpReport> ops;
        bool known = IsKnownResult(path, versions, shell.files);
        if (known)
            memset(&outcome, 0, sizeof outcome);
        else if (options.dryRun)
            DryRunStep(patch.steps[i], path, result, &outcome, &ops, versions);
        else
            RunStepCore(&patch.steps[i], path.c_str(), &shell, &outcome);
        ClearBar(&tool.bar);
        StepReport r = ReportOf(i + 1, path, outcome);
        if (known || ((outcome.error == RunSizeMismatch || outcome.error == RunCrcMismatch) &&
                      IsAlreadyPatched(path, result, shell.files))) {
            r.error = RunOk;
            r.status = StepAlreadyPatched;
            r.message = path + ": already patched; nothing written";
            reports->push_back(r);
            continue;
        }
        if (options.backup && !options.dryRun && outcome.error != RunNoFile && !r.backupMade &&
            !r.backupError.empty())
            err << "step " << r.step << "/" << count << ": no backup made: " << r.backupError
                << "\n";
        bool last = i + 1 == count;
        if (outcome.error != RunOk) {
            r.message = ErrorText(outcome.error, outcome.restored, path);
            err << "step " << r.step << "/" << count << ": " << r.message << "\n";
            if (!r.reason.empty()) err << "  reason: " << r.reason << "\n";
            // The dialog asks whether to skip only when more steps follow, and
            // only after a failed check: a step that may have changed its
            // file, or could not read it, is never passed over.
            const RunErrorInfo* info = RunErrorInfoOf(outcome.error);
            bool skip = !last && options.skipFailed && info->exitCode == 1 && !info->changesFile;
            r.status = skip ? StepSkipped : StepFailed;
            reports->push_back(r);
            if (!skip) return info->exitCode;
            continue;
        }
        if (options.dryRun) {
            AddOpCounts(patch.steps[i], ops, &r);
            r.wouldWrite = outcome.written;
            r.wouldTruncate = outcome.truncated;
            r.written = 0;
            r.truncated = false;
            r.message = path + ": the checks passed; dry run, nothing written; " +
                        std::to_string(outcome.written) + " bytes would be written" +
                        (outcome.truncated ? ", and the file cut" : "");
        } else {
            r.status = outcome.written != 0 || outcome.truncated ? StepPatched : StepUnchanged;
            r.message = ResultText(path, outcome.written, outcome.truncated);
        }
        reports->push_back(r);
    }
    return 0;
}
