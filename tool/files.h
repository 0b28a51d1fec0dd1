// Whole files in and out, by UTF-8 path on every system.
#pragma once

#include <string>

// False when the file cannot be opened or read; a folder counts as
// unreadable, not as an empty file.
bool ReadWholeFile(const std::string& utf8Path, std::string* bytes);
bool WriteWholeFile(const std::string& utf8Path, const std::string& bytes);
