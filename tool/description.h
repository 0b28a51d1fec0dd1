// Patch descriptions: the TOML file a patch author writes, read into a
// ToolPatch with every rule of the block checked. description_writer.h
// writes one back out.
#pragma once

#include <stdint.h>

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

// A description is a page of text: one over 1 MiB is a mistake, refused
// before it is parsed. Nor does any need deep nesting; the TOML reader
// recurses once per level, so a file of a few hundred thousand levels
// would end the program, and the text is checked for it first.
const uint64_t DescriptionSizeLimit = (uint64_t)1 << 20;
const int DescriptionDepthLimit = 16;

// Reads the description at path; an original it names is found relative to
// the description's folder.
DescriptionResult LoadDescription(const std::string& path, ToolPatch* patch);

// The same from text. sourceName prefixes the errors, baseDir resolves
// originals.
DescriptionResult ParseDescription(const std::string& text, const std::string& sourceName,
                                   const std::string& baseDir, ToolPatch* patch);
