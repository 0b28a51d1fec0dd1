// The fourth stage of a patch for several builds: the real engine runs the
// ops on every build in memory, and each result must be the pair's after.
#include <errno.h>

#include <new>

#include "platform/memory_files.h"
#include "tool/multi_diff.h"

namespace {

std::string Number(int64_t n) { return std::to_string(n); }

// What a run over a build in memory watches: where each op replaced.
struct ReplacedWatch {
    // replaced gets one list per op. current is the index of the op running, and -1 until the
    // engine starts one, so a replacement reported before any op is not recorded.
    std::vector<std::vector<int64_t>>* replaced = nullptr;
    int current = -1;
    bool outOfMemory = false; // the engine cannot pass an exception on
};

ReplacedWatch* TargetOf(void* c) { return (ReplacedWatch*)c; }

void OnOp(void* c, int32_t index) { TargetOf(c)->current = index; }
// push_back can throw bad_alloc inside the engine's callback. The flag carries it out, and the
// caller throws once the run is over.
void OnReplaced(void* c, int64_t at) {
    ReplacedWatch* t = TargetOf(c);
    try {
        if (t->replaced && t->current >= 0) (*t->replaced)[(size_t)t->current].push_back(at);
    } catch (...) {
        t->outOfMemory = true;
    }
}

} // namespace

bool CheckOnEveryBuild(const std::vector<PatchOp>& ops, const std::vector<BuildPair>& pairs,
                       std::vector<std::vector<int64_t>>* replacedAt,
                       std::vector<std::string>* errors,
                       const std::vector<std::vector<size_t>>* counts) {
    // A zeroed step with only the ops set, so no size or CRC field takes part in the run.
    PatchStep step = {};
    step.opCount = (int32_t)ops.size();
    step.ops = const_cast<PatchOp*>(ops.data());
    // -1 marks an op that did not replace in that pair.
    replacedAt->assign(ops.size(), std::vector<int64_t>(pairs.size(), -1));
    bool ok = true;
    for (size_t i = 0; i < pairs.size(); i++) {
        // Each pair runs on its own in-memory disk, holding only a file named "target" with the
        // old bytes, so no run sees another's result.
        MemoryDisk disk;
        disk.files["target"] = pairs[i].before;
        std::vector<std::vector<int64_t>> replaced(ops.size());
        ReplacedWatch target;
        target.replaced = &replaced;
        FileLayer layer = MemoryFileLayer(&disk);
        RunShell shell = {};
        shell.context = &target;
        shell.files = &layer;
        shell.opStarted = OnOp;
        shell.replaced = OnReplaced;
        OpsOutcome outcome;
        ApplyStepOps(&step, "target", &shell, &outcome);
        // Running out of memory, in the callback or in the engine, is thrown as bad_alloc rather
        // than reported as a mismatch of the pair.
        if (target.outOfMemory || (outcome.failed && outcome.error == FileErrorNoMemory))
            throw std::bad_alloc();
        for (size_t k = 0; k < ops.size(); k++) {
            if (!replaced[k].empty()) (*replacedAt)[k][i] = replaced[k][0];
            // Without counts, each op is meant to replace exactly once per build.
            size_t meant = counts ? (*counts)[k][i] : 1;
            if (replaced[k].size() != meant) {
                errors->push_back(
                    pairs[i].name + ": op " + Number((int64_t)k + 1) + " made " +
                    Number((int64_t)replaced[k].size()) + " replacements where " +
                    (meant == 1 ? std::string("one was") : Number((int64_t)meant) + " were") +
                    " meant");
                ok = false;
            }
        }
        const std::string &got = disk.files["target"], &want = pairs[i].after;
        if (got == want) continue;
        ok = false;
        size_t at = 0;
        while (at < got.size() && at < want.size() && got[at] == want[at]) at++;
        std::string detail = at < got.size() && at < want.size()
                                 ? "the patched file has " + HexBytes(got.substr(at, 1), "") +
                                       " where " + "the new file has " +
                                       HexBytes(want.substr(at, 1), "")
                                 : "the sizes differ (" + Number((int64_t)got.size()) + " and " +
                                       Number((int64_t)want.size()) + " bytes)";
        errors->push_back(pairs[i].name + ": the patched old file differs from the new one at " +
                          Number((int64_t)at) + ": " + detail);
    }
    return ok;
}
