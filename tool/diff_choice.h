// `diff ORIGINAL MODIFIED` chooses between two correct blocks: plain ops
// (writes and a truncate, which any reader of the format runs) for a change
// in place, and for content that moved the smaller of them and a compact
// program of moves, adds and literal runs.
#pragma once

#include <string>

#include "tool/patch_model.h"

struct DiffChoice {
    bool compact = false;
    // The line that says which was chosen and why, "diff: compact program:
    // ..." or "diff: plain ops: ...", without its newline.
    std::string line;
};

// Whether this build of the tool makes compact programs (it needs a suffix
// array library and a compressor, which the Linux build links).
bool CompactProgramsAvailable();

// Gives step 1 of patch (its texts and checks made already) the chosen form:
// its ops, or no ops and patch->compactSection. plainReason, when not null,
// keeps to plain ops and is the reason the line gives ("--plain asked for
// them"). A compact program is checked by running it, read back from the
// section's bytes, on a copy of original; one that fails the check is not
// used, and the line says why.
void ChooseDiffForm(const std::string& original, const std::string& modified,
                    const char* plainReason, ToolPatch* patch, DiffChoice* choice);
