#include "tool/apply.h"

#include <stdio.h>
#include <string.h>

#include <chrono>

#include "engine/crc32.h"
#include "engine/ops.h"
#include "tool/patch_model.h"
#include "tool/simulate.h"
#include "tool/files.h"
#include "tool/target_verdict.h"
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
TargetState StateOf(const StepOutcome& outcome) {
    return outcome.restored  ? TargetRestored
           : outcome.changed ? TargetMaybeChanged
                             : TargetUnchanged;
}

std::string ErrorText(const StepOutcome& outcome, const std::string& path) {
    char pieces[512];
    ComposeRunError(outcome.error, "", StateOf(outcome), BackupMissing(&outcome), pieces,
                    sizeof pieces);
    bool pathless = RunErrorInfoOf(outcome.error)->pathless;
    return (pathless ? std::string() : path) + GbkToUtf8(pieces);
}

// What a refused or failed step came to, in English: the check that
// refused the file, or the stage that failed, and what became of the file.
std::string FailureSummary(const StepOutcome& outcome, const std::string& path) {
    std::string text = (path.empty() ? "" : path + ": ") + CodesOf(outcome.error).what;
    if (RunErrorInfoOf(outcome.error)->changesFile) {
        TargetState state = StateOf(outcome);
        text += state == TargetRestored    ? "; the original was put back from the backup"
                : state == TargetUnchanged ? "; the file was not changed"
                                           : "; the file may be partly changed";
    }
    return text;
}

std::string SuccessSummary(const StepReport& r) {
    if (r.status == StepUnchanged) return "ran on " + r.target + "; nothing needed writing";
    return "patched " + r.target + " (" + std::to_string(r.written) +
           (r.written == 1 ? " byte" : " bytes") + " written" + (r.truncated ? ", file cut" : "") +
           ")";
}

std::string ResultText(const std::string& path, const StepOutcome& outcome) {
    char pieces[512];
    ComposeResultText("", outcome.written, outcome.truncated, BackupMissing(&outcome), pieces,
                      sizeof pieces);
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
    if (r.backupMade || outcome.backupReused) r.backup = r.target + ".bak";
    r.backupError = ReasonText(outcome.backupError);
    r.restored = outcome.restored;
    r.changed = outcome.changed;
    r.backupReused = outcome.backupReused;
    return r;
}

void AddOpCounts(const PatchStep& step, const std::vector<OpReport>& ops, StepReport* r) {
    for (int32_t i = 0; i < step.opCount && (size_t)i < ops.size(); i++) {
        bool search = IsSearchKind(KindRunAs(step.ops[i].kind));
        r->ops.push_back(
            {search ? (int64_t)ops[(size_t)i].replacedAt.size() : -1, ops[(size_t)i].written});
    }
    StepSimulation sim;
    sim.ops = ops;
    r->opLines = OpSummaries(step, sim);
}

} // namespace

std::string TerminalLines(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

std::string IndentedLines(const std::string& text) {
    std::string out = "  ";
    for (char c : TerminalLines(text)) out += c == '\n' ? std::string("\n  ") : std::string(1, c);
    return out;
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
    shell.files = options.files ? options.files : ToolFiles();
    shell.progress = OnProgress;
    shell.phase = OnPhase;
    shell.backupWanted = OnBackupWanted;
    const PatchTrailer* trailer = options.trailer;

    int count = patch.header.stepCount;
    for (int i = 0; i < count && i < (int)paths.size(); i++) {
        const std::string& path = paths[i];
        StepOutcome outcome;
        tool.bar.label = "";
        // The run judges the target once, by what the trailer says.
        StepTerms terms = TermsOf(trailer, (size_t)i, options.compact);
        std::vector<OpReport> ops;
        if (options.dryRun)
            DryRunStep(patch.steps[i], path, &terms, &outcome, &ops);
        else
            RunStepCore(&patch.steps[i], path.c_str(), &terms, &shell, &outcome);
        ClearBar(&tool.bar);
        StepReport r = ReportOf(i + 1, path, outcome);
        if (outcome.error == RunOk && outcome.verdict == VerdictAlreadyPatched) {
            r.error = RunOk;
            r.status = StepAlreadyPatched;
            r.message = path + ": already patched; nothing written";
            r.summary = r.message;
            reports->push_back(r);
            continue;
        }
        if (options.backup && !options.dryRun && outcome.error != RunNoFile && !r.backupMade &&
            !r.backupError.empty())
            err << "step " << r.step << "/" << count << ": no backup made: " << r.backupError
                << "\n";
        bool last = i + 1 == count;
        if (outcome.error != RunOk) {
            const RunErrorCodes& codes = CodesOf(outcome.error);
            r.message = ErrorText(outcome, path);
            r.summary = FailureSummary(outcome, path);
            err << "step " << r.step << "/" << count << ": " << r.summary << "\n"
                << IndentedLines(r.message) << "\n";
            if (!r.reason.empty()) err << "  reason: " << r.reason << "\n";
            // The dialog asks whether to skip only when more steps follow, and
            // only after a failed check: a step that may have changed its
            // file, or could not read it, is never passed over.
            // Memory, not the file, failed the step: it stops the command, as
            // any allocation of the tool's own that fails does.
            bool noMemory = outcome.osError == FileErrorNoMemory;
            bool skip = !last && options.skipFailed && codes.skippable && !noMemory;
            r.status = skip ? StepSkipped : StepFailed;
            reports->push_back(r);
            if (noMemory) err << "selfpatch: out of memory; the command stopped there\n";
            if (!skip) return noMemory ? ExitInternal : codes.code;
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
            r.summary = r.message;
        } else {
            r.status = outcome.written != 0 || outcome.truncated ? StepPatched : StepUnchanged;
            r.message = ResultText(path, outcome);
            r.summary = SuccessSummary(r);
        }
        reports->push_back(r);
    }
    return ExitDone;
}
