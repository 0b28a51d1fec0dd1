// The selfpatch command line: every command, with its output streams and
// exit code, so that main and the tests share it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// args without the program name. terminal: stderr is a terminal, so apply
// may draw its progress bar there.
int ToolMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             bool terminal);
