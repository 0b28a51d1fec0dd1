// The exit codes of every selfpatch command: one list, which the help text
// and the manual repeat.
#pragma once

enum ExitCode {
    ExitDone = 0,
    ExitCheckFailed = 1, // a check failed and the run stopped
    ExitUsage = 2,
    ExitPatchData = 3, // missing, damaged or invalid patch data
    ExitFileError = 4, // an input or output file could not be read or written
    ExitInternal = 5,  // an error the tool did not foresee: a fault of its own
};

// Each code with what it means, for the help text.
struct ExitCodeMeaning {
    ExitCode code;
    const char* meaning;
};
const ExitCodeMeaning ExitCodeMeanings[] = {
    {ExitDone, "done"},
    {ExitCheckFailed, "a check failed and the run stopped"},
    {ExitUsage, "usage error"},
    {ExitPatchData, "missing, damaged or invalid patch data"},
    {ExitFileError, "a file could not be read or written"},
    {ExitInternal, "an unexpected error inside selfpatch (a fault of the tool)"},
};
static_assert(sizeof ExitCodeMeanings / sizeof ExitCodeMeanings[0] == ExitInternal + 1,
              "one meaning per exit code");
