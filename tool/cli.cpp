#include "tool/cli.h"

#include <algorithm>
#include <filesystem>

#include <CLI/CLI.hpp>

#include "patchdata/patcher_file.h"

#include "tool/apply.h"
#include "tool/description.h"
#include "tool/description_writer.h"
#include "tool/diff.h"
#include "tool/exit_codes.h"
#include "tool/files.h"
#include "tool/inspect.h"
#include "tool/multi_diff.h"
#include "tool/patch_model.h"
#include "tool/stub.h"
#include "tool/text_convert.h"
#include "tool/simulate.h"
#include "tool/trust.h"
#include "tool/version.h"

namespace fs = std::filesystem;

namespace {

const char* const Version = "selfpatch " SP_VERSION;

int Fail(std::ostream& err, int code, const std::string& message) {
    err << "selfpatch: " << message << "\n";
    return code;
}

// Reads one of the tool's inputs; on
// failure says why on err and gives the exit code. tooLargeCode: the code
// when the file is at or above limit.
int ReadInput(const std::string& path, uint64_t limit, int tooLargeCode, std::string* bytes,
              std::ostream& err) {
    ReadOutcome r = ReadInputFile(path, limit, bytes);
    if (r.status == ReadOk) return ExitDone;
    return Fail(err, r.status == ReadTooLarge ? tooLargeCode : ExitFileError,
                ReadFailureText(path, r, limit));
}

// Writes an output; a failure keeps the
// old file.
int WriteOutput(const std::string& path, const std::string& bytes, std::ostream& err) {
    std::string reason;
    if (WriteOutputFile(path, bytes, &reason)) return ExitDone;
    return Fail(err, ExitFileError, "cannot write " + path + ": " + reason);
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
        const std::string& utf8 = stubPath;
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
// results: the trailer's step results; null: no trailer.
int WritePatcher(ToolPatch* patch, const std::string& stubPath, const std::string& outPath,
                 const std::vector<StepResult>* results, std::ostream& out, std::ostream& err) {
    std::vector<std::string> notes, errors;
    std::string block;
    // The mark tells readers that a trailer must follow, so cutting it off is damage.
    if (results) patch->data.header.reservedByte = TrailerFollowsMark;
    if (!BuildBlock(patch, &block, &notes, &errors)) return ReportAll(err, ExitPatchData, errors);
    for (const std::string& n : notes) err << "note: " << n << "\n";
    std::string stub;
    int code = LoadStub(stubPath, &stub, err);
    if (code != ExitDone) return code;
    std::string brandProblem = BrandStub(patch->branding, &stub);
    if (!brandProblem.empty()) return Fail(err, ExitPatchData, brandProblem);
    if (results) block += TrailerFor(stub, block, patch->data.header.stepCount, *results);
    code = WriteOutput(outPath, stub + block, err);
    if (code != ExitDone) return code;
    const PatchHeader& h = patch->data.header;
    out << "wrote " << outPath << ": " << stub.size() + block.size() << " bytes (stub "
        << stub.size() << ", patch block " << block.size() << "), " << (int)h.stepCount
        << (h.stepCount == 1 ? " step" : " steps") << (h.scrambled ? ", scrambled" : "") << "\n";
    return ExitDone;
}

int CmdBuild(const std::string& descPath, const std::string& outPath, const std::string& stubPath,
             bool trailer, bool strict, std::ostream& out, std::ostream& err) {
    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    DescriptionResult r = LoadDescription(descPath, patch.get());
    if (r.status != DescriptionRead)
        return ReportAll(err, r.status == DescriptionBroken ? ExitPatchData : ExitFileError,
                         r.errors);
    std::vector<StepResult> results;
    int code = CheckOriginals(*patch, strict, &results, out, err);
    if (code != ExitDone) return code;
    return WritePatcher(patch.get(), stubPath, outPath, trailer ? &results : nullptr, out, err);
}

struct DiffArgs {
    std::string original, modified, output, desc, stub;
    DiffTexts texts;
    Branding branding; // the icon's bytes are read before the diff
};

// The summary line; when most bytes differ (content shifted, not patched in
// place) the author learns why the patcher is as large as it is.
void ReportDiff(const DiffSummary& d, size_t modifiedSize, std::ostream& out, std::ostream& err) {
    out << "diff: " << d.ops << (d.ops == 1 ? " op" : " ops") << " (" << d.writes
        << (d.writes == 1 ? " write, " : " writes, ") << d.truncates
        << (d.truncates == 1 ? " truncate), " : " truncates), ") << d.differing << " of "
        << modifiedSize << " bytes changed, " << d.written << " bytes written; block "
        << d.blockSize << " bytes (writes of at most 255 bytes)\n";
    if (modifiedSize >= 1024 && d.differing * 2 > modifiedSize)
        err << "note: most bytes differ, as when content has moved within the file; a patcher "
               "of this kind writes every changed byte where it belongs, so this one carries "
               "them all: its block is "
            << d.blockSize << " bytes\n";
}

int CmdDiff(const DiffArgs& a, bool trailer, std::ostream& out, std::ostream& err) {
    if (a.output.empty() && a.desc.empty())
        return Fail(err, ExitUsage,
                    "diff: say where the result goes: -o OUT.exe or --desc OUT.toml");
    std::string original, modified;
    int code = ReadInput(a.original, PatchableFileLimit, ExitPatchData, &original, err);
    if (code == ExitDone)
        code = ReadInput(a.modified, PatchableFileLimit, ExitPatchData, &modified, err);
    if (code != ExitDone) return code;

    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    std::vector<std::string> errors;
    if (!MakeDiffPatch(original, modified, a.texts, patch.get(), &errors))
        return ReportAll(err, ExitPatchData, errors);
    if (patch->ops[0].empty())
        err << "note: the files are the same; the patch only checks the original\n";
    ReportDiff(SummarizeDiff(original, modified, *patch), modified.size(), out, err);

    if (!a.desc.empty()) {
        std::string comment = "Made by selfpatch diff from " + a.original + " to " + a.modified +
                              "; build it with: selfpatch build " + a.desc + " -o OUT.exe";
        code = WriteOutput(
            a.desc, WithOriginal(WriteDescription(patch->data, comment), a.original, a.desc), err);
        if (code != ExitDone) return code;
        out << "wrote " << a.desc << ": " << patch->ops[0].size() << " ops\n";
    }
    if (a.output.empty()) return ExitDone;
    std::vector<StepResult> results = {{1, (uint32_t)modified.size(), Crc32Of(modified)}};
    patch->branding = a.branding;
    return WritePatcher(patch.get(), a.stub, a.output, trailer ? &results : nullptr, out, err);
}

// What each outcome of reading a patcher says, and the exit code it gives.
struct ReadStatusInfo {
    const char* text;
    ExitCode code;
};
const ReadStatusInfo ReadStatusInfos[] = {
    {"", ExitDone},                    // PatchReadOk
    {"cannot be read", ExitFileError}, // PatchReadNoFile
    {"no patch block (no marker \"@._P-DATA_.@\"): a bare stub, or not a patcher",
     ExitPatchData},                                         // PatchReadNoMarker
    {"the patch block is damaged", ExitPatchData},           // PatchReadDamaged
    {"the patch block is too large to read", ExitPatchData}, // PatchReadNoMemory
};

int ReadFailure(const std::string& path, const PatchReadResult& r, std::ostream& err) {
    const ReadStatusInfo& info = ReadStatusInfos[r.status];
    std::string text = path + ": " + info.text;
    if (r.status == PatchReadDamaged) {
        text += ": at byte " + std::to_string(r.offset);
        if (r.step >= 0) text += " in step " + std::to_string(r.step + 1);
        if (r.op >= 0) text += ", op " + std::to_string(r.op + 1);
        text += std::string(" the reader expected ") + (r.expected ? r.expected : "more data");
    }
    return Fail(err, info.code, text);
}

// The block of a patcher and its trailer through the one reader, which
// sets a signature apart and checks the trailer against the block and the
// program before it; or the exit code and diagnosis when there is none.
int LoadPatcher(const std::string& path, PatchData* patch, int32_t* markerOffset,
                PatchTrailer* trailer, std::ostream& err) {
    std::string image;
    int code = ReadInput(path, PatchableFileLimit, ExitFileError, &image, err);
    if (code != ExitDone) return code;
    PatcherFile file;
    PatchReadStatus status = ReadPatcherFile((const uint8_t*)image.data(), (int32_t)image.size(),
                                             PatchMarkerBytes, patch, &file);
    *markerOffset = file.markerOffset;
    *trailer = file.trailer;
    return status == PatchReadOk ? (int)ExitDone : ReadFailure(path, file.read, err);
}

int CmdInspect(const std::string& path, bool json, std::ostream& out, std::ostream& err) {
    PatchData patch;
    PatchTrailer trailer;
    int32_t at = 0;
    int code = LoadPatcher(path, &patch, &at, &trailer, err);
    if (code != ExitDone) return code;
    for (int i = 0; i < patch.header.stepCount && i < MaxSteps; i++) {
        std::string split = FilterSplitProblem(TextOf(patch.steps[i].filter));
        if (!split.empty())
            err << "warning: step " << i + 1 << ", filter: " << split
                << "; the patcher's file dialog shows the list broken there\n";
    }
    // The signature and the branding are the file's, not the block's.
    std::string image;
    code = ReadInput(path, PatchableFileLimit, ExitFileError, &image, err);
    if (code != ExitDone) {
        ReleaseOperations(&patch);
        return code;
    }
    if (json) {
        nlohmann::json j = PatchToJson(patch);
        AddPatcherMarks(image, &j);
        out << j.dump(2) << "\n";
    } else
        out << PatchToText(patch, at) << TrailerText(trailer) << PatcherMarksText(image);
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
        steps.push_back(
            {{"step", r.step},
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
    std::string exitCodes = "Exit codes:";
    for (const ExitCodeMeaning& m : ExitCodeMeanings)
        exitCodes += "\n  " + std::to_string((int)m.code) + "  " + m.meaning;
    app.footer("Each command's --help ends with an example.\n\n" + exitCodes);
    // A worked example closes each command's help.
    auto example = [&](CLI::App* command, const std::string& lines) {
        command->footer("Example:\n" + lines + "\n" + exitCodes);
    };

    std::string desc, output, stub, patcher;
    std::vector<std::string> targets, expected;
    bool json = false, noBackup = false, skipFailed = false, dryRun = false, noTrailer = false,
         strict = false, keepBackup = false, force = false;

    CLI::App* build =
        app.add_subcommand("build", "Make a patcher from a patch description (TOML).");
    build->add_option("DESC", desc, "The patch description, a TOML file")->required();
    build->add_option("-o,--output", output, "The patcher to write (OUT.exe)")->required();
    build->add_option("--stub", stub,
                      "The patcher program to append the block to (default: built in)");
    build->add_flag("--no-trailer", noTrailer, "Append no integrity trailer after the block");
    build->add_flag("--strict", strict,
                    "Make occurrences that an op misses on its original errors");
    example(build, "  selfpatch build fix.toml -o fix.exe\n"
                   "    reads fix.toml, checks every rule, runs each step that names its original\n"
                   "    on that original, and writes the patcher fix.exe\n");

    DiffArgs d;
    std::string target, diffTitle, headline, notes, about, date;
    CLI::App* diff = app.add_subcommand(
        "diff", "Make a one-step patcher that turns ORIGINAL into MODIFIED byte for byte, "
                "or with --pair each build's OLD into its NEW.");
    diff->add_option("ORIGINAL", d.original, "The file as the user has it");
    diff->add_option("MODIFIED", d.modified, "The file as it should become");
    std::vector<std::pair<std::string, std::string>> pairs;
    bool anyVersion = false;
    diff->add_option("--pair", pairs,
                     "OLD NEW: one build before and after the fix; give it once per build "
                     "(instead of ORIGINAL MODIFIED) for one patch that fixes every build")
        ->type_name("OLD NEW");
    diff->add_flag("--any-version", anyVersion,
                   "With --pair: also patch files that are none of the OLD builds, by the "
                   "patterns alone");
    diff->add_option("-o,--output", d.output, "The patcher to write (OUT.exe)");
    diff->add_option("--desc", d.desc,
                     "Also or instead write the patch description (OUT.toml) for editing");
    CLI::Option* targetOption = diff->add_option(
        "--target", target, "The file name the patcher proposes (default: ORIGINAL's file name)");
    CLI::Option* titleOption =
        diff->add_option("--title", diffTitle, "The window title (default: the target name)");
    CLI::Option* headlineOption = diff->add_option(
        "--headline", headline, "The headline above the steps (default: the title)");
    CLI::Option* notesOption = diff->add_option("--notes", notes, "The notes shown in the dialog");
    CLI::Option* aboutOption = diff->add_option("--about", about, "The About box's text");
    CLI::Option* dateOption =
        diff->add_option("--date", date, "A date to show for the original (default: none)");
    diff->add_option("--stub", d.stub,
                     "The patcher program to append the block to (default: built in)");
    diff->add_flag("--no-trailer", noTrailer, "Append no integrity trailer after the block");
    diff->add_option("--icon", d.branding.iconPath,
                     "The patcher's icon: every image of a .ico file");
    diff->add_flag("--run-as-admin", d.branding.runAsAdmin,
                   "The patcher asks for administrator rights (default: as invoker)");
    diff->add_option("--product", d.branding.product, "The patcher's ProductName");
    diff->add_option("--company", d.branding.company, "The patcher's CompanyName");
    diff->add_option("--description", d.branding.description, "The patcher's FileDescription");
    diff->add_option("--file-version", d.branding.version,
                     "The patcher's FileVersion and ProductVersion, up to four numbers: 1.2.3.4");
    diff->add_option("--copyright", d.branding.copyright, "The patcher's LegalCopyright");
    example(diff,
            "  selfpatch diff notepad-orig.exe notepad.exe --target notepad.exe -o fix.exe\n"
            "    a patcher that turns the user's notepad.exe (a copy of notepad-orig.exe)\n"
            "    into notepad.exe as it is here; add --desc fix.toml to edit it first\n"
            "  selfpatch diff --pair game-1.0.exe fixed-1.0.exe --pair game-1.1.exe fixed-1.1.exe\n"
            "                 --target game.exe -o fix.exe\n"
            "    one patcher that fixes both builds wherever their code lies, and refuses\n"
            "    other files (add --any-version to patch them by the patterns alone)\n");

    CLI::App* inspect = app.add_subcommand("inspect", "Show the patch block of a patcher.");
    inspect->add_option("PATCHER", patcher, "A patcher made by build or diff")->required();
    inspect->add_flag("--json", json, "Print the block as JSON");
    example(inspect, "  selfpatch inspect fix.exe\n"
                     "    shows the texts, the checks and every op of the patcher fix.exe\n");

    CLI::App* apply = app.add_subcommand(
        "apply", "Run a patcher's steps on files, as its dialog would, without Windows.");
    apply->add_option("PATCHER", patcher, "A patcher made by build or diff")->required();
    apply->add_option(
        "TARGET", targets,
        "The file for each step, in order; a step without one takes its own target name");
    apply->add_flag("--no-backup", noBackup, "Make no TARGET.bak copy");
    apply->add_flag("--skip-failed", skipFailed,
                    "Go on with the next step when a step's check fails");
    apply->add_flag("--dry-run", dryRun,
                    "Run the steps in memory and report what they would write; write nothing");
    apply->add_flag("--json", json, "Print the outcome as one JSON object");
    example(apply, "  selfpatch apply fix.exe game/game.exe --dry-run\n"
                   "    runs fix.exe's checks and operations on game/game.exe in memory and says\n"
                   "    what each op would replace and write; without --dry-run it patches the\n"
                   "    file, keeping game/game.exe.bak\n");

    CLI::App* verify = app.add_subcommand(
        "verify", "Run a patcher's steps on files in memory and report what each op does.");
    verify->add_option("PATCHER", patcher, "A patcher made by build or diff")->required();
    verify->add_option("FILE", targets, "The file for each step, in order")->required();
    verify->add_option("--expect", expected, "The file each step should produce, in order");
    verify->add_flag("--json", json, "Print the report as one JSON object");
    example(verify,
            "  selfpatch verify fix.exe game-1.0.exe --expect game-1.0-fixed.exe\n"
            "    runs fix.exe on a copy of game-1.0.exe in memory and checks that it gives\n"
            "    game-1.0-fixed.exe, the result the patcher promises, and that no op misses\n"
            "    an occurrence\n");

    CLI::App* restore =
        app.add_subcommand("restore", "Put each step's TARGET.bak back in place of TARGET.");
    restore->add_option("PATCHER", patcher, "The patcher whose steps made the backups")->required();
    restore->add_option(
        "TARGET", targets,
        "The file for each step, in order; a step without one takes its own target name");
    restore->add_flag("--keep-backup", keepBackup, "Keep TARGET.bak after restoring");
    restore->add_flag("--force", force, "Restore a backup that is not the step's original");
    restore->add_flag("--json", json, "Print the outcome as one JSON object");
    example(restore, "  selfpatch restore fix.exe game/game.exe\n"
                     "    puts game/game.exe.bak back over game/game.exe when it is the original\n"
                     "    fix.exe was made for, then removes the backup\n");

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e, out, err);
        return code == 0 ? ExitDone : ExitUsage;
    }

    if (*build) return CmdBuild(desc, output, stub, !noTrailer, strict, out, err);
    if (*diff) {
        if (!d.branding.iconPath.empty()) {
            int code = ReadInput(d.branding.iconPath, SmallFileLimit, ExitFileError,
                                 &d.branding.iconBytes, err);
            if (code != ExitDone) return code;
        }
        d.texts.originalName = fs::u8path(d.original).filename().u8string();
        auto given = [](CLI::Option* option, const std::string& value) {
            return option->count() > 0 ? std::optional<std::string>(value) : std::nullopt;
        };
        d.texts.target = given(targetOption, target);
        d.texts.title = given(titleOption, diffTitle);
        d.texts.headline = given(headlineOption, headline);
        d.texts.notes = given(notesOption, notes);
        d.texts.about = given(aboutOption, about);
        d.texts.date = given(dateOption, date);
        bool single = !d.original.empty() && !d.modified.empty();
        if (pairs.empty() == !single || (anyVersion && pairs.empty()))
            return Fail(err, ExitUsage,
                        "diff: give either ORIGINAL MODIFIED, or --pair OLD NEW once per build "
                        "(--any-version goes with --pair)");
        if (single) return CmdDiff(d, !noTrailer, out, err);
        if (d.output.empty() && d.desc.empty())
            return Fail(err, ExitUsage,
                        "diff: say where the result goes: -o OUT.exe or --desc OUT.toml");
        d.texts.originalName = fs::u8path(pairs[0].first).filename().u8string();
        std::unique_ptr<ToolPatch> patch = NewToolPatch();
        int code = PrepareMultiDiff(pairs, d.texts, anyVersion, d.desc, patch.get(), out, err);
        if (code != ExitDone || d.output.empty()) return code;
        if (noTrailer)
            err << "note: without the trailer the patcher knows no builds: it patches any file its "
                   "patterns fit\n";
        std::vector<StepResult> results(1, StepResult{0, 0, 0});
        patch->branding = d.branding;
        return WritePatcher(patch.get(), d.stub, d.output, noTrailer ? nullptr : &results, out,
                            err);
    }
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
