/*
 * Tool-side checks that back a patcher's integrity trailer. CheckOriginals runs each step on its
 * named original in memory to get the results build records. ReadPatcherTrailer accepts or refuses
 * a patcher's trailer against its block. WithTrailer and TrailerText render it for inspect.
 * CmdVerify and CmdRestore each load a patcher with LoadPatcherFile, judge each file against the
 * step's size and CRC checks and the trailer's known builds and promised results, and call
 * ReleaseOperations on every path after a successful load. WithOriginal edits a description's text
 * so that build can reproduce the trailer diff gives.
 */
#include "tool/trust.h"

#include <string.h>

#include <filesystem>

#include "engine/backup.h"
#include "tool/files.h"
#include "tool/simulate.h"
#include "tool/exit_codes.h"
#include "tool/text_convert.h"

namespace {

std::string Hex(uint32_t crc) { return Crc32Hex(crc); }

// A whole input file; false with the message already said.
bool ReadWhole(const std::string& path, std::string* bytes, std::ostream& err) {
    // Reads at most PatchableFileLimit bytes. On failure it prints the reason itself, so callers
    // only return an exit code.
    ReadOutcome r = ReadInputFile(path, PatchableFileLimit, bytes);
    if (r.status == ReadOk) return true;
    err << "selfpatch: " << ReadFailureText(path, r, PatchableFileLimit) << "\n";
    return false;
}

// A size of 4096 gives "4096 bytes, CRC-32 " followed by Crc32Hex's form of the CRC.
std::string ResultLine(uint32_t size, uint32_t crc) {
    return std::to_string(size) + " bytes, CRC-32 " + Hex(crc);
}

// The builds step (from 0) knows, or null when it has no list.
const StepVersions* ListOf(const PatchTrailer& trailer, size_t step) {
    // A step past stepCount gives null, and with stepCount 0 (no trailer) that is every step. So
    // does a step whose count is 0. Callers therefore treat "no trailer" and "no list" alike.
    return step < trailer.stepCount && trailer.versions[step].count ? &trailer.versions[step]
                                                                    : nullptr;
}

// The known build that bytes is, or null.
const KnownVersion* KnownBuild(const StepVersions* list, const std::string& bytes) {
    // The size is compared first, so the CRC of bytes is only computed for a candidate of the same
    // size. A null list finds nothing.
    for (int i = 0; list && i < list->count; i++)
        if (list->list[i].size == bytes.size() && list->list[i].crc == Crc32Of(bytes))
            return &list->list[i];
    return nullptr;
}

std::string NoneOf(const StepVersions* list) {
    // Takes a non-null list; callers only reach it after ListOf returned one.
    return "it is none of the " + std::to_string(list->count) + " builds the step knows";
}

} // namespace

// Steps with no original are skipped and keep an unknown result. Problems from all steps are
// collected first and printed together, warnings before errors. Only errors change the exit code;
// warnings alone do not.
int CheckOriginals(const ToolPatch& patch, bool strict, std::vector<StepResult>* results,
                   std::ostream& out, std::ostream& err) {
    const PatchData& p = patch.data;
    // One entry per step, all starting as not known.
    results->assign(p.header.stepCount, StepResult{0, 0, 0});
    std::vector<std::string> errors, warnings;
    for (int i = 0; i < p.header.stepCount; i++) {
        if (patch.originals[i].empty()) continue;
        const PatchStep& step = p.steps[i];
        StepSimulation sim;
        // The description's names are UTF-8; the file layer takes the native form.
        if (!SimulateStep(step, patch.originals[i], true, &sim)) {
            // A run that fails is an error and skips judging, so that step's result stays not
            // known.
            errors.push_back("step " + std::to_string(i + 1) + ": running it on its original " +
                             patch.originals[i] + " failed: " + sim.error);
            continue;
        }
        out << "step " << i + 1 << " on " << patch.originals[i] << ": result "
            << ResultLine(sim.size, sim.crc) << "\n";
        for (const std::string& line : OpSummaries(step, sim)) out << "  " << line << "\n";
        // Judged against the description's expectations for the step. strict decides how some
        // findings are classed.
        JudgeStep(step, i + 1, sim, patch.expects[i], strict, &errors, &warnings);
        // Only a step that checks the CRC gets a known result. It is filled even when the step has
        // errors, but then the return is ExitPatchData and nothing is written.
        if (step.checkCrc) (*results)[(size_t)i] = {1, sim.size, sim.crc};
    }
    for (const std::string& w : warnings) err << "warning: " << w << "\n";
    for (const std::string& e : errors) err << "error: " << e << "\n";
    if (errors.empty()) return ExitDone;
    // One error gives "1 error"; three give "3 errors".
    err << "selfpatch: " << errors.size() << (errors.size() == 1 ? " error" : " errors")
        << "; nothing written\n";
    return ExitPatchData;
}

