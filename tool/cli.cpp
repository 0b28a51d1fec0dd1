#include "tool/cli.h"

#include <algorithm>
#include <filesystem>

#include <CLI/CLI.hpp>

#include "tool/apply.h"
#include "tool/description.h"
#include "tool/diff.h"
#include "tool/files.h"
#include "tool/inspect.h"
#include "tool/patch_model.h"
#include "tool/stub.h"
#include "tool/text_convert.h"

namespace fs = std::filesystem;

namespace {

const char* const Version = "selfpatch 1.0.0";

int Fail(std::ostream& err, int code, const std::string& message) {
    err << "selfpatch: " << message << "\n";
    return code;
}

// Reads one of the tool's inputs, path in the system's own encoding; on
// failure says why on err and gives the exit code. tooLargeCode: the code
// when the file is at or above limit.
int ReadInput(const std::string& path, uint64_t limit, int tooLargeCode, std::string* bytes,
              std::ostream& err) {
    std::string utf8 = NativeToUtf8(path);
    ReadOutcome r = ReadInputFile(utf8, limit, bytes);
    if (r.status == ReadOk) return ExitDone;
    return Fail(err, r.status == ReadTooLarge ? tooLargeCode : ExitFileError,
                ReadFailureText(utf8, r, limit));
}

// Writes an output, path in the system's own encoding; a failure keeps the
// old file.
int WriteOutput(const std::string& path, const std::string& bytes, std::ostream& err) {
    std::string reason;
    if (WriteOutputFile(NativeToUtf8(path), bytes, &reason)) return ExitDone;
    return Fail(err, ExitFileError, "cannot write " + NativeToUtf8(path) + ": " + reason);
}

int ReportAll(std::ostream& err, int code, const std::vector<std::string>& errors) {
    for (const std::string& e : errors) err << "error: " << e << "\n";
    if (code == ExitPatchData && !errors.empty())
        err << "selfpatch: " << errors.size() << (errors.size() == 1 ? " error" : " errors")
            << "; nothing written\n";
    return code;
}

int LoadStub(const std::string& stubPath, std::string* stub, std::ostream& err) {
    if (!stubPath.empty()) {
        std::string utf8 = NativeToUtf8(stubPath);
        ReadOutcome r = ReadInputFile(utf8, SmallFileLimit, stub);
        if (r.status == ReadTooLarge)
            return Fail(err, ExitFileError, "the stub " + ReadFailureText(utf8, r, SmallFileLimit));
        if (r.status != ReadOk)
            return Fail(err, ExitFileError, "cannot read the stub " + utf8 + ": " + r.reason);
        std::string problem = StubProblem(*stub);
        if (!problem.empty()) return Fail(err, ExitUsage, "the stub " + utf8 + ": " + problem);
        return ExitDone;
    }
    if (BuiltinStubSize == 0)
        return Fail(err, ExitUsage,
                    "this selfpatch was built without a patcher stub; give one with --stub "
                    "FILE (the patcher.exe of the build)");
    stub->assign((const char*)BuiltinStub, BuiltinStubSize);
    return ExitDone;
}

// Stub + block, checked, then written; nothing is written when a rule is broken.
int WritePatcher(ToolPatch* patch, const std::string& stubPath, const std::string& outPath,
                 std::ostream& out, std::ostream& err) {
    std::vector<std::string> notes, errors;
    std::string block;
    if (!BuildBlock(patch, &block, &notes, &errors)) return ReportAll(err, ExitPatchData, errors);
    for (const std::string& n : notes) err << "note: " << n << "\n";
    std::string stub;
    int code = LoadStub(stubPath, &stub, err);
    if (code != ExitDone) return code;
    code = WriteOutput(outPath, stub + block, err);
    if (code != ExitDone) return code;
    const PatchHeader& h = patch->data.header;
    out << "wrote " << NativeToUtf8(outPath) << ": " << stub.size() + block.size() << " bytes (stub "
        << stub.size() << ", patch block " << block.size() << "), " << (int)h.stepCount
        << (h.stepCount == 1 ? " step" : " steps") << (h.scrambled ? ", scrambled" : "") << "\n";
    return ExitDone;
}

int CmdBuild(const std::string& descPath, const std::string& outPath, const std::string& stubPath,
             std::ostream& out, std::ostream& err) {
    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    DescriptionResult r = LoadDescription(descPath, patch.get());
    if (r.exitCode != ExitDone) return ReportAll(err, r.exitCode, r.errors);
    return WritePatcher(patch.get(), stubPath, outPath, out, err);
}

bool SetToolText(PatchText* text, const std::string& utf8, const char* what,
                 std::vector<std::string>* errors) {
    std::string gbk, problem;
    if (!Utf8ToGbk(utf8, &gbk, &problem)) errors->push_back(std::string(what) + ": " + problem);
    else if (gbk.size() > MaxTextLength)
        errors->push_back(std::string(what) + ": " + std::to_string(gbk.size()) +
                          " bytes in GBK; at most 255 fit in the patch");
    else {
        SetText(text, gbk.data(), gbk.size());
        return true;
    }
    return false;
}

int CmdDiff(const std::string& originalPath, const std::string& modifiedPath,
            const std::string& outPath, const std::string& descPath, const std::string& title,
            bool titleGiven, const std::string& stubPath, std::ostream& out, std::ostream& err) {
    if (outPath.empty() && descPath.empty())
        return Fail(err, ExitUsage, "diff: say where the result goes: -o OUT.exe or --desc OUT.toml");
    std::string original, modified;
    int code = ReadInput(originalPath, PatchableFileLimit, ExitPatchData, &original, err);
    if (code == ExitDone)
        code = ReadInput(modifiedPath, PatchableFileLimit, ExitPatchData, &modified, err);
    if (code != ExitDone) return code;

    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    PatchHeader& h = patch->data.header;
    PatchStep& s = patch->data.steps[0];
    std::vector<std::string> errors;
    // The name through UTF-8: a path object made from ANSI bytes would not
    // keep Chinese names on Windows.
    std::string name = fs::u8path(NativeToUtf8(originalPath)).filename().u8string();
    SetToolText(&h.windowTitle, titleGiven ? NativeToUtf8(title) : name, "--title", &errors);
    h.headline = h.windowTitle;
    SetToolText(&s.targetName, name, "the target name (the original's file name)", &errors);
    h.stepCount = 1;
    s.expectedSize = (uint32_t)original.size();
    s.expectedCrc = Crc32Of(original);
    s.checkSize = 1;
    s.checkCrc = 1;
    std::string sizeText, dateText, problem;
    Utf8ToGbk(SizeTextFor((int64_t)original.size()), &sizeText, &problem);
    Utf8ToGbk(ModifiedTimeText(NativeToUtf8(originalPath)), &dateText, &problem);
    SetText(&s.sizeText, sizeText.data(), sizeText.size());
    SetText(&s.dateText, dateText.data(), dateText.size());
    s.showDate = dateText.empty() ? 0 : 1;
    patch->ops[0] = MakeDiffOps(original, modified);
    for (size_t j = 0; j < patch->ops[0].size(); j++)
        CheckOpRules(patch->ops[0][j], "step 1, op " + std::to_string(j + 1), &errors);
    LinkOps(patch.get());
    if (!errors.empty()) return ReportAll(err, ExitPatchData, errors);
    if (patch->ops[0].empty()) err << "note: the files are the same; the patch only checks the original\n";

    if (!descPath.empty()) {
        std::string comment = "Made by selfpatch diff from " + NativeToUtf8(originalPath) + " to " +
                              NativeToUtf8(modifiedPath) + "; build it with: selfpatch build " +
                              NativeToUtf8(descPath) + " -o OUT.exe";
        code = WriteOutput(descPath, WriteDescription(patch->data, comment), err);
        if (code != ExitDone) return code;
        out << "wrote " << NativeToUtf8(descPath) << ": " << patch->ops[0].size() << " ops\n";
    }
    if (outPath.empty()) return ExitDone;
    return WritePatcher(patch.get(), stubPath, outPath, out, err);
}

// The block of a patcher, or the exit code and diagnosis when there is none.
int LoadPatcher(const std::string& path, PatchData* patch, int32_t* markerOffset,
                std::ostream& err) {
    std::string image;
    int code = ReadInput(path, PatchableFileLimit, ExitFileError, &image, err);
    if (code != ExitDone) return code;
    const uint8_t* bytes = (const uint8_t*)image.data();
    int32_t at = FindMarker(bytes, (int32_t)image.size(), PatchMarkerBytes);
    if (at < 0)
        return Fail(err, ExitPatchData,
                    NativeToUtf8(path) + ": no patch block (no marker \"@._P-DATA_.@\"): a bare stub, or not a patcher");
    PatchReadResult r = ReadPatchData(bytes, (int32_t)image.size(), at + MarkerLength, patch);
    *markerOffset = at;
    if (r.status == PatchReadOk) return ExitDone;
    std::string where;
    if (r.step >= 0) where += " in step " + std::to_string(r.step + 1);
    if (r.op >= 0) where += ", op " + std::to_string(r.op + 1);
    std::string what = r.status == PatchReadNoMemory ? "too large to read" : "damaged";
    return Fail(err, ExitPatchData,
                NativeToUtf8(path) + ": the patch block is " + what + ": at byte " + std::to_string(r.offset) +
                    where + " the reader expected " + (r.expected ? r.expected : "more data"));
}

int CmdInspect(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
    PatchData patch;
    int32_t at = 0;
    int code = LoadPatcher(path, &patch, &at, err);
    if (code != ExitDone) return code;
    for (int i = 0; i < patch.header.stepCount && i < MaxSteps; i++) {
        std::string split = FilterSplitProblem(TextOf(patch.steps[i].filter));
        if (!split.empty())
            err << "warning: step " << i + 1 << ", filter: " << split
                << "; the patcher's file dialog shows the list broken there\n";
    }
    if (json) out << PatchToJson(patch).dump(2) << "\n";
    else out << PatchToText(patch, at);
    ReleaseOperations(&patch);
    return ExitDone;
}

// A text with the message box's \r\n line breaks, for a terminal.
std::string TerminalLines(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

nlohmann::json ReportsToJson(const std::vector<StepReport>& reports) {
    nlohmann::json steps = nlohmann::json::array();
    for (const StepReport& r : reports) {
        const char* error = RunErrorName(r.error);
        steps.push_back({{"step", r.step},
                         {"target", r.target},
                         {"status", r.status},
                         {"error", error ? nlohmann::json(error) : nlohmann::json(nullptr)},
                         {"bytes_written", r.written},
                         {"truncated", r.truncated},
                         {"backup", r.backupMade ? nlohmann::json(r.backup) : nlohmann::json(nullptr)},
                         {"message", r.message}});
    }
    return {{"steps", steps}};
}

int CmdApply(const std::string& path, const std::vector<std::string>& targets,
             const ApplyOptions& options, bool json, std::ostream& out, std::ostream& err) {
    PatchData patch;
    int32_t at = 0;
    int code = LoadPatcher(path, &patch, &at, err);
    if (code != ExitDone) return code;
    std::string usage;
    std::vector<std::string> paths = ChooseTargets(patch, targets, &usage);
    if (!usage.empty()) {
        ReleaseOperations(&patch);
        return Fail(err, ExitUsage, "apply: " + usage);
    }
    std::vector<StepReport> reports;
    code = ApplyPatch(patch, paths, options, &reports, err);
    ReleaseOperations(&patch);
    if (json) {
        out << ReportsToJson(reports).dump(2) << "\n";
        return code;
    }
    for (const StepReport& r : reports) {
        if (r.error != RunOk) {
            if (r.status == std::string("skipped"))
                out << "step " << r.step << ": skipped, " << r.target << " left as it was\n";
            continue;
        }
        out << "step " << r.step << ": " << TerminalLines(r.message) << "\n";
        if (r.backupMade) out << "  backup: " << r.backup << "\n";
    }
    return code;
}

} // namespace

int ToolMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool terminal) {
    CLI::App app{"selfpatch: build self-contained file patchers for Windows, look inside them, "
                 "and run them from the command line.",
                 "selfpatch"};
    app.set_version_flag("--version", Version);
    app.require_subcommand(1);
    app.footer("Exit codes: 0 done; 1 a check failed and the run stopped; 2 usage error;\n"
               "3 missing, damaged or invalid patch data; 4 a file could not be read or written.");

    std::string desc, output, stub, original, modified, descOut, title, patcher;
    std::vector<std::string> targets;
    bool json = false, noBackup = false, skipFailed = false, dryRun = false;

    CLI::App* build = app.add_subcommand("build", "Make a patcher from a patch description (TOML).");
    build->add_option("DESC", desc, "The patch description, a TOML file")->required();
    build->add_option("-o,--output", output, "The patcher to write (OUT.exe)")->required();
    build->add_option("--stub", stub, "The patcher program to append the block to (default: built in)");

    CLI::App* diff = app.add_subcommand(
        "diff", "Make a one-step patcher that turns ORIGINAL into MODIFIED byte for byte.");
    diff->add_option("ORIGINAL", original, "The file as the user has it")->required();
    diff->add_option("MODIFIED", modified, "The file as it should become")->required();
    diff->add_option("-o,--output", output, "The patcher to write (OUT.exe)");
    CLI::Option* titleOption =
        diff->add_option("--title", title, "Window title and headline (default: the file name)");
    diff->add_option("--desc", descOut, "Also or instead write the patch description (OUT.toml) for editing");
    diff->add_option("--stub", stub, "The patcher program to append the block to (default: built in)");

    CLI::App* inspect = app.add_subcommand("inspect", "Show the patch block of a patcher.");
    inspect->add_option("PATCHER", patcher, "A patcher made by build or diff")->required();
    inspect->add_flag("--json", json, "Print the block as JSON");

    CLI::App* apply = app.add_subcommand(
        "apply", "Run a patcher's steps on files, as its dialog would, without Windows.");
    apply->add_option("PATCHER", patcher, "A patcher made by build or diff")->required();
    apply->add_option("TARGET", targets,
                      "The file for each step, in order; a step without one takes its own target name");
    apply->add_flag("--no-backup", noBackup, "Make no TARGET.bak copy");
    apply->add_flag("--skip-failed", skipFailed,
                    "Go on with the next step when a step's check fails");
    apply->add_flag("--dry-run", dryRun, "Run the checks only; write nothing");
    apply->add_flag("--json", json, "Print the outcome as one JSON object");

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e, out, err);
        return code == 0 ? ExitDone : ExitUsage;
    }

    if (*build) return CmdBuild(desc, output, stub, out, err);
    if (*diff)
        return CmdDiff(original, modified, output, descOut, title, titleOption->count() > 0, stub,
                       out, err);
    if (*inspect) return CmdInspect(patcher, json, out, err);
    ApplyOptions options;
    options.backup = !noBackup;
    options.skipFailed = skipFailed;
    options.dryRun = dryRun;
    options.progress = terminal;
    return CmdApply(patcher, targets, options, json, out, err);
}
