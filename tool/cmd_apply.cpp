// `selfpatch apply PATCHER [TARGET...]`: a patcher's steps run as its dialog
// would run them, reported as text or JSON.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tool/apply.h"
#include "tool/command_support.h"
#include "tool/commands.h"
#include "tool/json_text.h"
#include "tool/patcher_file.h"

namespace {

// Filled by the parser through the shared pointer made in DefineApply and read once by RunApply;
// noBackup is turned around into ApplyOptions::backup, and an empty targets list leaves every step
// to its own target name.
struct ApplyArgs {
    std::string patcher;
    std::vector<std::string> targets;
    bool noBackup = false, skipFailed = false, dryRun = false, json = false;
};

// Numbers the ops from 1 in list order. For example, ops {bytes 4, replacements -1} give
// [{"op":1,"bytes":4,"replacements":null}].
nlohmann::json OpsToJson(const std::vector<OpCount>& ops) {
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < ops.size(); i++) {
        nlohmann::json op = {{"op", i + 1}, {"bytes", ops[i].bytes}};
        // A negative replacement count is written as JSON null, never as a number.
        op["replacements"] =
            ops[i].replacements < 0 ? nlohmann::json(nullptr) : nlohmann::json(ops[i].replacements);
        list.push_back(op);
    }
    return list;
}

// Builds one object per StepReport under "steps". Empty texts go in as null through orNull, and
// texts are passed through ValidUtf8 before they reach the JSON.
nlohmann::json ReportsToJson(const std::vector<StepReport>& reports) {
    nlohmann::json steps = nlohmann::json::array();
    auto orNull = [](const std::string& text) {
        return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(ValidUtf8(text));
    };
    for (const StepReport& r : reports) {
        // CodesOf gives no name for some codes; then "error" is null.
        const char* error = CodesOf(r.error).name;
        nlohmann::json s = {{"step", r.step},
                            {"status", StepStatusName(r.status)},
                            {"error", error ? nlohmann::json(error) : nlohmann::json(nullptr)},
                            {"bytes_written", r.written},
                            {"truncated", r.truncated},
                            {"backup_error", orNull(r.backupError)},
                            {"reason", orNull(r.error != RunOk ? r.reason : "")},
                            {"restored", r.restored},
                            {"changed", r.changed},
                            {"message", ValidUtf8(r.message)},
                            {"summary", ValidUtf8(r.summary)}};
        SetPath(s, "target", r.target);
        // A backup path is given only when this run made or reused one; otherwise "backup" is
        // null.
        if (r.backupMade || r.backupReused)
            SetPath(s, "backup", r.backup);
        else
            s["backup"] = nullptr;
        // A dry run's counts: of the op records, and of a compact program,
        // which has no op records of its own.
        if (!r.opLines.empty() || !r.ops.empty() || r.wouldWrite != 0 || r.wouldTruncate) {
            // These keys exist only under the test above; a step without dry-run counts lacks them
            // rather than holding zeros.
            s["would_write"] = r.wouldWrite;
            s["would_truncate"] = r.wouldTruncate;
            s["ops"] = OpsToJson(r.ops);
        }
        steps.push_back(s);
    }
    return {{"steps", steps}};
}

// A failed step prints a line here only when it was skipped. A successful one prints its summary,
// then the patcher's message when it differs, its op lines and its backup line.
void ReportsAsText(const std::vector<StepReport>& reports, std::ostream& out) {
    for (const StepReport& r : reports) {
        if (r.error != RunOk) {
            if (r.status == StepSkipped)
                out << "step " << r.step << ": skipped, " << r.target << " left as it was\n";
            continue;
        }
        out << "step " << r.step << ": " << r.summary << "\n";
        // The patcher's own words after ours, as its result box shows them.
        if ((r.status == StepPatched || r.status == StepUnchanged) && r.message != r.summary)
            out << IndentedLines(r.message) << "\n";
        for (const std::string& line : r.opLines) out << "  " << line << "\n";
        if (r.backupMade) out << "  backup: " << r.backup << "\n";
        if (r.backupReused) out << "  backup: " << r.backup << ", kept from an earlier run\n";
    }
}

// The patcher is loaded before the targets are chosen, because ChooseTargets reads the patcher's
// step data. The reports are rendered whether ApplyPatch returns or throws.
int RunApply(const ApplyArgs& a, const ToolIo& io) {
    LoadedPatcher patcher;
    int code = LoadPatcherInOrder("apply", a.patcher, a.targets, &patcher, io.err);
    if (code != ExitDone) return code;
    ApplyOptions options;
    options.backup = !a.noBackup;
    options.skipFailed = a.skipFailed;
    options.dryRun = a.dryRun;
    options.progress = io.terminal;
    // These point into the local patcher, which lives until RunApply returns, past the ApplyPatch
    // call that reads them.
    options.trailer = &patcher.trailer;
    options.compact = &patcher.compact;
    std::string usage;
    std::vector<std::string> paths = ChooseTargets(patcher.data, a.targets, &usage);
    // A non-empty usage means the given targets do not fit the patcher's steps; the run stops
    // before any file is touched.
    if (!usage.empty()) return Fail(io.err, ExitUsage, "apply: " + usage);
    std::vector<StepReport> reports;
    // Captures reports by reference, so it prints whatever ApplyPatch has pushed so far.
    auto render = [&] {
        if (a.json)
            io.out << JsonText(ReportsToJson(reports)) << "\n";
        else
            ReportsAsText(reports, io.out);
    };
    try {
        code = ApplyPatch(patcher.data, paths, options, &reports, io.err);
    } catch (...) {
        // The steps that ended are said before the error that stopped the
        // run: their files were changed.
        render();
        // Rethrown after the partial report, so the caller still sees the error.
        throw;
    }
    render();
    return code;
}

} // namespace

CommandRun DefineApply(CLI::App* apply) {
    auto a = std::make_shared<ApplyArgs>();
    apply->add_option("PATCHER", a->patcher, "A patcher made by build or diff")->required();
    apply->add_option(
        "TARGET", a->targets,
        "The file for each step, in order; a step without one takes its own target name");
    apply->add_flag("--no-backup", a->noBackup, "Make no TARGET.bak copy");
    apply->add_flag("--skip-failed", a->skipFailed,
                    "Go on with the next step when a step's check fails");
    apply->add_flag("--dry-run", a->dryRun,
                    "Run the steps in memory and report what they would write; write nothing");
    apply->add_flag("--json", a->json, "Print the outcome as one JSON object");
    return [a](const ToolIo& io) { return RunApply(*a, io); };
}
