// The selfpatch command line: every command, with its output streams and
// exit code, so that main and the tests share it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// args without the program name, in UTF-8 on every system (main reads the
// Windows command line in UTF-16). terminal: stderr is a terminal, so apply
// may draw its progress bar there.
int ToolMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool terminal);
