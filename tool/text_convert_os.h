// What text_convert.cpp asks of the system's conversions: one filling per
// system, text_convert_posix.cpp and text_convert_win32.cpp.
#pragma once

#include <string>

// One code point, given as its UTF-8 bytes, appended to out in GBK; false
// when it has no GBK form.
bool OneCharToGbk(const std::string& utf8Char, std::string* out);

// GBK to UTF-8, a byte sequence that is not GBK becoming U+FFFD.
std::string GbkToUtf8Lossy(const std::string& gbk);
