// The compact section's bytes, and the section read back: the writer's half
// of patchdata/compact.h, and a model of the reader's that runs a program on
// a copy of the file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "tool/compact_diff.h"

struct StepProgram {
    uint8_t step; // from 0
    CompactProgram program;
};

// The section for programs, in rising step order: the three parts encoded
// and compressed as one raw DEFLATE stream at libdeflate's highest level.
// False with why when the compressor cannot be had.
bool WriteCompactSection(const std::vector<StepProgram>& programs, std::string* section,
                         std::string* why);

// The programs of a section, decoded and checked as a reader checks them:
// the stream decodes to exactly the parts, each program's commands and bytes
// lie within its part, and the parts are used up. False with why.
bool ReadCompactSection(const std::string& section, std::vector<StepProgram>* programs,
                        std::string* why);

// The model of a program's run: original, copied, grown to reserveLength
// with zeros, each command run in turn, then cut to finalLength. Every range
// is checked against reserveLength, and so is the promise the writer makes:
// no move reads a byte an earlier command wrote (what a move writes over its
// own source is memmove's business). False with why.
bool RunCompactOnCopy(const CompactProgram& program, const std::string& original,
                      std::string* result, std::string* why);

// The check diff makes before it writes a patcher with a section: step's
// program, read back from the section's bytes, turns original into modified
// exactly. False with why.
bool VerifyCompactStep(const std::string& section, uint8_t step, const std::string& original,
                       const std::string& modified, std::string* why);
