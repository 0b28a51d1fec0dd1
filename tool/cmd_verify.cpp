// `selfpatch verify PATCHER FILE... [--expect RESULT...]`: each step run on
// its file in memory, and what each op did, judged.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tool/command_support.h"
#include "tool/commands.h"
#include "tool/json_text.h"
#include "tool/patch_model.h"
#include "tool/patcher_file.h"
#include "tool/simulate.h"
#include "tool/target_verdict.h"

namespace {

// The parsed command line: one file per step in order, and optionally one --expect file for each
// of the first steps.
struct VerifyArgs {
    std::string patcher;
    std::vector<std::string> files, expected;
    bool json = false;
};

// A comparison that was made (1 the same, 0 not) or not made (-1).
enum Match { NotCompared = -1, Differs = 0, Same = 1 };

// Everything verify found for one step. Text mode prints lines, then warnings, then errors. sim,
// the match fields and lines are filled only when simulated is true.
struct VerifiedStep {
    size_t step; // from 1
    std::string file;
    bool simulated = false; // sim holds the result
    StepSimulation sim;
    Match matchesTrailer = NotCompared, matchesExpect = NotCompared;
    std::vector<std::string> lines, errors, warnings;
};

// ok turns false on any step's error or warning. code holds the first non-done exit code a step
// gave, or ExitCheckFailed when only checks failed.
struct VerifyReport {
    std::vector<VerifiedStep> steps;
    bool ok = true;
    int code = ExitDone;
};

// The result against what the trailer promises for this file: the result of
// its known build, or the step's one result.
void CompareWithTrailer(const PatchTrailer& trailer, size_t i, const KnownVersion* build,
                        VerifiedStep* s) {
    // The trailer can promise a result for a known build or for the step as a whole, and a matched
    // known build wins. With neither, there is nothing to compare, so matchesTrailer stays
    // NotCompared.
    const StepResult* promised = PromisedResult(&trailer, i);
    uint32_t size = build ? build->resultSize : promised ? promised->size : 0;
    uint32_t crc = build ? build->resultCrc : promised ? promised->crc : 0;
    if (!build && !promised) return;
    // Only size and CRC-32 are compared, not the bytes themselves.
    bool same = size == s->sim.size && crc == s->sim.crc;
    s->matchesTrailer = same ? Same : Differs;
    if (!same)
        s->errors.push_back(std::string("the result is not the one the trailer promises") +
                            (build ? " for this build" : "") + " (" + SizeAndCrcText(size, crc) +
                            ")");
}

// One step on its file; false with the exit code when an input cannot be
// read.
bool VerifyStep(const LoadedPatcher& patcher, size_t i, const VerifyArgs& a, VerifiedStep* s,
                int* code, std::ostream& err) {
    // i indexes both the step and its file. An unreadable file stops the whole command, with no
    // report, before this step runs.
    const PatchStep& step = patcher.data.steps[i];
    s->step = i + 1;
    s->file = a.files[i];
    std::string original;
    *code = ReadInput(a.files[i], PatchableFileLimit, ExitFileError, &original, err);
    if (*code != ExitDone) return false;
    // The run's own verdict on the file, as apply would reach it, with
    // nothing written.
    StepTerms terms = TermsOf(&patcher.trailer, i, &patcher.compact);
    terms.checksOnly = true;
    StepOutcome verdict;
    std::vector<OpReport> unused;
    DryRunStep(step, a.files[i], &terms, &verdict, &unused);
    const StepVersions* builds = KnownBuilds(&patcher.trailer, i);
    // Only a known-build verdict selects an entry of the step's build list, which then decides
    // what the trailer's promise is checked against.
    const KnownVersion* build =
        verdict.verdict == VerdictKnownBuild ? &builds->list[verdict.knownBuild] : nullptr;
    // Only the first fitting case is reported. A CRC mismatch is blamed on the step's own CRC
    // check when the step has one and the file's CRC differs from it; otherwise the file matched
    // none of the known builds. An already-patched file is only a warning, but any warning still
    // makes the report fail.
    if (verdict.error == RunSizeMismatch)
        s->errors.push_back("the file's size is not the " + std::to_string(step.expectedSize) +
                            " bytes the step checks for");
    else if (verdict.error == RunCrcMismatch && step.checkCrc && verdict.crc != step.expectedCrc)
        s->errors.push_back("the file's CRC-32 is not the " + Crc32Hex(step.expectedCrc) +
                            " the step checks for");
    else if (verdict.error == RunCrcMismatch)
        s->errors.push_back("the file is refused: it is none of the " +
                            std::to_string(builds ? builds->count : 0) + " builds the step knows");
    else if (verdict.verdict == VerdictAlreadyPatched)
        s->warnings.push_back("the file already is the step's result: apply leaves it alone");
    // The simulation runs whatever the verdict was, so operation results are shown even for a
    // refused file.
    if (!SimulateStep(step, a.files[i], true, &s->sim, &patcher.compact, (int)i)) {
        // The file could not be read as the run went: not a verdict on it.
        s->errors.push_back("the operations failed: " + s->sim.error);
        *code = ExitFileError;
        // Returning true keeps this step in the report and lets later steps run. The file-error
        // code set here becomes the command's exit code unless an earlier step already set one.
        return true;
    }
    s->simulated = true;
    JudgeStep(step, (int)i + 1, s->sim, {}, false, &s->errors, &s->warnings);
    // The per-op summary lines are used only by the text report; the JSON report builds its op
    // list from sim.
    s->lines = OpSummaries(step, s->sim);
    CompareWithTrailer(patcher.trailer, i, build, s);
    // --expect files pair with steps from the first on; steps beyond them stay NotCompared.
    if (i < a.expected.size()) {
        std::string want;
        *code = ReadInput(a.expected[i], PatchableFileLimit, ExitFileError, &want, err);
        if (*code != ExitDone) return false;
        bool same = want.size() == s->sim.size && Crc32Of(want) == s->sim.crc;
        s->matchesExpect = same ? Same : Differs;
        if (!same)
            s->errors.push_back("the result is not " + a.expected[i] + " (" +
                                SizeAndCrcText((uint32_t)want.size(), Crc32Of(want)) + ")");
    }
    return true;
}

// JSON null for a comparison not made, otherwise true or false.
nlohmann::json MatchJson(Match m) {
    return m == NotCompared ? nlohmann::json() : nlohmann::json(m == Same);
}

nlohmann::json ReportToJson(const VerifyReport& report) {
    nlohmann::json steps = nlohmann::json::array();
    for (const VerifiedStep& v : report.steps) {
        nlohmann::json s = {{"step", v.step}};
        SetPath(s, "file", v.file);
        if (v.simulated) {
            s["result"] = {{"size", v.sim.size}, {"crc", Crc32Hex(v.sim.crc)}};
            s["matches_trailer"] = MatchJson(v.matchesTrailer);
            s["matches_expect"] = MatchJson(v.matchesExpect);
            nlohmann::json ops = nlohmann::json::array();
            for (size_t j = 0; j < v.sim.ops.size(); j++) {
                nlohmann::json missed = nlohmann::json::array();
                for (const MissedMatch& m : v.sim.ops[j].missed)
                    missed.push_back({{"at", m.at}, {"why", m.why}});
                ops.push_back({{"op", j + 1},
                               {"replacements", v.sim.ops[j].replacedAt.size()},
                               {"bytes", v.sim.ops[j].written},
                               {"missed", missed}});
            }
            s["ops"] = ops;
        }
        nlohmann::json errors = nlohmann::json::array();
        // Error texts can include an --expect path as given, so each passes through ValidUtf8
        // before it becomes a JSON string.
        for (const std::string& e : v.errors) errors.push_back(ValidUtf8(e));
        s["errors"] = errors;
        s["warnings"] = v.warnings;
        steps.push_back(s);
    }
    return {{"steps", steps}, {"ok", report.ok}};
}

void ReportAsText(const VerifyReport& report, std::ostream& out) {
    for (const VerifiedStep& v : report.steps) {
        out << "step " << v.step << " on " << v.file;
        if (v.simulated) out << ": result " << SizeAndCrcText(v.sim.size, v.sim.crc);
        out << "\n";
        for (const std::string& l : v.lines) out << "  " << l << "\n";
        for (const std::string& w : v.warnings) out << "  warning: " << w << "\n";
        for (const std::string& e : v.errors) out << "  error: " << e << "\n";
    }
    out << (report.ok ? "verify: everything matches\n" : "verify: problems found\n");
}

int RunVerify(const VerifyArgs& a, const ToolIo& io) {
    LoadedPatcher patcher;
    int code = LoadPatcherInOrder("verify", a.patcher, a.files, &patcher, io.err);
    if (code != ExitDone) return code;
    // For example, three files for a two-step patch, or two --expect files with one file, are
    // usage errors reported before any step runs.
    if (a.files.size() > patcher.data.header.stepCount || a.expected.size() > a.files.size())
        return Fail(io.err, ExitUsage,
                    "verify: " + std::to_string(a.files.size()) + " files and " +
                        std::to_string(a.expected.size()) + " --expect files for a patch of " +
                        std::to_string(patcher.data.header.stepCount) +
                        " steps; give at most one of each per step");
    VerifyReport report;
    for (size_t i = 0; i < a.files.size(); i++) {
        VerifiedStep s;
        int stepCode = ExitDone;
        // A false return means an input could not be read: the command stops with that code and
        // prints no report.
        if (!VerifyStep(patcher, i, a, &s, &stepCode, io.err)) return stepCode;
        report.ok = report.ok && s.errors.empty() && s.warnings.empty();
        if (report.code == ExitDone) report.code = stepCode;
        report.steps.push_back(std::move(s));
    }
    // A file error from a step outranks failed checks. With ExitFileError from step 1 and a
    // mismatch in step 2, the command still gives ExitFileError.
    if (report.code == ExitDone && !report.ok) report.code = ExitCheckFailed;
    if (a.json)
        io.out << JsonText(ReportToJson(report)) << "\n";
    else
        ReportAsText(report, io.out);
    return report.code;
}

} // namespace

CommandRun DefineVerify(CLI::App* verify) {
    // The arguments live in a shared object because CLI11 writes into its fields during parsing,
    // after this function has returned, and the returned runner must still reach them.
    auto a = std::make_shared<VerifyArgs>();
    verify->add_option("PATCHER", a->patcher, "A patcher made by build or diff")->required();
    verify->add_option("FILE", a->files, "The file for each step, in order")->required();
    verify->add_option("--expect", a->expected, "The file each step should produce, in order");
    verify->add_flag("--json", a->json, "Print the report as one JSON object");
    return [a](const ToolIo& io) { return RunVerify(*a, io); };
}
