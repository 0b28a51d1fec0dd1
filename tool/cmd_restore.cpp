// `selfpatch restore PATCHER [TARGET...]`: each step's backup put back.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tool/apply.h"
#include "tool/command_support.h"
#include "tool/commands.h"
#include "tool/json_text.h"
#include "tool/patcher_file.h"
#include "tool/restore.h"

namespace {

struct RestoreArgs {
    std::string patcher;
    std::vector<std::string> targets;
    bool keepBackup = false, force = false, json = false;
};

// One object per restored step under "steps"; the status is the name CodesOf gives for its code.
nlohmann::json ReportToJson(const std::vector<RestoredStep>& report) {
    nlohmann::json steps = nlohmann::json::array();
    for (const RestoredStep& r : report) {
        nlohmann::json s = {{"step", r.step},
                            {"status", CodesOf(r.status).name},
                            {"message", ValidUtf8(r.message)}};
        SetPath(s, "target", r.target);
        SetPath(s, "backup", r.backup);
        steps.push_back(s);
    }
    return {{"steps", steps}};
}

// Loads the patcher and chooses the targets as apply does, then lets RestoreSteps restore every
// step before anything is printed.
int RunRestore(const RestoreArgs& a, const ToolIo& io) {
    LoadedPatcher patcher;
    int code = LoadPatcherInOrder("restore", a.patcher, a.targets, &patcher, io.err);
    if (code != ExitDone) return code;
    std::string usage;
    std::vector<std::string> paths = ChooseTargets(patcher.data, a.targets, &usage);
    if (!usage.empty()) return Fail(io.err, ExitUsage, "restore: " + usage);
    std::vector<RestoredStep> report =
        RestoreSteps(patcher.data, patcher.trailer, paths, a.keepBackup, a.force);
    int result = ExitDone;
    for (const RestoredStep& r : report) {
        ExitCode stepCode = CodesOf(r.status).code;
        // The first step that did not end in ExitDone sets the exit code; later failures do not
        // change it. Example: Done, X, Y gives X.
        if (stepCode != ExitDone && result == ExitDone) result = stepCode;
        // In text mode successful steps go to out and the rest to err.
        if (!a.json)
            (stepCode == ExitDone ? io.out : io.err)
                << "step " << r.step << ": " << r.message << "\n";
    }
    // In JSON mode nothing is printed per step; the whole report is printed once, whatever the
    // exit code.
    if (a.json) io.out << JsonText(ReportToJson(report)) << "\n";
    return result;
}

} // namespace

// Binds the restore options into one shared RestoreArgs that the returned run reads.
CommandRun DefineRestore(CLI::App* restore) {
    auto a = std::make_shared<RestoreArgs>();
    restore->add_option("PATCHER", a->patcher, "The patcher whose steps made the backups")
        ->required();
    restore->add_option(
        "TARGET", a->targets,
        "The file for each step, in order; a step without one takes its own target name");
    restore->add_flag("--keep-backup", a->keepBackup, "Keep TARGET.bak after restoring");
    restore->add_flag("--force", a->force, "Restore a backup that is not the step's original");
    restore->add_flag("--json", a->json, "Print the outcome as one JSON object");
    return [a](const ToolIo& io) { return RunRestore(*a, io); };
}
