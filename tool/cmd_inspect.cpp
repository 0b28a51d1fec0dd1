// `selfpatch inspect PATCHER [--json]`: what a patcher holds.
#include <CLI/CLI.hpp>

#include "tool/branding.h"
#include "tool/command_support.h"
#include "tool/commands.h"
#include "tool/inspect.h"
#include "tool/json_text.h"
#include "tool/patch_model.h"
#include "tool/patcher_file.h"

namespace {

struct InspectArgs {
    std::string patcher;
    bool json = false;
};

// Loads the patcher, warns about each step filter the dialog would show broken, then prints the
// block, trailer, compact section and file marks as JSON or as text.
int RunInspect(const InspectArgs& a, const ToolIo& io) {
    LoadedPatcher patcher;
    int code = LoadPatcher(a.patcher, &patcher, io.err);
    if (code != ExitDone) return code;
    const PatchData& patch = patcher.data;
    // Bounded by MaxSteps as well as the header's count, so a larger count never reads past
    // MaxSteps steps.
    for (int i = 0; i < patch.header.stepCount && i < MaxSteps; i++) {
        std::string split = FilterSplitProblem(TextOf(patch.steps[i].filter));
        if (!split.empty())
            io.err << "warning: step " << i + 1 << ", filter: " << split
                   << "; the patcher's file dialog shows the list broken there\n";
    }
    if (a.json) {
        // The block's JSON gets the trailer and then the compact section added; block_offset is
        // where the block's marker sits in the file.
        nlohmann::json j = WithCompact(WithTrailer(PatchToJson(patch), patcher.trailer),
                                       patcher.compact, patch.header.stepCount);
        j["block_offset"] = patcher.markerOffset;
        // The signature and the branding are the file's, not the block's.
        AddPatcherMarks(patcher.image, &j);
        io.out << JsonText(j) << "\n";
    } else {
        io.out << PatchToText(patch, patcher.markerOffset) << TrailerText(patcher.trailer)
               << CompactText(patcher.compact, patch.header.stepCount)
               << PatcherMarksText(patcher.image);
    }
    return ExitDone;
}

} // namespace

CommandRun DefineInspect(CLI::App* inspect) {
    auto a = std::make_shared<InspectArgs>();
    inspect->add_option("PATCHER", a->patcher, "A patcher made by build or diff")->required();
    inspect->add_flag("--json", a->json, "Print the block as JSON");
    return [a](const ToolIo& io) { return RunInspect(*a, io); };
}
