/*
 * Turns the selfpatch command line into one of six commands and runs it, with every exception and
 * output failure turned into an exit code. ToolMain wraps Dispatch in RunGuarded. Dispatch first
 * checks the leading word with CommandProblem, then builds the CLI11 app from the Commands table,
 * where each entry's define function adds that command's options and returns the function that
 * runs it. After parsing, it runs the one subcommand CLI11 marks as used with the shared ToolIo.
 */
#include "tool/cli.h"

#include <new>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "tool/command_support.h"
#include "tool/commands.h"
#include "tool/version.h"

namespace {

// SP_VERSION is a string literal joined here at compile time; --version prints the result.
const char* const Version = "selfpatch " SP_VERSION;

// The commands, in the order the help lists them, each with the worked
// example that closes its help.
struct CommandEntry {
    const char* name;
    const char* about;
    const char* example;
    // Adds the command's options to its subcommand and returns what runs the command once parsing
    // is done.
    CommandRun (*define)(CLI::App* command);
};

const CommandEntry Commands[] = {
    {"build", "Make a patcher from a patch description (TOML).",
     "  selfpatch build fix.toml -o fix.exe\n"
     "    reads fix.toml, checks every rule, runs each step that names its original\n"
     "    on that original, and writes the patcher fix.exe\n",
     DefineBuild},
    {"diff",
     "Make a one-step patcher that turns ORIGINAL into MODIFIED byte for byte, "
     "or with --pair each build's OLD into its NEW.",
     "  selfpatch diff notepad-orig.exe notepad.exe --target notepad.exe -o fix.exe\n"
     "    a patcher that turns the user's notepad.exe (a copy of notepad-orig.exe)\n"
     "    into notepad.exe as it is here; add --desc fix.toml to edit it first\n"
     "  selfpatch diff app-1.0.dll app-1.1.dll --target app.dll -o update.exe\n"
     "    a rebuilt library: content that moved becomes a compact program (moves,\n"
     "    adds, literal runs) where that makes the smaller block; --plain keeps to\n"
     "    writes and a truncate\n"
     "  selfpatch diff --pair game-1.0.exe fixed-1.0.exe --pair game-1.1.exe fixed-1.1.exe\n"
     "                 --target game.exe -o fix.exe\n"
     "    one patcher that fixes both builds wherever their code lies, and refuses\n"
     "    other files (add --any-version to patch them by the patterns alone)\n",
     DefineDiff},
    {"inspect", "Show the patch block of a patcher.",
     "  selfpatch inspect fix.exe\n"
     "    shows the texts, the checks and every op of the patcher fix.exe\n",
     DefineInspect},
    {"apply", "Run a patcher's steps on files, as its dialog would, without Windows.",
     "  selfpatch apply fix.exe game/game.exe --dry-run\n"
     "    runs fix.exe's checks and operations on game/game.exe in memory and says\n"
     "    what each op would replace and write; without --dry-run it patches the\n"
     "    file, keeping game/game.exe.bak\n",
     DefineApply},
    {"verify", "Run a patcher's steps on files in memory and report what each op does.",
     "  selfpatch verify fix.exe game-1.0.exe --expect game-1.0-fixed.exe\n"
     "    runs fix.exe on a copy of game-1.0.exe in memory and checks that it gives\n"
     "    game-1.0-fixed.exe, the result the patcher promises, and that no op misses\n"
     "    an occurrence\n",
     DefineVerify},
    {"restore", "Put each step's TARGET.bak back in place of TARGET.",
     "  selfpatch restore fix.exe game/game.exe\n"
     "    puts game/game.exe.bak back over game/game.exe when it is the original\n"
     "    fix.exe was made for, then removes the backup\n",
     DefineRestore},
};

const CommandEntry* CommandNamed(const std::string& name) {
    for (const CommandEntry& c : Commands)
        if (name == c.name) return &c;
    return nullptr;
}

// How many letters must be added, removed or changed to turn a into b.
size_t EditDistance(const std::string& a, const std::string& b) {
    // One row of the table is enough: diagonal keeps the previous row's value to the left before
    // it is overwritten. Example: "biuld" to "build" costs 2, since swapping two letters takes two
    // changes.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = j;
    for (size_t i = 1; i <= a.size(); i++) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); j++) {
            size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// What to say when the first argument is no command; empty when it is one,
// or an option.
std::string CommandProblem(const std::vector<std::string>& args) {
    // Options and empty arguments are left for CLI11 to report.
    if (args.empty() || args[0].empty() || args[0][0] == '-' || CommandNamed(args[0])) return "";
    // A command further along means the words came in the wrong order: "fix.toml build -o x"
    // yields "selfpatch build fix.toml -o x".
    for (size_t i = 1; i < args.size(); i++) {
        if (!CommandNamed(args[i])) continue;
        std::string order = "selfpatch " + args[i];
        for (size_t k = 0; k < args.size(); k++)
            if (k != i) order += " " + args[k];
        return "the command comes first: " + order;
    }
    const CommandEntry* nearest = nullptr;
    size_t best = 3; // more than two letters off is no typing slip
    for (const CommandEntry& c : Commands) {
        size_t d = EditDistance(args[0], c.name);
        // The strict comparison keeps the earlier command on a tie, so table order decides between
        // equally near names; with best starting at 3, only names at most two edits off are
        // suggested.
        if (d < best) best = d, nearest = &c;
    }
    std::string text = "unknown command '" + args[0] + "'";
    if (nearest) return text + "; did you mean '" + nearest->name + "'?";
    text += "; the commands are";
    for (const CommandEntry& c : Commands) text += std::string(" ") + c.name;
    return text;
}

// Runs the command so that no exception ends the program unsaid: what the
// command printed stays, and the error and an exit code follow.
template <typename F> int RunGuarded(F run, const ToolIo& io) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        // The standard output is flushed before the error goes to the error stream, so what the
        // command printed appears ahead of the message.
        io.out.flush();
        return Fail(io.err, ExitInternal, "out of memory; the command stopped there");
    } catch (const std::exception& e) {
        io.out.flush();
        return Fail(io.err, ExitInternal,
                    std::string("internal error: ") + e.what() + "; the command stopped there");
    } catch (...) {
        io.out.flush();
        return Fail(io.err, ExitInternal, "internal error; the command stopped there");
    }
}

