// Patch descriptions: the TOML file a patch author writes, read into a
// ToolPatch with every rule of the block checked. description_writer.h
// writes one back out.
#pragma once

#include <string>
#include <vector>

#include "tool/patch_model.h"

enum DescriptionStatus {
    DescriptionRead,
    DescriptionBroken,     // not TOML, or a rule broken
    DescriptionUnreadable, // the description or an original it names
};

struct DescriptionResult {
    DescriptionStatus status;
    std::vector<std::string> errors; // "demo.toml:12: step 1, op 2, data: ..."
};

// Reads the description at path; an original it names is found relative to
// the description's folder.
DescriptionResult LoadDescription(const std::string& path, ToolPatch* patch);

// The same from text. sourceName prefixes the errors, baseDir resolves
// originals.
DescriptionResult ParseDescription(const std::string& text, const std::string& sourceName,
                                   const std::string& baseDir, ToolPatch* patch);
