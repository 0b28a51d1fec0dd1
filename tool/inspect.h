// `selfpatch inspect`: a patcher's block, readable or as JSON.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "patchdata/patchdata.h"

nlohmann::json PatchToJson(const PatchData& patch);
std::string PatchToText(const PatchData& patch, int32_t markerOffset);
