// Byte strings compared so that a failure says where they part: the first
// offset at which they differ, both sizes and the bytes around it in hex,
// instead of two dumps of whole files.
#pragma once

#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <string>

// Up to 8 bytes either side of at, in hex, the byte at at in brackets.
inline std::string HexAround(const std::string& bytes, size_t at) {
    std::string out;
    size_t from = at < 8 ? 0 : at - 8, to = std::min(bytes.size(), at + 9);
    for (size_t i = from; i < to; i++) {
        char hex[8];
        snprintf(hex, sizeof hex, i == at ? " [%02X]" : " %02X", (unsigned char)bytes[i]);
        out += hex;
    }
    return at < bytes.size() ? out : out + " [end]";
}

// EXPECT_TRUE(SameBytes(got, want)) passes when the two are equal.
inline ::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
    if (at == got.size() && at == want.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "first difference at offset " << at << " (sizes " << got.size() << " and "
           << want.size() << ")\n  got: " << HexAround(got, at)
           << "\n  want:" << HexAround(want, at);
}
