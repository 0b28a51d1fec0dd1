// A patch for several builds from its pairs: the ops, checked on every
// build, in diff's one-step patch with the builds for the trailer.
#include "tool/multi_diff.h"

namespace {

std::string Number(int64_t n) { return std::to_string(n); }

} // namespace

bool MakeMultiDiffPatch(const std::vector<BuildPair>& pairs, const DiffTexts& texts,
                        bool anyVersion, ToolPatch* patch, MultiDiff* diff) {
    std::vector<std::string>* errors = &diff->errors;
    if (pairs.size() > MaxKnownVersions) {
        errors->push_back(Number((int64_t)pairs.size()) + " pairs; a step knows at most " +
                          Number(MaxKnownVersions) + " builds");
        return false;
    }
    for (size_t i = 0; i < pairs.size(); i++)
        for (size_t j = 0; j < i; j++)
            if (pairs[i].before == pairs[j].before && pairs[i].after != pairs[j].after)
                errors->push_back(pairs[j].name + " and " + pairs[i].name +
                                  " start from the same file but end in different ones");
    if (!errors->empty() || !MakeMultiDiffOps(pairs, diff)) return false;
    // diff's texts, the checks and op rules; then the ops replaced by ours.
    if (!MakeDiffPatch(pairs[0].before, pairs[0].before, texts, patch, errors)) return false;
    PatchStep& s = patch->data.steps[0];
    s.checkSize = 0;
    s.checkCrc = 0;
    patch->ops[0].clear();
    for (size_t k = 0; k < diff->ops.size(); k++) {
        patch->ops[0].push_back(diff->ops[k].op);
        CheckOpRules(diff->ops[k].op, "step 1, op " + Number((int64_t)k + 1), errors);
    }
    LinkOps(patch);
    std::vector<std::vector<int64_t>> replacedAt;
    if (!errors->empty() || !CheckOnEveryBuild(patch->ops[0], pairs, &replacedAt, errors))
        return false;
    StepVersions& v = patch->versions[0];
    v.count = 0;
    v.anyVersion = anyVersion ? 1 : 0;
    for (const BuildPair& p : pairs) {
        KnownVersion k = {(uint32_t)p.before.size(), Crc32Of(p.before), (uint32_t)p.after.size(),
                          Crc32Of(p.after)};
        bool seen = false;
        for (int j = 0; j < v.count; j++)
            seen = seen || (v.list[j].size == k.size && v.list[j].crc == k.crc);
        if (!seen) v.list[v.count++] = k;
    }
    return true;
}
