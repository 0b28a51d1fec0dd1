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
#include "tool/simulate.h"
#include "tool/trust.h"
#include "tool/version.h"

namespace fs = std::filesystem;

namespace {

const char* const Version = "selfpatch " SP_VERSION;

// Paths from the command line are in the system's own encoding.
bool ReadFile(const std::string& path, std::string* bytes) {
    return ReadWholeFile(NativeToUtf8(path), bytes);
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    return WriteWholeFile(NativeToUtf8(path), bytes);
}

int Fail(std::ostream& err, int code, const std::string& message) {
    err << "selfpatch: " << message << "\n";
    return code;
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
        if (!ReadFile(stubPath, stub)) return Fail(err, ExitFileError, "cannot read the stub " + NativeToUtf8(stubPath));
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
// results: the trailer's step results; null: no trailer.
int WritePatcher(ToolPatch* patch, const std::string& stubPath, const std::string& outPath,
                 const std::vector<StepResult>* results, std::ostream& out, std::ostream& err) {
    std::vector<std::string> notes, errors;
    std::string block;
    if (!BuildBlock(patch, &block, &notes, &errors)) return ReportAll(err, ExitPatchData, errors);
    if (results) block += TrailerFor(block, patch->data.header.stepCount, *results);
    for (const std::string& n : notes) err << "note: " << n << "\n";
    std::string stub;
    int code = LoadStub(stubPath, &stub, err);
    if (code != ExitDone) return code;
    if (!WriteFile(outPath, stub + block)) return Fail(err, ExitFileError, "cannot write " + NativeToUtf8(outPath));
    const PatchHeader& h = patch->data.header;
    out << "wrote " << NativeToUtf8(outPath) << ": " << stub.size() + block.size() << " bytes (stub "
        << stub.size() << ", patch block " << block.size() << "), " << (int)h.stepCount
        << (h.stepCount == 1 ? " step" : " steps") << (h.scrambled ? ", scrambled" : "") << "\n";
    return ExitDone;
}

int CmdBuild(const std::string& descPath, const std::string& outPath, const std::string& stubPath,
             bool trailer, bool strict, std::ostream& out, std::ostream& err) {
    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    DescriptionResult r = LoadDescription(descPath, patch.get());
    if (r.exitCode != ExitDone) return ReportAll(err, r.exitCode, r.errors);
    std::vector<StepResult> results;
    int code = CheckOriginals(*patch, strict, &results, out, err);
    if (code != ExitDone) return code;
    return WritePatcher(patch.get(), stubPath, outPath, trailer ? &results : nullptr, out, err);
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
            bool titleGiven, const std::string& stubPath, bool trailer, std::ostream& out,
            std::ostream& err) {
    if (outPath.empty() && descPath.empty())
        return Fail(err, ExitUsage, "diff: say where the result goes: -o OUT.exe or --desc OUT.toml");
    std::string original, modified;
    if (!ReadFile(originalPath, &original)) return Fail(err, ExitFileError, "cannot read " + NativeToUtf8(originalPath));
    if (!ReadFile(modifiedPath, &modified)) return Fail(err, ExitFileError, "cannot read " + NativeToUtf8(modifiedPath));
    if (original.size() > (size_t)INT32_MAX || modified.size() > (size_t)INT32_MAX)
        return Fail(err, ExitPatchData, "diff: files of 2 GiB or more lie outside what the patcher handles");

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
    Utf8ToGbk(DateTextFor(NativeToUtf8(originalPath)), &dateText, &problem);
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
        if (!WriteFile(descPath, WithOriginal(WriteDescription(patch->data, comment),
                                              NativeToUtf8(originalPath), NativeToUtf8(descPath))))
            return Fail(err, ExitFileError, "cannot write " + NativeToUtf8(descPath));
        out << "wrote " << NativeToUtf8(descPath) << ": " << patch->ops[0].size() << " ops\n";
    }
    if (outPath.empty()) return ExitDone;
    std::vector<StepResult> results = {{1, (uint32_t)modified.size(), Crc32Of(modified)}};
    return WritePatcher(patch.get(), stubPath, outPath, trailer ? &results : nullptr, out, err);
}

// The block of a patcher, or the exit code and diagnosis when there is none.
int LoadPatcher(const std::string& path, PatchData* patch, int32_t* markerOffset,
                PatchTrailer* trailer, std::ostream& err) {
    FileImage image;
    bool readable = false;
    int32_t at = FindPatchData(path.c_str(), PatchMarkerBytes, &image, &readable);
    if (!readable) {
        ReleaseFileImage(&image);
        return Fail(err, ExitFileError, "cannot read " + NativeToUtf8(path));
    }
    if (at < 0) {
        ReleaseFileImage(&image);
        return Fail(err, ExitPatchData,
                    NativeToUtf8(path) + ": no patch block (no marker \"@._P-DATA_.@\"): a bare stub, or not a patcher");
    }
    PatchReadResult r = ReadPatchData(image.bytes, image.size, at + MarkerLength, patch);
    int trailerCode = r.status == PatchReadOk ? ReadPatcherTrailer(path, image.bytes, image.size,
                                                                   at + MarkerLength, *patch, trailer, err)
                                              : ExitDone;
    ReleaseFileImage(&image);
    *markerOffset = at;
    if (trailerCode != ExitDone) ReleaseOperations(patch);
    if (trailerCode != ExitDone || r.status == PatchReadOk) return trailerCode;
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
    PatchTrailer trailer;
    int32_t at = 0;
    int code = LoadPatcher(path, &patch, &at, &trailer, err);
    if (code != ExitDone) return code;
    if (json) out << PatchToJson(patch).dump(2) << "\n";
    else out << PatchToText(patch, at) << TrailerText(trailer);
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
        const char* error = RunErrorInfoOf(r.error)->name;
        auto orNull = [](const std::string& text) {
            return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text);
        };
        steps.push_back({{"step", r.step},
                         {"target", r.target},
                         {"status", StepStatusName(r.status)},
                         {"error", error ? nlohmann::json(error) : nlohmann::json(nullptr)},
                         {"bytes_written", r.written},
                         {"truncated", r.truncated},
                         {"backup", r.backupMade ? nlohmann::json(r.backup) : nlohmann::json(nullptr)},
                         {"backup_error", orNull(r.backupError)},
                         {"restored", r.restored},
                         {"message", r.message}});
        if (!r.opLines.empty() || !r.ops.empty()) {
            steps.back()["would_write"] = r.wouldWrite;
            steps.back()["would_truncate"] = r.wouldTruncate;
            steps.back()["ops"] = OpsToJson(r.ops);
        }
    }
    return {{"steps", steps}};
}

