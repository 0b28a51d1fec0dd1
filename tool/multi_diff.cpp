// A patch for several builds from its pairs: the ops, checked on every
// build, in diff's one-step patch with the builds for the trailer.
#include "tool/multi_diff.h"

#include <string.h>

#include <algorithm>

#include "patchdata/pe_header.h"
#include "tool/multi_diff_sites.h"
#include "tool/text_convert.h"

namespace {

std::string Number(int64_t n) { return std::to_string(n); }

// A pair with more than this share of its bytes changed (beyond the header's
// fields) was rebuilt, not patched: 1 in 16.
const int RebuiltShare = 16;

// A 4-byte field of the PE header, by its offset in the file.
struct HeaderField {
    const char* name;
    uint32_t at;
};

// The CheckSum and TimeDateStamp of the build's PE header, when it has one.
std::vector<HeaderField> HeaderFieldsOf(const std::string& bytes) {
    PeFields pe;
    // A file that FindPeFields does not take for PE has no fields to keep, so all its bytes count
    // toward the rebuilt share.
    if (!FindPeFields((const uint8_t*)bytes.data(), (uint32_t)bytes.size(), &pe)) return {};
    // The file header follows "PE\0\0" at the DOS header's pointer; its time
    // stamp is its third field, 4 bytes at 4.
    uint32_t stamp = LoadU32((const uint8_t*)bytes.data() + 0x3C) + 4 + 4;
    return {{"TimeDateStamp", stamp}, {"CheckSum", pe.checksum}};
}

} // namespace

bool KeepHeaderFields(const std::vector<BuildPair>& pairs, std::vector<BuildPair>* kept,
                      std::vector<std::string>* notes, std::vector<std::string>* errors) {
    kept->clear();
    for (size_t i = 0; i < pairs.size(); i++) {
        const BuildPair& p = pairs[i];
        // A pair whose two files differ in size is skipped here: no field is kept and no share is
        // checked.
        if (p.before.size() != p.after.size()) continue;
        std::vector<HeaderField> fields = HeaderFieldsOf(p.before);
        std::string named;
        size_t inFields = 0;
        for (const HeaderField& f : fields) {
            if (p.before.compare(f.at, 4, p.after, f.at, 4) == 0) continue;
            // The changed bytes inside the fields are counted so that they can be taken off the
            // whole-file count below, which sees them too.
            for (uint32_t k = f.at; k < f.at + 4; k++) inFields += p.before[k] != p.after[k];
            named += (named.empty() ? "" : " and ") + std::string(f.name) + " (at " +
                     HexOffset(f.at) + ")";
            // The copy of all pairs is made at the first changed field, so kept stays empty when
            // no pair needs it, and index i lines up with pairs.
            if (kept->empty()) *kept = pairs;
            (*kept)[i].after.replace(f.at, 4, p.before, f.at, 4);
        }
        size_t differ = 0;
        for (size_t k = 0; k < p.before.size(); k++) {
            // A 64-byte block that matches is skipped whole: k += 63 and the loop's k++ move on
            // 64. A block that does not match is counted byte by byte.
            if (k + 64 <= p.before.size() && memcmp(&p.before[k], &p.after[k], 64) == 0) {
                k += 63;
                continue;
            }
            differ += p.before[k] != p.after[k];
        }
        differ -= inFields;
        // With 1 in 16, a 1,000,000-byte build passes with 62,500 differing bytes (62,500 × 16 is
        // not above 1,000,000) and fails with 62,501.
        if (differ * RebuiltShare > p.before.size())
            errors->push_back(p.name + ": " + Number((int64_t)differ) + " of " +
                              Number((int64_t)p.before.size()) + " bytes differ" +
                              (named.empty() ? "" : " beyond the PE header's " + named) +
                              ": NEW was rebuilt rather than patched, and a patch for several "
                              "builds changes a few bytes in place. Make a patch of its own for "
                              "that build: selfpatch diff OLD NEW");
        else if (!named.empty())
            notes->push_back(p.name + ": the PE header's " + named +
                             (named.find(" and ") == std::string::npos ? " differs" : " differ") +
                             " between OLD and NEW, as when NEW was rebuilt; each build "
                             "keeps its own values there: no op writes them");
    }
    return errors->empty();
}

