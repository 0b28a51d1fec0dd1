// Running a step without touching its file: the real engine over the
// in-memory layer laid over the real files (platform/memory_files.h),
// watched op by op. What build, verify and apply --dry-run report comes
// from here.
#pragma once

#include <string>
#include <vector>

#include "engine/run.h"
#include "patchdata/trailer.h"
#include "patchdata/patchdata.h"

// An occurrence that a plain scan from the op's offset finds but the engine
// did not replace, with the reason and the way round it.
struct MissedMatch {
    int64_t at;
    std::string why;
};

struct OpReport {
    std::vector<int64_t> replacedAt; // search ops: where each replacement went
    int64_t written = 0;             // bytes counted for this op
    bool analysed = false;           // the plain scan was made
    std::vector<MissedMatch> missed;
};

struct StepSimulation {
    std::vector<OpReport> ops;
    int64_t written = 0;
    bool truncated = false;
    bool failed = false; // a file call failed; error says which
    std::string error;
    uint32_t size = 0; // the result's size and CRC-32
    uint32_t crc = 0;
};

// The step's operations on the file at path (native encoding), in memory.
// With analyse, every search op's replacements are compared with a plain
// scan of the file as the op found it (the file is then read whole). The
// program compact holds for stepIndex, where it holds one, runs after the
// op records, as the run would run it; its bytes count in written.
bool SimulateStep(const PatchStep& step, const std::string& path, bool analyse, StepSimulation* out,
                  const CompactSection* compact = nullptr, int stepIndex = 0);

// The run core over an overlay: checks, operations and the result check as
// apply would run them, nothing written; the per-op counts come with it.
void DryRunStep(const PatchStep& step, const std::string& path, const StepTerms* terms,
                StepOutcome* outcome, std::vector<OpReport>* ops);

// The problems in a simulated step, each "step N, op M: ...": errors (an
// op that replaced nothing, a count other than expect, misses under strict)
// and warnings (misses).
void JudgeStep(const PatchStep& step, int stepNumber, const StepSimulation& sim,
               const std::vector<int64_t>& expects, bool strict, std::vector<std::string>* errors,
               std::vector<std::string>* warnings);

// One line per op: "op 2 (replace-all): 3 replacements, 12 bytes".
std::vector<std::string> OpSummaries(const PatchStep& step, const StepSimulation& sim);
