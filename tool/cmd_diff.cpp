// `selfpatch diff ORIGINAL MODIFIED` and `selfpatch diff --pair OLD NEW ...`:
// a patcher, a description or both, from files before and after the fix.
#include <filesystem>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "platform/tool_files.h"
#include "tool/command_support.h"
#include "tool/commands.h"
#include "tool/description_writer.h"
#include "tool/diff.h"
#include "tool/diff_choice.h"
#include "tool/multi_diff.h"
#include "tool/patcher_writer.h"

namespace fs = std::filesystem;

namespace {

// Holds the parsed diff options, bound in DefineDiff and copied into RunDiff, which fills
// branding.iconBytes in its copy.
struct DiffArgs {
    std::string original, modified, output, desc, stub;
    std::string target, title, headline, notes, about, date;
    // Set in DefineDiff. RunDiff asks each one's count() to tell a text given on the command line,
    // even an empty one, from one not given.
    CLI::Option *targetOption, *titleOption, *headlineOption, *notesOption, *aboutOption,
        *dateOption;
    // One (OLD, NEW) pair per --pair; a value taken from a following option is caught by
    // PairMissingItsNew.
    std::vector<std::pair<std::string, std::string>> pairs;
    bool anyVersion = false, noTrailer = false, plain = false;
    Branding branding; // the icon's bytes are read before the diff
};

// Shared by DiffOne and DiffPairs. Both check it before reading any file.
const char* const NoOutput = "diff: say where the result goes: -o OUT.exe or --desc OUT.toml";

// The description diff writes, with the original it started from named in
// its step (relative to the description's folder), so that build runs the
// step on it and gives the very trailer diff gives.
std::string WithOriginal(const std::string& description, const std::string& originalUtf8,
                         const std::string& descUtf8) {
    // Worked out on the names alone: the library's relative() swallows a
    // failed allocation on some systems and answers with nothing, which
    // would write another description than a run with memory.
    fs::path original = fs::absolute(fs::u8path(originalUtf8));
    // The original is named relative to the folder that holds the description.
    fs::path folder = fs::absolute(fs::u8path(descUtf8)).parent_path();
    // Works on the names alone and gives an empty path when no relative path exists; then the
    // absolute path is used. Example: original /w/a/app.exe and description /w/out/p.toml give
    // folder /w/out and name ../a/app.exe.
    fs::path relative = original.lexically_relative(folder);
    std::string name = (relative.empty() ? original : relative).generic_u8string();
    std::string text = description;
    // Only the first "[[steps]]\n" gets the line; without one the description is returned
    // unchanged.
    size_t at = text.find("[[steps]]\n");
    if (at == std::string::npos) return text;
    // 10 is the length of "[[steps]]\n", so the line lands just inside that table. The JSON dump
    // quotes the name and escapes its quotes and backslashes.
    text.insert(at + 10, "original = " + nlohmann::json(name).dump() +
                             "  # build runs the step on it and checks the result\n");
    return text;
}

// The summary line; when most bytes differ (content shifted, not patched in
// place) the author learns why the patcher is as large as it is.
void ReportDiff(const DiffSummary& d, size_t modifiedSize, std::ostream& out, std::ostream& err) {
    // Each count picks the singular word when it is 1.
    out << "diff: " << d.ops << (d.ops == 1 ? " op" : " ops") << " (" << d.writes
        << (d.writes == 1 ? " write, " : " writes, ") << d.truncates
        << (d.truncates == 1 ? " truncate), " : " truncates), ") << d.differing << " of "
        << modifiedSize << " bytes changed, " << d.written << " bytes written; block "
        << d.blockSize << " bytes (writes of at most 255 bytes)\n";
    // The note appears only for files of at least 1024 bytes where more than half the bytes
    // differ. Example: 2000 bytes with 1001 differing gives 2002 > 2000, so it is printed; with
    // 1000 differing it is not.
    if (modifiedSize >= 1024 && d.differing * 2 > modifiedSize)
        err << "note: most bytes differ, as when content has moved within the file; a patcher "
               "of this kind writes every changed byte where it belongs, so this one carries "
               "them all: its block is "
            << d.blockSize << " bytes\n";
}

// Reads both files under PatchableFileLimit, makes the patch, lets ChooseDiffForm settle plain or
// compact, reports, and then writes the description and the patcher, either or both.
int DiffOne(const DiffArgs& a, const DiffTexts& texts, const ToolIo& io) {
    std::ostream &out = io.out, &err = io.err;
    if (a.output.empty() && a.desc.empty()) return Fail(err, ExitUsage, NoOutput);
    std::string original, modified;
    int code = ReadInput(a.original, PatchableFileLimit, ExitPatchData, &original, err);
    // The modified file is read only when the original was read; the first failing code is
    // returned.
    if (code == ExitDone)
        code = ReadInput(a.modified, PatchableFileLimit, ExitPatchData, &modified, err);
    if (code != ExitDone) return code;

    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    std::vector<std::string> errors;
    if (!MakeDiffPatch(original, modified, texts, patch.get(), &errors, false))
        return ReportAll(err, ExitPatchData, errors);
    // A description holds ops only, and the patcher written beside it is
    // the one build makes of it; only the trailer declares a compact section.
    const char* plainReason = a.plain           ? "--plain asked for them"
                              : !a.desc.empty() ? "a description (--desc) holds plain ops only"
                              : a.noTrailer     ? "only the trailer (left out by --no-trailer) "
                                                  "can declare a compact program"
                                                : nullptr;
    // A non-null plainReason is the reason handed to ChooseDiffForm for plain ops; null leaves the
    // choice to it.
    DiffChoice choice;
    ChooseDiffForm(original, modified, plainReason, patch.get(), &choice);
    if (original == modified)
        err << "note: the files are the same; the patch only checks the original\n";
    // The plain summary is printed only when the compact form was not chosen.
    if (!choice.compact)
        ReportDiff(SummarizeDiff(original, modified, *patch), modified.size(), out, err);
    out << choice.line << "\n";

    // The description is written first; when writing it fails, the patcher is never written.
    if (!a.desc.empty()) {
        std::string comment = "Made by selfpatch diff from " + a.original + " to " + a.modified +
                              "; build it with: selfpatch build " + a.desc + " -o OUT.exe";
        code = WriteOutput(a.desc,
                           WithOriginal(WriteDescription(patch->data, comment), a.original, a.desc),
                           out, err);
        if (code != ExitDone) return code;
        // ops[0] holds the ops of the patch's single step.
        out << "wrote " << a.desc << ": " << patch->ops[0].size() << " ops\n";
    }
    if (a.output.empty()) return ExitDone;
    // The single step's known result, in the same {1, size, CRC32} shape build uses: the modified
    // file's size and CRC. It goes into the trailer unless --no-trailer is given.
    std::vector<StepResult> results = {{1, (uint32_t)modified.size(), Crc32Of(modified)}};
    patch->branding = a.branding;
    return WritePatcher(patch.get(), a.stub, a.output, a.noTrailer ? nullptr : &results, out, err);
}

// `selfpatch diff --pair ...` up to the patch: reads the pairs, makes and
// checks the patch, prints the report and writes the description when
// descPath is given. ExitDone with patch filled, or the exit code.
int PrepareMultiDiff(const std::vector<std::pair<std::string, std::string>>& files,
                     const DiffTexts& texts, bool anyVersion, const std::string& descPath,
                     ToolPatch* patch, std::ostream& out, std::ostream& err) {
    // Each pair is named "pair N (file name of OLD)". For example, a first OLD of C:\a\app.exe
    // gives "pair 1 (app.exe)".
    std::vector<BuildPair> pairs;
    for (size_t i = 0; i < files.size(); i++) {
        BuildPair p;
        p.name = "pair " + std::to_string((int64_t)i + 1) + " (" +
                 std::filesystem::u8path(files[i].first).filename().u8string() + ")";
        // Reads OLD into before and then NEW into after, stopping at the first file that cannot be
        // read.
        for (const std::string* path : {&files[i].first, &files[i].second}) {
            std::string* bytes = path == &files[i].first ? &p.before : &p.after;
            int code = ReadInput(*path, PatchableFileLimit, ExitPatchData, bytes, err);
            if (code != ExitDone) return code;
        }
        pairs.push_back(p);
    }
    MultiDiff diff;
    bool made = MakeMultiDiffPatch(pairs, texts, anyVersion, patch, &diff);
    // The notes are printed even when the patch could not be made, ahead of its errors.
    for (const std::string& note : diff.notes) err << "note: " << note << "\n";
    if (!made) return ReportAll(err, ExitPatchData, diff.errors);
    out << "diff: " << diff.ops.size() << (diff.ops.size() == 1 ? " op" : " ops") << " for "
        << pairs.size() << (pairs.size() == 1 ? " build" : " builds")
        << ", each turned into its new file by the engine in memory\n"
        << MultiDiffReport(*patch, diff, pairs);
    // Without --desc the patch is only prepared and reported here; DiffPairs writes the patcher.
    if (descPath.empty()) return ExitDone;
    std::string comment = "Made by selfpatch diff from " + std::to_string((int64_t)pairs.size()) +
                          " pairs of builds; build it with: selfpatch build " + descPath +
                          " -o OUT.exe";
    int code = WriteOutput(descPath, MultiDiffDescription(*patch, diff, pairs, comment), out, err);
    if (code != ExitDone) return code;
    out << "wrote " << descPath << ": " << diff.ops.size() << " ops\n";
    return ExitDone;
}

// texts is taken by value, so the original name can be replaced by the first pair's OLD file name.
// RunDiff calls this only when a.pairs is not empty.
int DiffPairs(const DiffArgs& a, DiffTexts texts, const ToolIo& io) {
    if (a.output.empty() && a.desc.empty()) return Fail(io.err, ExitUsage, NoOutput);
    texts.originalName = fs::u8path(a.pairs[0].first).filename().u8string();
    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    int code = PrepareMultiDiff(a.pairs, texts, a.anyVersion, a.desc, patch.get(), io.out, io.err);
    // Returns here on an error, or after the description when no -o was given.
    if (code != ExitDone || a.output.empty()) return code;
    if (a.noTrailer)
        io.err << "note: without the trailer the patcher knows no builds: it patches any file its "
                  "patterns fit\n";
    // One step with its result left unknown (first field 0), as build leaves a step that checks no
    // CRC.
    std::vector<StepResult> results(1, StepResult{0, 0, 0});
    patch->branding = a.branding;
    return WritePatcher(patch.get(), a.stub, a.output, a.noTrailer ? nullptr : &results, io.out,
                        io.err);
}

// An option that takes a value swallows the next argument even when it is
// an option: "--pair a.exe -o x.exe" gives the pair (a.exe, -o).
std::string PairMissingItsNew(const DiffArgs& a) {
    // Only a value longer than one character that starts with '-' is flagged, so a lone "-"
    // passes.
    for (const auto& pair : a.pairs)
        if (pair.second.size() > 1 && pair.second[0] == '-')
            return "diff: --pair takes two files, OLD and NEW; after " + pair.first + " came " +
                   pair.second + " (give --pair " + pair.first + " NEW)";
    return std::string();
}

// Takes the arguments by value because the icon's bytes are read into its own branding. The pair
// check and the icon read come before the mode check.
int RunDiff(DiffArgs a, const ToolIo& io) {
    std::string pairProblem = PairMissingItsNew(a);
    if (!pairProblem.empty()) return Fail(io.err, ExitUsage, pairProblem);
    if (!a.branding.iconPath.empty()) {
        int code = ReadInput(a.branding.iconPath, SmallFileLimit, ExitFileError,
                             &a.branding.iconBytes, io.err);
        if (code != ExitDone) return code;
    }
    DiffTexts texts;
    texts.originalName = fs::u8path(a.original).filename().u8string();
    auto given = [](CLI::Option* option, const std::string& value) {
        // An option given on the command line yields its value, even when empty; one not given
        // yields nullopt, leaving the default to later code.
        return option->count() > 0 ? std::optional<std::string>(value) : std::nullopt;
    };
    texts.target = given(a.targetOption, a.target);
    texts.title = given(a.titleOption, a.title);
    texts.headline = given(a.headlineOption, a.headline);
    texts.notes = given(a.notesOption, a.notes);
    texts.about = given(a.aboutOption, a.about);
    texts.date = given(a.dateOption, a.date);
    // Single mode needs both positionals; with only one given it counts as neither mode.
    bool single = !a.original.empty() && !a.modified.empty();
    // Fails when both modes are given (pairs plus both positionals) or neither, and when
    // --any-version comes without --pair.
    if (a.pairs.empty() == !single || (a.anyVersion && a.pairs.empty()))
        return Fail(io.err, ExitUsage,
                    "diff: give either ORIGINAL MODIFIED, or --pair OLD NEW once per build "
                    "(--any-version goes with --pair)");
    return single ? DiffOne(a, texts, io) : DiffPairs(a, texts, io);
}

} // namespace

