// Helpers shared by the engine tests: op records, steps, a progress recorder
// and one engine run on a temporary file.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "engine/ops.h"
#include "patchdata/patchdata.h"
#include "test_files.h"

inline PatchOp MakeOp(uint8_t kind, int32_t offset, const std::string& data,
                      const std::string& pattern = "") {
    PatchOp op{};
    op.kind = kind;
    op.offset = offset;
    SetText(&op.data, data.data(), data.size());
    SetText(&op.pattern, pattern.data(), pattern.size());
    return op;
}

inline std::vector<int32_t>& RecordedProgress() {
    static std::vector<int32_t> positions;
    return positions;
}

inline void RecordProgress(void*, int32_t position) { RecordedProgress().push_back(position); }

// A shell that only records progress.
inline RunShell RecordingShell() {
    RunShell shell = {};
    shell.progress = RecordProgress;
    return shell;
}

struct EngineOutcome {
    std::string file;
    int64_t written;
    bool truncated;
    std::vector<int32_t> progress;
};

inline bool operator==(const EngineOutcome& a, const EngineOutcome& b) {
    return a.file == b.file && a.written == b.written && a.truncated == b.truncated &&
           a.progress == b.progress;
}

// Runs ApplyStepOps over ops on the file at path and collects what it did.
inline EngineOutcome RunEngine(const std::string& path, std::vector<PatchOp> ops) {
    PatchStep step{};
    step.opCount = (int32_t)ops.size();
    step.ops = ops.empty() ? nullptr : ops.data();
    RecordedProgress().clear();
    RunShell shell = RecordingShell();
    OpsOutcome outcome;
    outcome.truncated = true; // the engine must clear it
    ApplyStepOps(&step, path.c_str(), &shell, &outcome);
    EngineOutcome out;
    out.written = outcome.written;
    out.truncated = outcome.truncated;
    out.progress = RecordedProgress();
    out.file = ReadFileBytes(path);
    return out;
}
