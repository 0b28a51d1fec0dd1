#include <stdio.h>
#include <stdlib.h>

#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "engine/crc32.h"
#include "tool/cli.h"

namespace {

// A target that fails while its checksum is read: the patcher ends there
// with a fatal report; the tool says what failed and ends with the code for
// an unreadable file.
void CrcReadFailed(uint32_t error, uintptr_t) {
    fflush(stdout);
    fprintf(stderr, "\nselfpatch: reading the target for its CRC-32 failed (system error %u)\n",
            (unsigned)error);
    fflush(stderr);
    _Exit(4);
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The same bytes on both systems: UTF-8 text with \n line ends.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    bool terminal = _isatty(_fileno(stderr)) != 0;
#else
    bool terminal = isatty(2) != 0;
#endif
    SetFileFailureHandler(CrcReadFailed);
    std::vector<std::string> args(argv + 1, argv + argc);
    int code = ToolMain(args, std::cout, std::cerr, terminal);
    std::cout.flush();
    return code;
}
