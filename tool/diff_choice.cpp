// Which form a one-file diff takes.
//
// A change in place keeps to plain ops even where a program of adds and
// literal runs would compress smaller: those are the fixes plain ops were
// made for, every reader runs them, and an interrupted run of them leaves
// the original's bytes beyond the point reached. A program is considered
// only when content moved (it has a move). Plain ops cost at least their changed bytes plus 6 per 255 of them, so
// when that bound alone exceeds the compact block the plain ops are not
// made at all: for a rebuilt program of megabytes they would be a block as
// large as the file. Otherwise both are made, and plain ops win a tie: they
// are the format every reader runs, and an interrupted run of them leaves
// the original's bytes beyond the point reached.
#include "tool/diff_choice.h"

#include <stdio.h>

#include "tool/compact_writer.h"
#include "tool/diff.h"

namespace {

const size_t WriteHeader = 6;
const size_t ThirdFormExtra = 8; // the trailer's compactLength field

size_t PlainLowerBound(const std::string& original, const std::string& modified) {
    size_t differing = 0;
    for (size_t i = 0; i < modified.size(); i++)
        differing += i >= original.size() || original[i] != modified[i];
    return differing + WriteHeader * ((differing + MaxTextLength - 1) / MaxTextLength);
}

std::string Ratio(size_t larger, size_t smaller) {
    double r = (double)larger / (double)(smaller ? smaller : 1);
    char text[32];
    snprintf(text, sizeof text, r < 10 ? "%.1fx" : "%.0fx", r);
    return text;
}

std::string CompactLine(const CompactProgram& p, size_t literalBytes, size_t block,
                        size_t plainBlock, bool plainMade) {
    std::string line = "diff: compact program: " + std::to_string(p.moves) +
                       (p.moves == 1 ? " move, " : " moves, ") + std::to_string(p.addRuns) +
                       (p.addRuns == 1 ? " add (" : " adds (") + std::to_string(p.adds.size()) +
                       " bytes), " + std::to_string(p.literalRuns) +
                       (p.literalRuns == 1 ? " literal run (" : " literal runs (") +
                       std::to_string(literalBytes) + " bytes)";
    if (p.cyclesBroken)
        line += ", " + std::to_string(p.cyclesBroken) +
                (p.cyclesBroken == 1 ? " cycle broken" : " cycles broken");
    line += "; block " + std::to_string(block) + " bytes, " + (plainMade ? "" : "at least ") +
            Ratio(plainBlock, block) + " smaller than plain ops (" +
            (plainMade ? "" : "at least ") + std::to_string(plainBlock) +
            " bytes): content moved within the file";
    return line;
}

void UsePlain(const std::string& original, const std::string& modified, const std::string& why,
              ToolPatch* patch, DiffChoice* choice) {
    patch->ops[0] = MakeDiffOps(original, modified);
    patch->compactSection.clear();
    LinkOps(patch);
    choice->compact = false;
    choice->line = "diff: plain ops: " + why;
}

} // namespace

void ChooseDiffForm(const std::string& original, const std::string& modified,
                    const char* plainReason, ToolPatch* patch, DiffChoice* choice) {
    if (plainReason) return UsePlain(original, modified, plainReason, patch, choice);
    if (!CompactProgramsAvailable())
        return UsePlain(original, modified, "this build of selfpatch makes no compact programs",
                        patch, choice);
    std::vector<StepProgram> programs(1);
    programs[0].step = 0;
    programs[0].program = MakeCompactProgram(original, modified);
    if (programs[0].program.moves == 0)
        return UsePlain(original, modified, "the change is in place (nothing moved)", patch,
                        choice);
    std::string section, why;
    if (!WriteCompactSection(programs, &section, &why))
        return UsePlain(original, modified, "no compact program: " + why, patch, choice);
    // The compressed bytes could hold the marker, by a chance of about one
    // in 2^96 a position; the patcher would then read from the wrong place.
    if (FindMarker((const uint8_t*)section.data(), (int32_t)section.size(), PatchMarkerBytes) >= 0)
        return UsePlain(original, modified, "the compact program's bytes hold the marker", patch,
                        choice);
    // The check of the program before it ships: its run on a copy.
    if (!VerifyCompactStep(section, 0, original, modified, &why))
        return UsePlain(original, modified, "the compact program failed its check (" + why + ")",
                        patch, choice);
    patch->ops[0].clear();
    LinkOps(patch);
    size_t header = MarkerLength + PatchBodySize(&patch->data);
    // Blocks as the summary counts them, marker and body; the compact one
    // also lengthens the trailer.
    size_t compactBlock = header + section.size();
    size_t bound = header + PlainLowerBound(original, modified);
    size_t plainBlock = bound;
    bool plainMade = bound < compactBlock + ThirdFormExtra;
    if (plainMade) {
        patch->ops[0] = MakeDiffOps(original, modified);
        LinkOps(patch);
        plainBlock = MarkerLength + PatchBodySize(&patch->data);
        if (plainBlock <= compactBlock + ThirdFormExtra)
            return UsePlain(original, modified,
                            "they make the smaller block (" + std::to_string(plainBlock) +
                                " bytes; a compact program would take " +
                                std::to_string(compactBlock) + ")",
                            patch, choice);
        patch->ops[0].clear();
        LinkOps(patch);
    }
    const CompactProgram& p = programs[0].program;
    patch->compactSection = section;
    choice->compact = true;
    choice->line = CompactLine(p, p.literals.size(), compactBlock, plainBlock, plainMade);
}