int ReadPatcherTrailer(const std::string& path, const uint8_t* bytes, int32_t size,
                       int32_t bodyStart, const PatchData& patch, PatchTrailer* trailer,
                       std::ostream& err) {
    // Zeroed before reading, so any entry ReadTrailer leaves unfilled reads as having no list.
    memset(trailer->versions, 0, sizeof trailer->versions);
    TrailerStatus status = ReadTrailer(bytes, size, bodyStart, trailer);
    // An absent trailer becomes stepCount 0, the form every function here reads as "no trailer".
    if (status == TrailerAbsent) trailer->stepCount = 0;
    // Only two cases pass: no trailer, or a valid one for the same step count. A 3-step block with
    // a valid 2-step trailer is refused, as is any other status.
    if (status == TrailerAbsent ||
        (status == TrailerValid && trailer->stepCount == patch.header.stepCount))
        return ExitDone;
    err << "selfpatch: " << path << ": the patch block is damaged: its integrity trailer "
        << (status == TrailerValid ? "describes a block of another step count"
                                   : "does not match the block (or is itself damaged)")
        << "; nothing was run\n";
    return ExitPatchData;
}

nlohmann::json WithTrailer(nlohmann::json patch, const PatchTrailer& trailer) {
    // A patcher with no trailer still gets the member, set to null, so a reader can tell it is
    // absent.
    if (trailer.stepCount == 0) {
        patch["trailer"] = nullptr;
        return patch;
    }
    nlohmann::json results = nlohmann::json::array();
    for (int i = 0; i < trailer.stepCount; i++) {
        const StepResult& r = trailer.results[i];
        // A result that is not known is written as null, which keeps the array one entry per step.
        results.push_back(r.known ? nlohmann::json{{"size", r.size}, {"crc", Hex(r.crc)}}
                                  : nlohmann::json(nullptr));
    }
    patch["trailer"] = {{"body_length", trailer.bodyLength},
                        {"body_crc", Hex(trailer.bodyCrc)},
                        {"results", results}};
    nlohmann::json versions = nlohmann::json::array();
    for (int i = 0; i < trailer.stepCount; i++) {
        const StepVersions& v = trailer.versions[i];
        // A step with no list gets null, again one entry per step.
        if (!v.count) {
            versions.push_back(nullptr);
            continue;
        }
        nlohmann::json list = nlohmann::json::array();
        for (int j = 0; j < v.count; j++) {
            const KnownVersion& k = v.list[j];
            list.push_back({{"original", {{"size", k.size}, {"crc", Hex(k.crc)}}},
                            {"result", {{"size", k.resultSize}, {"crc", Hex(k.resultCrc)}}}});
        }
        versions.push_back({{"any_version", v.anyVersion != 0}, {"builds", list}});
    }
    // Added after the assignment above, because that assignment replaces the whole "trailer"
    // member.
    patch["trailer"]["versions"] = versions;
    return patch;
}

