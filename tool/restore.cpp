#include "tool/restore.h"

#include "engine/backup.h"
#include "platform/tool_files.h"
#include "tool/files.h"
#include "tool/patch_model.h"
#include "tool/target_verdict.h"

namespace {

// Why bytes are not the step's original, or "".
std::string NotTheOriginal(const PatchStep& step, const StepVersions* builds,
                           const std::string& bytes) {
    uint32_t crc = Crc32Of(bytes);
    if (step.checkSize && bytes.size() != step.expectedSize)
        return "its size is " + std::to_string(bytes.size()) + " bytes, not the original's " +
               std::to_string(step.expectedSize);
    if (step.checkCrc && crc != step.expectedCrc)
        return "its CRC-32 is " + Crc32Hex(crc) + ", not the original's " +
               Crc32Hex(step.expectedCrc);
    if (builds && !KnownBuildOf(builds, (uint32_t)bytes.size(), crc))
        return "it is none of the " + std::to_string(builds->count) + " builds the step knows";
    return "";
}

RestoredStep RestoreOne(const PatchStep& step, const StepVersions* builds, size_t index,
                        const std::string& target, bool keepBackup, bool force) {
    RestoredStep r = {index + 1, target, target + ".bak", RestoreDone, ""};
    const std::string& backup = r.backup;
    std::string bytes;
    ReadOutcome read = ReadInputFile(backup, PatchableFileLimit, &bytes);
    if (read.status != ReadOk) {
        r.status = RestoreNoBackup;
        r.message = "cannot read the backup " + backup + ": " + read.reason;
        if (read.status == ReadFailed && FileErrorIsMissing(read.error))
            r.message += "; apply makes it when it patches " + target +
                         " (unless --no-backup is given), and restore removes it once used";
        return r;
    }
    std::string why = NotTheOriginal(step, builds, bytes);
    if (!why.empty() && !force) {
        r.status = RestoreRefused;
        r.message = backup + " is not the step's original: " + why + "; --force restores it anyway";
        return r;
    }
    // In place, then read back and compared: the target never stays
    // half-restored without it being said.
    uint32_t error = 0;
    const FileLayer* files = ToolFiles();
    if (!RestoreFromBackup(files, backup.c_str(), target.c_str(), &error)) {
        r.status = RestoreFailed;
        r.message =
            "could not put " + backup + " back over " + target + ": " + FileReasonText(error);
        return r;
    }
    r.message = target + " restored from " + backup;
    if (!keepBackup && !files->remove(files->context, backup.c_str()))
        r.message += "; the backup could not be removed";
    else if (keepBackup)
        r.message += "; backup kept";
    return r;
}

} // namespace

std::vector<RestoredStep> RestoreSteps(const PatchData& patch, const PatchTrailer& trailer,
                                       const std::vector<std::string>& targets, bool keepBackup,
                                       bool force) {
    std::vector<RestoredStep> steps;
    for (size_t i = 0; i < targets.size(); i++)
        steps.push_back(
            RestoreOne(patch.steps[i], KnownBuilds(&trailer, i), i, targets[i], keepBackup, force));
    return steps;
}
