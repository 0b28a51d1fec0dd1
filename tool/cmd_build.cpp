// `selfpatch build DESC -o OUT.exe`: a patcher from a description, each step
// that names its original run on it first.
#include <CLI/CLI.hpp>

#include "platform/tool_files.h"
#include "tool/command_support.h"
#include "tool/commands.h"
#include "tool/description.h"
#include "tool/patch_model.h"
#include "tool/patcher_writer.h"
#include "tool/simulate.h"

namespace {

struct BuildArgs {
    std::string desc, output, stub;
    bool noTrailer = false, strict = false;
};

// Runs every step that names an original on it in memory, prints what each
// op did to out and the problems to err, and fills results (one per step;
// known for a step that checks the CRC). ExitDone, or ExitPatchData when an
// op is in error (nothing may be written then).
int CheckOriginals(const ToolPatch& patch, bool strict, std::vector<StepResult>* results,
                   std::ostream& out, std::ostream& err) {
    const PatchData& p = patch.data;
    results->assign(p.header.stepCount, StepResult{0, 0, 0});
    std::vector<std::string> errors, warnings;
    for (int i = 0; i < p.header.stepCount; i++) {
        if (patch.originals[i].empty()) continue;
        const PatchStep& step = p.steps[i];
        StepSimulation sim;
        if (!SimulateStep(step, patch.originals[i], true, &sim)) {
            errors.push_back("step " + std::to_string(i + 1) + ": running it on its original " +
                             patch.originals[i] + " failed: " + sim.error);
            continue;
        }
        out << "step " << i + 1 << " on " << patch.originals[i] << ": result "
            << SizeAndCrcText(sim.size, sim.crc) << "\n";
        for (const std::string& line : OpSummaries(step, sim)) out << "  " << line << "\n";
        JudgeStep(step, i + 1, sim, patch.expects[i], strict, &errors, &warnings);
        if (step.checkCrc) (*results)[(size_t)i] = {1, sim.size, sim.crc};
    }
    for (const std::string& w : warnings) err << "warning: " << w << "\n";
    return errors.empty() ? ExitDone : ReportAll(err, ExitPatchData, errors);
}

int RunBuild(const BuildArgs& a, const ToolIo& io) {
    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    DescriptionResult r = LoadDescription(a.desc, patch.get());
    if (r.status != DescriptionRead)
        return ReportAll(io.err, r.status == DescriptionBroken ? ExitPatchData : ExitFileError,
                         r.errors);
    std::vector<StepResult> results;
    // A patcher written to the standard output keeps the report off it.
    std::ostream& report = FileIsStandardOutput(a.output.c_str()) ? io.err : io.out;
    int code = CheckOriginals(*patch, a.strict, &results, report, io.err);
    if (code != ExitDone) return code;
    return WritePatcher(patch.get(), a.stub, a.output, a.noTrailer ? nullptr : &results, report,
                        io.err);
}

} // namespace

CommandRun DefineBuild(CLI::App* build) {
    auto a = std::make_shared<BuildArgs>();
    build->add_option("DESC", a->desc, "The patch description, a TOML file")->required();
    build->add_option("-o,--output", a->output, "The patcher to write (OUT.exe)")->required();
    build->add_option("--stub", a->stub,
                      "The patcher program to append the block to (default: built in)");
    build->add_flag("--no-trailer", a->noTrailer, "Append no integrity trailer after the block");
    build->add_flag("--strict", a->strict,
                    "Make occurrences that an op misses on its original errors");
    return [a](const ToolIo& io) { return RunBuild(*a, io); };
}
