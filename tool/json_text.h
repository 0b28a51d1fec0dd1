// The tool's JSON as text, whatever bytes the names in it hold. JSON text
// is UTF-8, and a file name on Linux is any bytes: a name that is not valid
// UTF-8 is shown with each byte that does not belong to a valid sequence as
// U+FFFD, and a sibling member NAME_hex holds its exact bytes in hex
// ("target": "t\uFFFD.bin", "target_hex": "74FF2E62696E").
#pragma once

#include <string>

#include <nlohmann/json.hpp>

// text with every byte that is not part of a valid UTF-8 sequence replaced
// by U+FFFD; valid text comes back as it was.
std::string ValidUtf8(const std::string& text);

// j[key] = the path, and j[key + "_hex"] when the path is not valid UTF-8.
void SetPath(nlohmann::json& j, const std::string& key, const std::string& path);

// The JSON with an indent of two, as every command prints it; never throws
// on a text that slipped through unmended (it is mended as ValidUtf8 does).
std::string JsonText(const nlohmann::json& j);
