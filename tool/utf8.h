// Reading UTF-8 one code point at a time: the one decoder behind the GBK
// conversion and the UTF-16 texts of a patcher's version information.
#pragma once

#include <stddef.h>

#include <string>

// The code point whose sequence starts at s[*at] into *cp, and *at moved
// past it; false, with *at unchanged, for a malformed or cut sequence or one
// beyond U+10FFFF.
bool DecodeUtf8(const std::string& s, size_t* at, unsigned long* cp);