// Parses the command line and runs the command it names.
int Dispatch(const std::vector<std::string>& args, const ToolIo& io) {
    std::ostream &out = io.out, &err = io.err;
    std::string problem = CommandProblem(args);
    if (!problem.empty()) return Fail(err, ExitUsage, problem);

    CLI::App app{"selfpatch: build self-contained file patchers for Windows, look inside them, "
                 "and run them from the command line.",
                 "selfpatch"};
    app.set_version_flag("--version", Version);
    app.require_subcommand(1);
    std::string exitCodes = "Exit codes:";
    for (const ExitCodeMeaning& m : ExitCodeMeanings)
        exitCodes += "\n  " + std::to_string((int)m.code) + "  " + m.meaning;
    app.footer("Each command's --help ends with an example.\n\n" + exitCodes);
    std::vector<std::pair<CLI::App*, CommandRun>> runs;
    for (const CommandEntry& c : Commands) {
        CLI::App* command = app.add_subcommand(c.name, c.about);
        runs.push_back({command, c.define(command)});
        command->footer(std::string("Example:\n") + c.example + "\n" + exitCodes);
    }

    // CLI11's vector overload of parse takes the arguments last first, hence the reversed copy.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help or the error; a 0 from it means --help or --version was asked
        // for, which counts as done.
        int code = app.exit(e, out, err);
        return code == 0 ? ExitDone : ExitUsage;
    }
    // A subcommand converts to true only when it was the one parsed, and require_subcommand(1)
    // lets exactly one be.
    for (const auto& run : runs)
        if (*run.first) return run.second(io);
    return ExitUsage; // CLI11 requires one command: not reached
}

} // namespace

int ToolMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool terminal) {
    ToolIo io = {out, err, terminal};
    // A failed flush afterwards turns a success into ExitFileError, but keeps any other failure
    // code the command already gave.
    int code = RunGuarded([&] { return Dispatch(args, io); }, io);
    // An output that did not reach its end is a failure, a full disk under
    // the standard output included.
    if (!out.flush())
        return Fail(err, code == ExitDone ? ExitFileError : code,
                    "cannot write to the standard output; what it should show is lost");
    return code;
}
