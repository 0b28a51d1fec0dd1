// Writing a patcher: the stub (built in, or given with --stub) with the
// block appended, and the line that says what was written. build and diff
// both end here.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "patchdata/trailer.h"
#include "tool/patch_model.h"

// Stub + block, checked, then written; nothing is written when a rule is
// broken. results: the trailer's step results; null: no trailer.
int WritePatcher(ToolPatch* patch, const std::string& stubPath, const std::string& outPath,
                 const std::vector<StepResult>* results, std::ostream& out, std::ostream& err);