int CmdApply(const std::string& path, const std::vector<std::string>& targets,
             const ApplyOptions& options, bool json, std::ostream& out, std::ostream& err) {
    PatchData patch;
    PatchTrailer trailer;
    int32_t at = 0;
    int code = LoadPatcher(path, &patch, &at, &trailer, err);
    if (code != ExitDone) return code;
    ApplyOptions withTrailer = options;
    withTrailer.trailer = &trailer;
    std::string usage;
    std::vector<std::string> paths = ChooseTargets(patch, targets, &usage);
    if (!usage.empty()) {
        ReleaseOperations(&patch);
        return Fail(err, ExitUsage, "apply: " + usage);
    }
    std::vector<StepReport> reports;
    code = ApplyPatch(patch, paths, withTrailer, &reports, err);
    ReleaseOperations(&patch);
    if (json) {
        out << ReportsToJson(reports).dump(2) << "\n";
        return code;
    }
    for (const StepReport& r : reports) {
        if (r.error != RunOk) {
            if (r.status == StepSkipped)
                out << "step " << r.step << ": skipped, " << r.target << " left as it was\n";
            continue;
        }
        out << "step " << r.step << ": " << TerminalLines(r.message) << "\n";
        for (const std::string& line : r.opLines) out << "  " << line << "\n";
        if (r.backupMade) out << "  backup: " << r.backup << "\n";
    }
    return code;
}

} // namespace

