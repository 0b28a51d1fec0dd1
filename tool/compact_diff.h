// Compact programs: turning one file into another inside the file itself,
// with moves of the original's bytes, adds over them and literal runs
// (patchdata/compact.h has the format). The work comes in stages, one file
// each:
//   compact_match.cpp  where the new file's bytes come from in the original
//                      (a suffix array of the original, matches extended
//                      over mismatches)
//   compact_order.cpp  the order that lets the program run in place, and
//                      the commands
//   compact_writer.cpp the section: the programs encoded and compressed
//   compact_check.cpp  a program run on a copy, to check it before it ships
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "patchdata/compact.h"

// Bytes [to, to + length) of the new file are bytes [from, from + length) of
// the original, give or take what an add puts right. The bytes of the new
// file no span covers are written as literal runs.
struct CopySpan {
    uint32_t to, from, length;
};

// Spans in rising, non-overlapping order of to. Both files are shorter than
// 2 GiB (the caller checks).
std::vector<CopySpan> MatchSpans(const std::string& original, const std::string& modified);

// One step's program, as it goes into the section.
struct CompactProgram {
    uint32_t reserveLength = 0, finalLength = 0;
    std::vector<CompactCommand> commands;
    std::string adds;     // the add part's bytes, command after command
    std::string literals; // the literal part's bytes
    // What the summary tells.
    size_t moves = 0, addRuns = 0, literalRuns = 0;
    size_t cyclesBroken = 0; // moves turned into literal runs to break a cycle
};

// The program that turns original into modified in place through spans:
// the moves in an order in which none reads bytes an earlier command has
// overwritten (cycles broken by writing their cheapest move as a literal
// run), each move's adds right after it, then the literal runs and the adds
// over bytes that stay where they are.
CompactProgram OrderInPlace(const std::string& original, const std::string& modified,
                            const std::vector<CopySpan>& spans);

// MatchSpans and OrderInPlace.
CompactProgram MakeCompactProgram(const std::string& original, const std::string& modified);
