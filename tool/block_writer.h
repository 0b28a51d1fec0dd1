// The bytes of a patch block, with the rule that no marker may stand
// inside it kept.
#pragma once

#include <string>
#include <vector>

#include "tool/patch_model.h"

// Marker + body for patch: the op records, the compact section when a step
// has a program, and the versions section at the body's end where a step
// knows builds (or where the bytes before it end with its magic), with the
// marker rule kept: the body may not hold
// the marker anywhere, nor may marker and body together hold a second one.
// When the scrambling asked for breaks the rule the other choice is tried
// (a note says so); when both do, errors says where the marker lay.
bool BuildBlock(ToolPatch* patch, std::string* block, std::vector<std::string>* notes,
                std::vector<std::string>* errors);
