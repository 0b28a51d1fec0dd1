// What diff --pair says of its patch: the report of each op, and the
// description with where each op matched.
#include "tool/description_writer.h"
#include "tool/multi_diff.h"

namespace {

// Each op's report gives its pattern in hex, any wildcard positions, where it matched in each
// pair, and, when the patch accepts any version, how many replacements it needs on a build outside
// the pairs.
std::string Number(int64_t n) { return std::to_string(n); }

std::string PatternText(const PatchOp& op) {
    bool masked = op.kind == OpMaskReplaceFirst || op.kind == OpMaskReplaceAll;
    std::string text;
    for (int k = 0; k < op.pattern.length; k++) {
        uint8_t b = (uint8_t)op.pattern.bytes[k];
        text += (k ? " " : "") +
                (masked && b == '?' ? std::string("??") : HexBytes(std::string(1, (char)b), ""));
    }
    return text;
}

std::string WildcardPositions(const PatchOp& op) {
    bool masked = op.kind == OpMaskReplaceFirst || op.kind == OpMaskReplaceAll;
    std::string text;
    // The masked check sits in the loop condition, so a plain op yields "none" even when its
    // pattern holds 3F. For example, a masked pattern with "?" at 2 and 5 gives "2, 5".
    for (int k = 0; masked && k < op.pattern.length; k++)
        if (op.pattern.bytes[k] == '?') text += (text.empty() ? "" : ", ") + Number(k);
    return text.empty() ? "none" : text;
}

std::string OpLine(const PatchOp& op, size_t index) {
    // When OpKindName gives no name, the line falls back to "replace-all".
    const char* kind = OpKindName(op.kind);
    return "op " + Number((int64_t)index + 1) + " (" + (kind ? kind : "replace-all") + ", offset " +
           Number(op.offset) + ", " + Number(op.pattern.length) + "-byte pattern, " +
           Number(op.data.length) + "-byte data)";
}

// "at 100", or "at 100 and 2100" for a fix at several places.
std::string AtAll(const MultiOp& op, size_t pair) {
    // A pair with no site list in the op falls back to its single position in at.
    const std::vector<int64_t>& sites =
        pair < op.sites.size() ? op.sites[pair] : std::vector<int64_t>(1, op.at[pair]);
    std::string text = "at";
    for (size_t k = 0; k < sites.size(); k++) text += (k ? " and " : " ") + Number(sites[k]);
    return text;
}

} // namespace

std::string MultiDiffReport(const ToolPatch& patch, const MultiDiff& diff,
                            const std::vector<BuildPair>& pairs) {
    std::string text;
    // The loop is bounded by both lists, so ops beyond either list are left out of the report.
    for (size_t k = 0; k < patch.ops[0].size() && k < diff.ops.size(); k++) {
        const PatchOp& op = patch.ops[0][k];
        text += OpLine(op, k) + "\n";
        text += "  pattern: " + PatternText(op) + "\n";
        text += "  wildcards at: " + WildcardPositions(op) + "\n";
        for (size_t i = 0; i < pairs.size(); i++)
            text += "  matches " + pairs[i].name + " " + AtAll(diff.ops[k], i) + "\n";
        // When minimums has no entry for an op, the report assumes one replacement.
        uint32_t least = k < patch.minimums[0].size() ? patch.minimums[0][k] : 1;
        if (patch.versions[0].anyVersion)
            text += "  on a build outside the pairs: at least " + Number(least) +
                    (least == 1 ? " replacement" : " replacements") + ", or nothing is written\n";
    }
    return text;
}

std::string MultiDiffDescription(const ToolPatch& patch, const MultiDiff& diff,
                                 const std::vector<BuildPair>& pairs, const std::string& comment) {
    std::string text = WriteDescription(patch.data, comment);
    // The known builds go after the step's own keys, before its ops.
    const StepVersions& v = patch.versions[0];
    std::string versions = "any_version = " + std::string(v.anyVersion ? "true" : "false") +
                           "  # with false, a file that is none of these builds is refused\n";
    for (int j = 0; j < v.count; j++) {
        const KnownVersion& k = v.list[j];
        // Only the first pairs.size() versions get a build name as a comment.
        std::string from = j < (int)pairs.size() ? "  # " + pairs[(size_t)j].name : "";
        versions += "\n[[steps.versions]]" + from + "\n";
        versions += "original_size = " + Number(k.size) + "\n";
        versions += "original_crc = \"" + Crc32Hex(k.crc) + "\"\n";
        versions += "result_size = " + Number(k.resultSize) + "\n";
        versions += "result_crc = \"" + Crc32Hex(k.resultCrc) + "\"\n";
    }
    // The versions go before the first op table; with no op table, they go at the end of the
    // description.
    size_t at = text.find("\n[[steps.ops]]");
    if (at == std::string::npos) at = text.size();
    text.insert(at, versions);
    // Each op's table opens with where it matched.
    size_t from = 0;
    for (size_t k = 0; k < diff.ops.size(); k++) {
        from = text.find("[[steps.ops]]\n", from);
        if (from == std::string::npos) break;
        std::string where = "# op " + Number((int64_t)k + 1) + " matches";
        for (size_t i = 0; i < pairs.size(); i++)
            where += (i ? ", " : " ") + pairs[i].name + " " + AtAll(diff.ops[k], i);
        where += "; wildcards at " + WildcardPositions(diff.ops[k].op) + "\n";
        text.insert(from, where);
        // 14 is the length of "[[steps.ops]]\n". Skipping it puts from just past the header, so a
        // minimum line lands first in the table and the next find reaches the following op.
        from += where.size() + 14;
        // The op's fewest replacements on a build outside the list.
        uint32_t least = k < patch.minimums[0].size() ? patch.minimums[0][k] : 0;
        if (v.anyVersion && least > 1) {
            std::string line = "minimum = " + Number(least) +
                               "  # replacements on a build outside the list, as on the known "
                               "build with the fewest\n";
            text.insert(from, line);
            from += line.size();
        }
    }
    return text;
}
