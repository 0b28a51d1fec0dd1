// Putting each step's TARGET.bak back in place of TARGET: what restore does,
// step by step, and what became of each.
#pragma once

#include <string>
#include <vector>

#include "patchdata/trailer.h"
#include "patchdata/patchdata.h"
#include "tool/outcomes.h"

struct RestoredStep {
    size_t step; // from 1
    std::string target, backup;
    RestoreStatus status;
    std::string message; // UTF-8
};

// Restores each step's target from its backup when the backup is the step's
// original (or a known build), or always with force; keeps the backup with
// keepBackup. One report per step.
std::vector<RestoredStep> RestoreSteps(const PatchData& patch, const PatchTrailer& trailer,
                                       const std::vector<std::string>& targets, bool keepBackup,
                                       bool force);
