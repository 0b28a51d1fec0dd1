// The exit codes of every selfpatch command: one list, which the help text
// and the manual repeat.
#pragma once

enum ExitCode {
    ExitDone = 0,
    ExitCheckFailed = 1, // a check failed and the run stopped
    ExitUsage = 2,
    ExitPatchData = 3, // missing, damaged or invalid patch data
    ExitFileError = 4, // an input or output file could not be read or written
};