std::string TrailerText(const PatchTrailer& trailer) {
    if (trailer.stepCount == 0) return "trailer: none\n";
    std::string text = "trailer: intact; body " + std::to_string(trailer.bodyLength) +
                       " bytes, CRC-32 " + Hex(trailer.bodyCrc) + "\n";
    for (int i = 0; i < trailer.stepCount; i++) {
        const StepResult& r = trailer.results[i];
        text += "  step " + std::to_string(i + 1) +
                " result: " + (r.known ? ResultLine(r.size, r.crc) : std::string("not known")) +
                "\n";
        const StepVersions& v = trailer.versions[i];
        // With one build and anyVersion 0, step 2 reads "  step 2 knows 1 build and refuses
        // others:".
        if (v.count)
            text += "  step " + std::to_string(i + 1) + " knows " + std::to_string(v.count) +
                    (v.count == 1 ? " build" : " builds") +
                    (v.anyVersion ? " and patches others by its patterns" : " and refuses others") +
                    ":\n";
        // Each known build as its original's size and CRC, then an arrow, then the result the
        // trailer promises for it.
        for (int j = 0; j < v.count; j++)
            text += "    " + ResultLine(v.list[j].size, v.list[j].crc) + " -> " +
                    ResultLine(v.list[j].resultSize, v.list[j].resultCrc) + "\n";
    }
    return text;
}

nlohmann::json OpsToJson(const std::vector<OpCount>& ops) {
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < ops.size(); i++) {
        nlohmann::json op = {{"op", i + 1}, {"bytes", ops[i].bytes}};
        op["replacements"] =
            ops[i].replacements < 0 ? nlohmann::json(nullptr) : nlohmann::json(ops[i].replacements);
        list.push_back(op);
    }
    return list;
}

// --- verify -------------------------------------------------------------------

