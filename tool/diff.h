// Turning one file into another with the engine's operations: the heart of
// `selfpatch diff`.
#pragma once

#include <string>
#include <vector>

#include "patchdata/patchdata.h"

// Operations that, applied in order by ApplyStepOps to a file holding
// original, leave it holding modified byte for byte: writes of at most 255
// bytes (neighbouring changed runs merged where that makes the block
// smaller), and a truncate or a growing write where the sizes differ.
std::vector<PatchOp> MakeDiffOps(const std::string& original, const std::string& modified);

// Bytes these operations take in a block (their op records).
size_t OpRecordsSize(const std::vector<PatchOp>& ops);
