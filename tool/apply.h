// `selfpatch apply`: the patch run of the patcher's dialog, step after step,
// without the dialog.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "engine/run.h"
#include "patchdata/patchdata.h"

struct ApplyOptions {
    bool backup = true;      // the dialog's backup box starts ticked
    bool skipFailed = false; // the answer to "skip the failed step?"
    bool dryRun = false;     // the checks only
    bool progress = false;   // draw a bar on stderr (a terminal)
};

struct StepReport {
    int step; // from 1
    std::string target; // UTF-8
    const char* status; // "patched", "unchanged", "failed", "skipped"
    RunError error;
    int32_t written;
    bool truncated;
    bool backupMade;
    std::string backup;  // UTF-8, when backupMade
    std::string message; // UTF-8: the result text, or the error text
};

const char* RunErrorName(RunError error); // null for RunOk, "no-file", "open", ...

// Which path each step runs on: the targets given, in order, then the
// steps' own names. A step left with a name that is only a description has
// no file: usageError says which, and the result is empty.
std::vector<std::string> ChooseTargets(const PatchData& patch,
                                       const std::vector<std::string>& given,
                                       std::string* usageError);

// Runs the steps as the dialog would and returns the exit code: ExitDone
// when the run reached its end, ExitCheckFailed when a failed check stopped
// it. Error texts go to err as they happen.
int ApplyPatch(const PatchData& patch, const std::vector<std::string>& paths,
               const ApplyOptions& options, std::vector<StepReport>* reports, std::ostream& err);