int CmdVerify(const std::string& patcher, const std::vector<std::string>& files,
              const std::vector<std::string>& expected, bool json, std::ostream& out,
              std::ostream& err) {
    PatchData patch;
    PatchTrailer trailer;
    int32_t at = 0;
    // On failure the loader has already reported, and its code is passed through as is.
    int code = LoadPatcherFile(patcher, &patch, &at, &trailer, err);
    if (code != ExitDone) return code;
    // Files pair with steps by position, the first file with step 1. A 2-step patch given 3 files,
    // or 2 files with 3 --expect files, is a usage error.
    if (files.size() > patch.header.stepCount || expected.size() > files.size()) {
        ReleaseOperations(&patch);
        err << "selfpatch: verify: " << files.size() << " files and " << expected.size()
            << " --expect files for a patch of " << (int)patch.header.stepCount
            << " steps; give at most one of each per step\n";
        return ExitUsage;
    }
    // Stays true only while no step has an error or a warning. A warning alone gives
    // ExitCheckFailed.
    bool good = true;
    nlohmann::json steps = nlohmann::json::array();
    for (size_t i = 0; i < files.size(); i++) {
        const PatchStep& step = patch.steps[i];
        nlohmann::json s = {{"step", i + 1}, {"file", files[i]}};
        std::vector<std::string> errors, warnings, lines;
        std::string original;
        // A file that cannot be read stops the whole command. In JSON mode no document is printed.
        if (!ReadWhole(files[i], &original, err)) {
            ReleaseOperations(&patch);
            return ExitFileError;
        }
        // Each check applies only when the step enables it; a disabled check always passes.
        bool sizeOk = !step.checkSize || original.size() == step.expectedSize;
        bool crcOk = !step.checkCrc || Crc32Of(original) == step.expectedCrc;
        if (!sizeOk)
            errors.push_back("the file's size is not the " + std::to_string(step.expectedSize) +
                             " bytes the step checks for");
        if (!crcOk)
            errors.push_back("the file's CRC-32 is not the " + Hex(step.expectedCrc) +
                             " the step checks for");
        const StepVersions* list = ListOf(trailer, i);
        const KnownVersion* build = KnownBuild(list, original);
        // Refused only when a list exists, no build in it matches, and anyVersion is off. With
        // anyVersion, an unknown build goes on to the simulation.
        if (list && !build && !list->anyVersion)
            errors.push_back("the file is refused: " + NoneOf(list));
        StepSimulation sim;
        // The simulation opens the file by its path; it does not use the bytes read above.
        if (!SimulateStep(step, files[i], true, &sim)) {
            errors.push_back("the operations failed: " + sim.error);
        } else {
            // No expectations here and never strict: verify judges only the ops themselves.
            JudgeStep(step, (int)i + 1, sim, {}, false, &errors, &warnings);
            lines = OpSummaries(step, sim);
            s["result"] = {{"size", sim.size}, {"crc", Hex(sim.crc)}};
            // The promise is chosen in this order: the matched build's own result, then the step's
            // promised result when known, else matches_trailer is null.
            if (build) {
                bool same = build->resultSize == sim.size && build->resultCrc == sim.crc;
                s["matches_trailer"] = same;
                if (!same)
                    errors.push_back(
                        "the result is not the one the trailer promises for this build (" +
                        ResultLine(build->resultSize, build->resultCrc) + ")");
            } else if (i < trailer.stepCount && trailer.results[i].known) {
                const StepResult& r = trailer.results[i];
                bool same = r.size == sim.size && r.crc == sim.crc;
                s["matches_trailer"] = same;
                if (!same)
                    errors.push_back("the result is not the one the trailer promises (" +
                                     ResultLine(r.size, r.crc) + ")");
            } else {
                s["matches_trailer"] = nullptr;
            }
            if (i < expected.size()) {
                std::string want;
                if (!ReadWhole(expected[i], &want, err)) {
                    ReleaseOperations(&patch);
                    return ExitFileError;
                }
                // Size and CRC-32 are compared, not the bytes themselves.
                bool same = want.size() == sim.size && Crc32Of(want) == sim.crc;
                s["matches_expect"] = same;
                if (!same)
                    errors.push_back("the result is not " + expected[i] + " (" +
                                     ResultLine((uint32_t)want.size(), Crc32Of(want)) + ")");
            } else {
                s["matches_expect"] = nullptr;
            }
            nlohmann::json ops = nlohmann::json::array();
            for (size_t j = 0; j < sim.ops.size(); j++) {
                nlohmann::json missed = nlohmann::json::array();
                for (const MissedMatch& m : sim.ops[j].missed)
                    missed.push_back({{"at", m.at}, {"why", m.why}});
                ops.push_back({{"op", j + 1},
                               {"replacements", sim.ops[j].replacedAt.size()},
                               {"bytes", sim.ops[j].written},
                               {"missed", missed}});
            }
            s["ops"] = ops;
        }
        // Recorded for every step, even one whose simulation failed, so the JSON has one entry per
        // file.
        good = good && errors.empty() && warnings.empty();
        s["errors"] = errors;
        s["warnings"] = warnings;
        steps.push_back(s);
        // In JSON mode each step is only collected, and one document is printed at the end.
        if (json) continue;
        out << "step " << i + 1 << " on " << files[i];
        // The result line only appears when the simulation succeeded, since only then was "result"
        // set.
        if (s.contains("result")) out << ": result " << ResultLine(sim.size, sim.crc);
        out << "\n";
        for (const std::string& l : lines) out << "  " << l << "\n";
        for (const std::string& w : warnings) out << "  warning: " << w << "\n";
        for (const std::string& e : errors) out << "  error: " << e << "\n";
    }
    ReleaseOperations(&patch);
    if (json)
        out << nlohmann::json{{"steps", steps}, {"ok", good}}.dump(2) << "\n";
    else
        out << (good ? "verify: everything matches\n" : "verify: problems found\n");
    return good ? ExitDone : ExitCheckFailed;
}

// --- restore ------------------------------------------------------------------