// Binds every option into one shared DiffArgs. The returned run copies it into RunDiff.
CommandRun DefineDiff(CLI::App* diff) {
    auto a = std::make_shared<DiffArgs>();
    diff->add_option("ORIGINAL", a->original, "The file as the user has it");
    diff->add_option("MODIFIED", a->modified, "The file as it should become");
    // Each --pair takes exactly two values, OLD and NEW, into one pair.
    diff->add_option("--pair", a->pairs,
                     "OLD NEW: one build before and after the fix; give it once per build "
                     "(instead of ORIGINAL MODIFIED) for one patch that fixes every build")
        ->type_name("OLD NEW");
    diff->add_flag("--any-version", a->anyVersion,
                   "With --pair: also patch files that are none of the OLD builds, by the "
                   "patterns alone");
    diff->add_option("-o,--output", a->output, "The patcher to write (OUT.exe)");
    diff->add_option("--desc", a->desc,
                     "Also or instead write the patch description (OUT.toml) for editing");
    a->targetOption =
        diff->add_option("--target", a->target,
                         "The file name the patcher proposes (default: ORIGINAL's file name)");
    a->titleOption =
        diff->add_option("--title", a->title, "The window title (default: the target name)");
    a->headlineOption = diff->add_option("--headline", a->headline,
                                         "The headline above the steps (default: the title)");
    a->notesOption = diff->add_option("--notes", a->notes, "The notes shown in the dialog");
    a->aboutOption = diff->add_option("--about", a->about, "The About box's text");
    a->dateOption =
        diff->add_option("--date", a->date, "A date to show for the original (default: none)");
    diff->add_option("--stub", a->stub,
                     "The patcher program to append the block to (default: built in)");
    diff->add_flag("--no-trailer", a->noTrailer, "Append no integrity trailer after the block");
    diff->add_flag("--plain", a->plain,
                   "Keep to plain ops (writes and a truncate) even where a compact program of "
                   "moves would make a smaller block");
    diff->add_option("--icon", a->branding.iconPath,
                     "The patcher's icon: every image of a .ico file");
    diff->add_flag("--run-as-admin", a->branding.runAsAdmin,
                   "The patcher asks for administrator rights (default: as invoker)");
    diff->add_option("--product", a->branding.product, "The patcher's ProductName");
    diff->add_option("--company", a->branding.company, "The patcher's CompanyName");
    diff->add_option("--description", a->branding.description, "The patcher's FileDescription");
    diff->add_option("--file-version", a->branding.version,
                     "The patcher's FileVersion and ProductVersion, up to four numbers: 1.2.3.4");
    diff->add_option("--copyright", a->branding.copyright, "The patcher's LegalCopyright");
    return [a](const ToolIo& io) {
        // A patcher or description written to the standard output keeps the
        // report off it.
        bool toStdout = (!a->output.empty() && FileIsStandardOutput(a->output.c_str())) ||
                        (!a->desc.empty() && FileIsStandardOutput(a->desc.c_str()));
        // When a result goes to the standard output, the report and the errors both go to err.
        return RunDiff(*a, toStdout ? ToolIo{io.err, io.err, io.terminal} : io);
    };
}
