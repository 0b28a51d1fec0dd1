// The commands of selfpatch, one file each, behind the table in cli.cpp.
// A command adds its arguments to its CLI11 subcommand and gives back what
// runs it once the command line is parsed.
#pragma once

#include <functional>
#include <ostream>

namespace CLI {
class App;
}

struct ToolIo {
    std::ostream& out;
    std::ostream& err;
    bool terminal; // stderr is a terminal: apply may draw its bar there
};

using CommandRun = std::function<int(const ToolIo& io)>;

CommandRun DefineBuild(CLI::App* command);
CommandRun DefineDiff(CLI::App* command);
CommandRun DefineInspect(CLI::App* command);
CommandRun DefineApply(CLI::App* command);
CommandRun DefineVerify(CLI::App* command);
CommandRun DefineRestore(CLI::App* command);