int CmdRestore(const std::string& patcher, const std::vector<std::string>& targets, bool keepBackup,
               bool force, bool json, std::ostream& out, std::ostream& err) {
    PatchData patch;
    PatchTrailer trailer;
    int32_t at = 0;
    int code = LoadPatcherFile(patcher, &patch, &at, &trailer, err);
    if (code != ExitDone) return code;
    std::string usage;
    // ChooseTargets gives one target path per step in order. A non-empty usage means the arguments
    // could not be used.
    std::vector<std::string> paths = ChooseTargets(patch, targets, &usage);
    if (!usage.empty()) {
        ReleaseOperations(&patch);
        err << "selfpatch: restore: " << usage << "\n";
        return ExitUsage;
    }
    int result = ExitDone;
    nlohmann::json steps = nlohmann::json::array();
    for (size_t i = 0; i < paths.size(); i++) {
        const PatchStep& step = patch.steps[i];
        // The backup sits beside the target: "game.exe" pairs with "game.exe.bak".
        std::string target = paths[i], backup = target + ".bak";
        std::string status = "restored", message, bytes;
        int stepCode = ExitDone;
        // A backup that cannot be read fails the step but not the command; later steps still run.
        if (ReadInputFile(backup, PatchableFileLimit, &bytes).status != ReadOk) {
            status = "failed";
            message = "cannot read the backup " + backup;
            stepCode = ExitCheckFailed;
        } else {
            std::string why;
            // The backup is checked as the step's original would be: size, then CRC, then the
            // known builds. Only the first failing reason is given.
            if (step.checkSize && bytes.size() != step.expectedSize)
                why = "its size is " + std::to_string(bytes.size()) +
                      " bytes, not the original's " + std::to_string(step.expectedSize);
            else if (step.checkCrc && Crc32Of(bytes) != step.expectedCrc)
                why = "its CRC-32 is " + Hex(Crc32Of(bytes)) + ", not the original's " +
                      Hex(step.expectedCrc);
            else if (ListOf(trailer, i) && !KnownBuild(ListOf(trailer, i), bytes))
                why = NoneOf(ListOf(trailer, i));
            // --force restores a backup whatever reason was found.
            if (!why.empty() && !force) {
                status = "refused";
                message =
                    backup + " is not the step's original: " + why + "; --force restores it anyway";
                stepCode = ExitCheckFailed;
            } else {
                // In place, then read back and compared: the target never
                // stays half-restored without it being said.
                uint32_t error = 0;
                const FileLayer* files = TargetFileLayer();
                if (!RestoreFromBackup(files, backup.c_str(), target.c_str(), &error)) {
                    status = "failed";
                    message = "could not put " + backup + " back over " + target + ": " +
                              FileReasonText(error);
                    stepCode = ExitFileError;
                } else {
                    message = target + " restored from " + backup;
                    // The backup is removed only after a successful restore and only without
                    // keepBackup. If removal fails, that is noted but the step still counts as
                    // restored.
                    if (!keepBackup && !files->remove(files->context, backup.c_str()))
                        message += "; the backup could not be removed";
                    else if (keepBackup)
                        message += "; backup kept";
                }
            }
        }
        // The first failing step's code is kept. If step 1 is refused (ExitCheckFailed) and step 2
        // hits a file error, the command returns ExitCheckFailed.
        if (stepCode != ExitDone && result == ExitDone) result = stepCode;
        steps.push_back({{"step", i + 1},
                         {"target", target},
                         {"backup", backup},
                         {"status", status},
                         {"message", message}});
        // In text mode, restored steps go to out and failed or refused ones to err.
        if (json) continue;
        (stepCode == ExitDone ? out : err) << "step " << i + 1 << ": " << message << "\n";
    }
    ReleaseOperations(&patch);
    if (json) out << nlohmann::json{{"steps", steps}}.dump(2) << "\n";
    return result;
}

std::string WithOriginal(const std::string& description, const std::string& originalUtf8,
                         const std::string& descUtf8) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Both paths are made absolute first, so relative() works on full paths.
    fs::path original = fs::absolute(fs::u8path(originalUtf8), error);
    fs::path folder = fs::absolute(fs::u8path(descUtf8), error).parent_path();
    // With the original /data/game.exe and the description /data/patch/desc.toml, the path written
    // is "../game.exe".
    fs::path relative = fs::relative(original, folder, error);
    // Falls back to the absolute path when relative() fails or gives nothing. generic_u8string
    // writes forward slashes on every system.
    std::string name = (error || relative.empty() ? original : relative).generic_u8string();
    std::string text = description;
    // Only the first step gets the line. A description with no "[[steps]]" line followed by a
    // newline is returned unchanged.
    size_t at = text.find("[[steps]]\n");
    if (at == std::string::npos) return text;
    // 10 is the length of "[[steps]]\n", so the line lands directly below the header. The name is
    // quoted and escaped by JSON's string rules.
    text.insert(at + 10, "original = " + nlohmann::json(name).dump() +
                             "  # build runs the step on it and checks the result\n");
    return text;
}
