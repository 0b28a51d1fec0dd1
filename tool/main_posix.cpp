// The selfpatch program on Linux.
#include <unistd.h>

#include <iostream>

#include "tool/cli.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // ToolMain gets the arguments without the program's name, and whether stderr is a terminal.
    int code = ToolMain(args, std::cout, std::cerr, isatty(2) != 0);
    std::cerr.flush();
    return code;
}