// The distinct sizes of the old files are kept in first-seen order: sizes 1000, 1000 and 2048 give
// "1000, 2048". The list replaces the first character of the text SizeTextFor gives for 0. The
// result is kept only when it converts to GBK within MaxTextLength; otherwise the count of known
// builds is shown.
std::string KnownSizesText(const std::vector<BuildPair>& pairs, int known) {
    std::vector<size_t> sizes;
    for (const BuildPair& p : pairs)
        if (std::find(sizes.begin(), sizes.end(), p.before.size()) == sizes.end())
            sizes.push_back(p.before.size());
    std::string list;
    for (size_t s : sizes) list += (list.empty() ? "" : ", ") + Number((int64_t)s);
    std::string text = SizeTextFor(0);
    text.replace(0, 1, list);
    std::string gbk, why;
    if (Utf8ToGbk(text, &gbk, &why) && gbk.size() <= MaxTextLength) return text;
    return Number(known) + " 个已知版本";
}

bool MakeMultiDiffPatch(const std::vector<BuildPair>& given, const DiffTexts& texts,
                        bool anyVersion, ToolPatch* patch, MultiDiff* diff) {
    std::vector<std::string>* errors = &diff->errors;
    if (given.size() > MaxKnownVersions) {
        errors->push_back(Number((int64_t)given.size()) + " pairs; a step knows at most " +
                          Number(MaxKnownVersions) + " builds");
        return false;
    }
    // Two pairs that share an old file but differ in the new one cannot both come from one patch.
    // Pairs that are wholly identical pass.
    for (size_t i = 0; i < given.size(); i++)
        for (size_t j = 0; j < i; j++)
            if (given[i].before == given[j].before && given[i].after != given[j].after)
                errors->push_back(given[j].name + " and " + given[i].name +
                                  " start from the same file but end in different ones");
    std::vector<BuildPair> kept;
    if (!errors->empty() || !KeepHeaderFields(given, &kept, &diff->notes, errors)) return false;
    // An empty kept means no pair needed its header fields kept, so the pairs as given are used.
    const std::vector<BuildPair>& pairs = kept.empty() ? given : kept;
    if (!MakeMultiDiffOps(pairs, diff)) return false;
    // diff's texts and op rules (from empty files: their ops are replaced
    // by ours), the first build's size and CRC, but no checks of them.
    if (!MakeDiffPatch(std::string(), std::string(), texts, patch, errors)) return false;
    PatchStep& s = patch->data.steps[0];
    s.expectedSize = (uint32_t)pairs[0].before.size();
    s.expectedCrc = Crc32Of(pairs[0].before);
    s.checkSize = 0;
    s.checkCrc = 0;
    patch->ops[0].clear();
    patch->minimums[0].clear();
    std::vector<std::vector<size_t>> counts;
    for (size_t k = 0; k < diff->ops.size(); k++) {
        const MultiOp& op = diff->ops[k];
        patch->ops[0].push_back(op.op);
        CheckOpRules(op.op, "step 1, op " + Number((int64_t)k + 1), errors);
        counts.emplace_back();
        // The minimum is the fewest matches the op has on any build, at least 1: sites counts of 2
        // and 3 give 2.
        size_t fewest = SIZE_MAX;
        for (const std::vector<int64_t>& sites : op.sites) {
            counts.back().push_back(sites.size());
            fewest = std::min(fewest, sites.size());
        }
        patch->minimums[0].push_back((uint32_t)std::max<size_t>(fewest, 1));
    }
    LinkOps(patch);
    std::vector<std::vector<int64_t>> replacedAt;
    // counts holds each op's site count per pair, so on each build an op must replace exactly as
    // often as it matched there.
    if (!errors->empty() || !CheckOnEveryBuild(patch->ops[0], pairs, &replacedAt, errors, &counts))
        return false;
    StepVersions& v = patch->versions[0];
    v.count = 0;
    v.anyVersion = anyVersion ? 1 : 0;
    for (const BuildPair& p : pairs) {
        KnownVersion k = {(uint32_t)p.before.size(), Crc32Of(p.before), (uint32_t)p.after.size(),
                          Crc32Of(p.after)};
        bool seen = false;
        // Builds are merged by old size and CRC. The check at the top means two pairs with the
        // same old file also share a new one.
        for (int j = 0; j < v.count; j++)
            seen = seen || (v.list[j].size == k.size && v.list[j].crc == k.crc);
        // count never exceeds given.size(), and the check at the top keeps that at or under
        // MaxKnownVersions.
        if (!seen) v.list[v.count++] = k;
    }
    std::string why;
    if (!SetUtf8Text(&s.sizeText, KnownSizesText(pairs, v.count), &why))
        errors->push_back("the size text: " + why);
    return errors->empty();
}
