// What `selfpatch inspect` shows of a patcher: its block and its trailer,
// as text or as JSON, the same in both.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "patchdata/trailer.h"
#include "patchdata/patchdata.h"

nlohmann::json PatchToJson(const PatchData& patch);
std::string PatchToText(const PatchData& patch, int32_t markerOffset);

// The trailer: a "trailer" member added to a block's JSON (null when there
// is none), and the same as lines of text.
nlohmann::json WithTrailer(nlohmann::json patch, const PatchTrailer& trailer);
std::string TrailerText(const PatchTrailer& trailer);
