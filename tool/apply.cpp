#include "tool/apply.h"

#include <stdio.h>
#include <string.h>

#include "engine/gbk_texts.h"
#include "engine/ops.h"
#include "tool/patch_model.h"
#include "tool/text_convert.h"

namespace {

// The terminal bar: what is being done, and the percentage the core sends.
const char* barLabel = "";
bool barShown;

void DrawBar(int32_t percent) {
    if (percent < 0) percent = 0;
    if (percent > 100) percent = 100;
    char bar[41];
    int filled = percent * 40 / 100;
    for (int i = 0; i < 40; i++) bar[i] = i < filled ? '#' : '.';
    bar[40] = 0;
    fprintf(stderr, "\r%-10s [%s] %3d%%", barLabel, bar, (int)percent);
    fflush(stderr);
    barShown = true;
}

void ClearBar() {
    if (!barShown) return;
    fprintf(stderr, "\r%70s\r", "");
    fflush(stderr);
    barShown = false;
}

void CrcProgress(int32_t done, int32_t total) {
    if (total > 0) DrawBar(ProgressPercent(done, total));
}

void SetStatus(const char* text) {
    barLabel = strcmp(text, TextCheckingCrc) == 0 ? "checksum" : "patching";
}

// The run's texts with the path as the user gave it (the OS's encoding)
// and the system's own pieces converted from GBK.
std::string ErrorText(RunError error, const std::string& path) {
    char pieces[512];
    ComposeRunError(error, "", pieces, sizeof pieces);
    return (error == RunNoFile ? std::string() : NativeToUtf8(path)) + GbkToUtf8(pieces);
}

std::string ResultText(const std::string& path, int32_t written, bool truncated) {
    char pieces[512];
    ComposeResultText("", written, truncated, pieces, sizeof pieces);
    // Kept exactly as the result box shows it, \r\n line breaks included;
    // the terminal printer turns them into \n.
    return NativeToUtf8(path) + GbkToUtf8(pieces);
}

} // namespace

const char* RunErrorName(RunError error) {
    switch (error) {
    case RunOk: return nullptr;
    case RunNoFile: return "no-file";
    case RunOpenFailed: return "open";
    case RunSizeMismatch: return "size";
    case RunCrcMismatch: return "crc";
    }
    return nullptr;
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
        bool quoted = name.length > 0 && name.bytes[0] == '"' && name.bytes[name.length - 1] == '"';
        if (quoted) {
            *usageError = "step " + std::to_string(i + 1) + " names no file, only " +
                          GbkToUtf8(TextOf(name)) + "; give its TARGET";
            return {};
        }
        paths.push_back(GbkToNative(TextOf(name)));
    }
    return paths;
}

int ApplyPatch(const PatchData& patch, const std::vector<std::string>& paths,
               const ApplyOptions& options, std::vector<StepReport>* reports, std::ostream& err) {
    static bool wantBackup;
    wantBackup = options.backup;
    RunShell shell = {};
    shell.setStatus = SetStatus;
    shell.backupWanted = [] { return wantBackup; };
    shell.crcProgress = options.progress ? CrcProgress : nullptr;
    shell.dryRun = options.dryRun;
    SetProgressSink(options.progress ? DrawBar : nullptr);

    int count = patch.header.stepCount;
    int code = 0;
    for (int i = 0; i < count && i < (int)paths.size(); i++) {
        const std::string& path = paths[i];
        StepOutcome outcome;
        barLabel = "";
        RunStepCore(&patch.steps[i], path.c_str(), &shell, &outcome);
        ClearBar();
        StepReport r;
        r.step = i + 1;
        r.target = NativeToUtf8(path);
        r.error = outcome.error;
        r.written = outcome.written;
        r.truncated = outcome.truncated;
        r.backupMade = outcome.backupMade;
        if (r.backupMade) r.backup = r.target + ".bak";
        bool last = i + 1 == count;
        if (outcome.error != RunOk) {
            r.message = ErrorText(outcome.error, path);
            err << "step " << r.step << "/" << count << ": " << r.message << "\n";
            // The dialog asks whether to skip only when more steps follow.
            bool skip = !last && options.skipFailed;
            r.status = skip ? "skipped" : "failed";
            reports->push_back(r);
            if (!skip) {
                code = 1;
                break;
            }
            continue;
        }
        if (options.dryRun) {
            r.status = "unchanged";
            r.message = NativeToUtf8(path) + ": the checks passed; dry run, nothing written";
        } else {
            r.status = outcome.written != 0 || outcome.truncated ? "patched" : "unchanged";
            r.message = ResultText(path, outcome.written, outcome.truncated);
        }
        reports->push_back(r);
    }
    SetProgressSink(nullptr);
    return code;
}