int LoadPatcherFile(const std::string& path, PatchData* patch, int32_t* markerOffset,
                    PatchTrailer* trailer, std::ostream& err) {
    return LoadPatcher(path, patch, markerOffset, trailer, err);
}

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
    std::vector<std::string> targets, expected;
    bool json = false, noBackup = false, skipFailed = false, dryRun = false, noTrailer = false,
         strict = false, keepBackup = false, force = false;

    CLI::App* build = app.add_subcommand("build", "Make a patcher from a patch description (TOML).");
    build->add_option("DESC", desc, "The patch description, a TOML file")->required();
    build->add_option("-o,--output", output, "The patcher to write (OUT.exe)")->required();
    build->add_option("--stub", stub, "The patcher program to append the block to (default: built in)");
    build->add_flag("--no-trailer", noTrailer, "Append no integrity trailer after the block");
    build->add_flag("--strict", strict, "Make occurrences that an op misses on its original errors");

    CLI::App* diff = app.add_subcommand(
        "diff", "Make a one-step patcher that turns ORIGINAL into MODIFIED byte for byte.");
    diff->add_option("ORIGINAL", original, "The file as the user has it")->required();
    diff->add_option("MODIFIED", modified, "The file as it should become")->required();
    diff->add_option("-o,--output", output, "The patcher to write (OUT.exe)");
    CLI::Option* titleOption =
        diff->add_option("--title", title, "Window title and headline (default: the file name)");
    diff->add_option("--desc", descOut, "Also or instead write the patch description (OUT.toml) for editing");
    diff->add_option("--stub", stub, "The patcher program to append the block to (default: built in)");
    diff->add_flag("--no-trailer", noTrailer, "Append no integrity trailer after the block");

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
    apply->add_flag("--dry-run", dryRun,
                    "Run the steps in memory and report what they would write; write nothing");
    apply->add_flag("--json", json, "Print the outcome as one JSON object");

    CLI::App* verify = app.add_subcommand(
        "verify", "Run a patcher's steps on files in memory and report what each op does.");
    verify->add_option("PATCHER", patcher, "A patcher made by build or diff")->required();
    verify->add_option("FILE", targets, "The file for each step, in order")->required();
    verify->add_option("--expect", expected, "The file each step should produce, in order");
    verify->add_flag("--json", json, "Print the report as one JSON object");

    CLI::App* restore = app.add_subcommand(
        "restore", "Put each step's TARGET.bak back in place of TARGET.");
    restore->add_option("PATCHER", patcher, "The patcher whose steps made the backups")->required();
    restore->add_option("TARGET", targets,
                        "The file for each step, in order; a step without one takes its own target name");
    restore->add_flag("--keep-backup", keepBackup, "Keep TARGET.bak after restoring");
    restore->add_flag("--force", force, "Restore a backup that is not the step's original");
    restore->add_flag("--json", json, "Print the outcome as one JSON object");

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e, out, err);
        return code == 0 ? ExitDone : ExitUsage;
    }

    if (*build) return CmdBuild(desc, output, stub, !noTrailer, strict, out, err);
    if (*diff)
        return CmdDiff(original, modified, output, descOut, title, titleOption->count() > 0, stub,
                       !noTrailer, out, err);
    if (*verify) return CmdVerify(patcher, targets, expected, json, out, err);
    if (*restore) return CmdRestore(patcher, targets, keepBackup, force, json, out, err);
    if (*inspect) return CmdInspect(patcher, json, out, err);
    ApplyOptions options;
    options.backup = !noBackup;
    options.skipFailed = skipFailed;
    options.dryRun = dryRun;
    options.progress = terminal;
    return CmdApply(patcher, targets, options, json, out, err);
}
