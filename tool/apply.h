// `selfpatch apply`: the patch run of the patcher's dialog, step after step,
// without the dialog.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "engine/run.h"
#include "patchdata/trailer.h"
#include "patchdata/patchdata.h"
#include "tool/outcomes.h"

struct ApplyOptions {
    bool backup = true;                    // the dialog's backup box starts ticked
    bool skipFailed = false;               // the answer to "skip the failed step?"
    bool dryRun = false;                   // the checks only
    bool progress = false;                 // draw a bar on stderr (a terminal)
    const FileLayer* files = nullptr;      // the targets' file layer; null: the OS's, by UTF-8 name
    const PatchTrailer* trailer = nullptr; // the patcher's trailer; null or stepCount 0: none
    const CompactSection* compact = nullptr; // the patcher's compact section, or null
};

struct OpCount {
    int64_t replacements; // -1 for write and truncate
    int64_t bytes;
};

struct StepReport {
    int step;           // from 1
    std::string target; // UTF-8
    StepStatus status;
    RunError error;
    std::string reason; // the OS's words for a failed file call, or ""
    int64_t written;
    bool truncated;
    bool backupMade;
    std::string backup;      // UTF-8, when backupMade
    std::string backupError; // why a wanted backup was not made, or ""
    bool restored;           // a failed step's target was put back from its backup
    bool changed;            // the target may differ from what it was before the run
    bool backupReused;       // TARGET.bak held this very original and served as the backup
    std::string message;     // UTF-8: the result text, or the error text
    std::string summary;     // what happened, in English: "patched game.exe (12 bytes written)"
    // A dry run: what each op would do, and the same as lines for the terminal.
    std::vector<OpCount> ops;
    std::vector<std::string> opLines;
    int64_t wouldWrite = 0; // what the run would count; written stays 0
    bool wouldTruncate = false;
};

// A text with the message box's \r\n line breaks, for a terminal.
std::string TerminalLines(std::string text);
// The same, each line indented by two spaces: the patcher's own words under
// the tool's.
std::string IndentedLines(const std::string& text);

// Which path each step runs on (UTF-8): the targets given, in order, then
// the steps' own names. A step left with a name that is only a description has
// no file: usageError says which, and the result is empty.
std::vector<std::string> ChooseTargets(const PatchData& patch,
                                       const std::vector<std::string>& given,
                                       std::string* usageError);

// Runs the steps as the dialog would and returns the exit code: 0 when the
// run reached its end, else the code of the error that stopped it. Error
// texts go to err as they happen. Every step that ran has its report, the
// failed one included.
int ApplyPatch(const PatchData& patch, const std::vector<std::string>& paths,
               const ApplyOptions& options, std::vector<StepReport>* reports, std::ostream& err);
