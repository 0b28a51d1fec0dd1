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
// the ops before it left the file: a fix the compiler put at several places
// matches at each of them.
struct MultiOp {
    PatchOp op;
    std::vector<int64_t> at;                 // per pair, the first match
    std::vector<std::vector<int64_t>> sites; // per pair, every match, ascending
};

struct MultiDiff {
    std::vector<MultiOp> ops;
    std::vector<std::string> notes;  // what the author should know of the pairs
    std::vector<std::string> errors; // each names the offsets concerned
};

// The ops that turn each before into its after: false with errors when the
// pairs cannot be told apart into matching changes, or a change cannot be
// written as one pattern and one data for every build. The ops are not run
// here: CheckOnEveryBuild does that.
bool MakeMultiDiffOps(const std::vector<BuildPair>& pairs, MultiDiff* out);

// Runs ops with the real engine on each before, in memory. Every result must
// equal its after; otherwise errors says which pair and the first offset
// that differs. replacedAt receives, per op, where it first replaced in each
// pair. counts, when given, holds per op and pair how many replacements the
// op must make (otherwise one each).
bool CheckOnEveryBuild(const std::vector<PatchOp>& ops, const std::vector<BuildPair>& pairs,
                       std::vector<std::vector<int64_t>>* replacedAt,
                       std::vector<std::string>* errors,
                       const std::vector<std::vector<size_t>>* counts = nullptr);

// The pairs as the patch will treat them: where OLD and NEW differ in the PE
// header's CheckSum or TimeDateStamp, each build keeps its own value, so
// NEW takes OLD's there (notes name the fields, and kept receives the pairs
// so changed; it stays empty when no pair needs it). A pair whose other
// bytes differ widely was rebuilt rather than patched: an error says so.
bool KeepHeaderFields(const std::vector<BuildPair>& pairs, std::vector<BuildPair>* kept,
                      std::vector<std::string>* notes, std::vector<std::string>* errors);

// The step's size text for the known builds: their sizes, or "N 个已知版本"
// (GBK) when the list would not fit in 255 bytes.
std::string KnownSizesText(const std::vector<BuildPair>& pairs, int known);

// The one-step patch for the pairs: the texts as diff makes them (the target
// name from the first pair, the size text from every build, no date), no
// size or CRC check, the known builds for the trailer, each op's fewest
// replacements on a known build as its minimum, and anyVersion as given.
// The pairs are taken as KeepHeaderFields leaves them. False with errors.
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
