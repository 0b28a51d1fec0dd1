// A patch as a description (for `diff --desc`): the TOML that
// description.h reads back into the same block.
#pragma once

#include <string>

#include "tool/patch_model.h"

// The description of patch as TOML, every text in UTF-8 and every byte
// string in hex, so that an author can edit it and build it again.
std::string WriteDescription(const PatchData& patch, const std::string& comment);
