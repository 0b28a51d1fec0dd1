#include <stdio.h>
#include <stdlib.h>

#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tool/cli.h"

int main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes on both systems: UTF-8 text with \n line ends.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    bool terminal = _isatty(_fileno(stderr)) != 0;
#else
    bool terminal = isatty(2) != 0;
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    int code = ToolMain(args, std::cout, std::cerr, terminal);
    std::cout.flush();
    return code;
}
