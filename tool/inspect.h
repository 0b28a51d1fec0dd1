// What `selfpatch inspect` shows of a patcher: its block and its trailer,
// as text or as JSON, the same in both.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "patchdata/compact.h"
#include "patchdata/trailer.h"
#include "patchdata/patchdata.h"

nlohmann::json PatchToJson(const PatchData& patch);
std::string PatchToText(const PatchData& patch, int32_t markerOffset);

// The trailer: a "trailer" member added to a block's JSON (null when there
// is none), and the same as lines of text.
nlohmann::json WithTrailer(nlohmann::json patch, const PatchTrailer& trailer);
std::string TrailerText(const PatchTrailer& trailer);

// The compact section: a "compact" member (only when there is one) with
// its stream's length, the decoded lengths of its three parts and, per
// step, its program's commands and lengths; and the same as lines of text.
nlohmann::json WithCompact(nlohmann::json patch, const CompactSection& compact, int stepCount);
std::string CompactText(const CompactSection& compact, int stepCount);
