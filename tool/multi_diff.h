// One patch for several builds of a program: `selfpatch diff --pair OLD NEW
// --pair ...`. Each pair shows the same fix made to one build; the builds
// differ in where their code lies and in the addresses it holds. The fix
// becomes search ops whose patterns carry "?" wherever the builds differ,
// and whose data keeps ("?") what must stay each build's own.
#pragma once

#include <stdint.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "patchdata/trailer.h"
#include "tool/diff.h"
#include "tool/patch_model.h"

struct BuildPair {
    std::string name;   // how messages name the pair: "pair 2 (game-1.01.exe)"
    std::string before; // the build as users have it
    std::string after;  // the same build with the fix
};

// One search op of the patch, with where it matches in each build's file as
// the ops before it left the file.
struct MultiOp {
    PatchOp op;
    std::vector<int64_t> at; // one per pair
};

struct MultiDiff {
    std::vector<MultiOp> ops;
    std::vector<std::string> errors; // each names the offsets concerned
};

// The ops that turn each before into its after: false with errors when the
// pairs cannot be told apart into matching changes, or a change cannot be
// written as one pattern and one data for every build. The ops are not run
// here: CheckOnEveryBuild does that.
bool MakeMultiDiffOps(const std::vector<BuildPair>& pairs, MultiDiff* out);

// Runs ops with the real engine on each before, in memory. Every result must
// equal its after; otherwise errors says which pair and the first offset
// that differs. replacedAt receives, per op, where it replaced in each pair.
bool CheckOnEveryBuild(const std::vector<PatchOp>& ops, const std::vector<BuildPair>& pairs,
                       std::vector<std::vector<int64_t>>* replacedAt,
                       std::vector<std::string>* errors);

// The one-step patch for the pairs: the texts as diff makes them (the size
// text and target name from the first pair), no size or CRC check, the
// known builds for the trailer, and anyVersion as given. False with errors.
bool MakeMultiDiffPatch(const std::vector<BuildPair>& pairs, const DiffTexts& texts,
                        bool anyVersion, ToolPatch* patch, MultiDiff* diff);

// The report: each op with its kind, pattern (?? for a wildcard), the
// wildcard positions and the offset of its match in each build.
std::string MultiDiffReport(const ToolPatch& patch, const MultiDiff& diff,
                            const std::vector<BuildPair>& pairs);

// The description of the patch, with comments that say where each op
// matched in each build; build turns it back into the same patcher.
std::string MultiDiffDescription(const ToolPatch& patch, const MultiDiff& diff,
                                 const std::vector<BuildPair>& pairs, const std::string& comment);
