// Patch descriptions: the TOML file a patch author writes, read into a
// ToolPatch with every rule of the block checked, and written back out (for
// `diff --desc`).
#pragma once

#include <string>
#include <vector>

#include "tool/patch_model.h"

struct DescriptionResult {
    int exitCode; // ExitDone, ExitPatchData (a rule broken), ExitFileError
    std::vector<std::string> errors; // "demo.toml:12: step 1, op 2, data: ..."
};

// Reads the description at path; an original it names is found relative to
// the description's folder.
DescriptionResult LoadDescription(const std::string& path, ToolPatch* patch);

// The same from text. sourceName prefixes the errors, baseDir resolves
// originals.
DescriptionResult ParseDescription(const std::string& text, const std::string& sourceName,
                                   const std::string& baseDir, ToolPatch* patch);

// The description of patch as TOML, every text in UTF-8 and every byte
// string in hex, so that an author can edit it and build it again.
std::string WriteDescription(const PatchData& patch, const std::string& comment);

