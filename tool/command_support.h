// What every command does the same way: say a failure and give its exit
// code, read an input, write an output, list a command's errors.
#pragma once

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "tool/exit_codes.h"
#include "tool/files.h"

// Says "selfpatch: MESSAGE" on err and gives code.
int Fail(std::ostream& err, int code, const std::string& message);

// Reads one of the tool's inputs whole; on failure says why on err and
// gives the exit code. tooLargeCode: the code when the file is at or above
// limit.
int ReadInput(const std::string& path, uint64_t limit, int tooLargeCode, std::string* bytes,
              std::ostream& err);

// Writes an output; a failure keeps what was there and says why on err.
// What out holds is flushed first, so that an output that is the standard
// output itself (--desc /dev/stdout) comes after what was printed before.
int WriteOutput(const std::string& path, const std::string& bytes, std::ostream& out,
                std::ostream& err);

// "error: ..." for each, and for ExitPatchData the count and that nothing
// was written; gives code.
int ReportAll(std::ostream& err, int code, const std::vector<std::string>& errors);
