/*
 * Restores each step's target from TARGET.bak and words the result for the report. RestoreSteps
 * hands the engine, per step, the trailer's promised result and known builds, then MessageOf turns
 * the outcome's status into one line, calling NotTheOriginal when the backup was refused. Steps in
 * the report count from 1.
 */
#include "tool/restore.h"

#include "engine/restore.h"
#include "platform/tool_files.h"
#include "tool/files.h"
#include "tool/patch_model.h"
#include "tool/target_verdict.h"

namespace {

// Why the backup is not the step's original. Only a backup that was read
// is described: one refused unread (a link) is never measured.
std::string NotTheOriginal(const RestoreOutcome& o, const StepVersions* builds) {
    // MismatchNone gives an empty reason; MismatchBuilds quotes 0 builds when the trailer lists
    // none for the step.
    switch (o.mismatch) {
    case MismatchSize:
        return "its size is " + std::to_string(o.backupSize) + " bytes, not the original's " +
               std::to_string(o.expectedSize);
    case MismatchCrc:
        return "its CRC-32 is " + Crc32Hex(o.backupCrc) + ", not the original's " +
               Crc32Hex(o.expectedCrc);
    case MismatchBuilds:
        return "it is none of the " + std::to_string(builds ? builds->count : 0) +
               " builds the step knows";
    case MismatchNone: break;
    }
    return "";
}

std::string MessageOf(const RestoreOutcome& o, const StepVersions* builds,
                      const std::string& target, const std::string& backup, bool keepBackup) {
    switch (o.status) {
    case RestoreNoBackup: {
        std::string text = "cannot read the backup " + backup + ": " + FileReasonText(o.osError);
        // Only a missing backup gets the hint on where backups come from; any other read error
        // gets just the system's reason.
        if (FileErrorIsMissing(o.osError))
            text += "; apply makes it when it patches " + target +
                    " (unless --no-backup is given), and restore removes it once used";
        return text;
    }
    case RestoreBackupRefused:
        return backup + " is not the step's original: " + NotTheOriginal(o, builds) +
               "; --force restores it anyway";
    case RestoreTargetRefused:
        return target +
               " is neither the patch's result nor a known build's: it may hold newer data; "
               "--force restores over it anyway";
    case RestoreTargetFailed: return "cannot open " + target + ": " + FileReasonText(o.osError);
    case RestoreFailed:
        return "could not put " + backup + " back over " + target + ": " +
               FileReasonText(o.osError);
    case RestoreDone:
    case RestoreStatusCount: break;
    }
    // Reached for RestoreDone: wasOriginal means the target already held the backup's bytes, so no
    // copy was made.
    std::string text = o.wasOriginal ? target + " holds the backup's bytes already; nothing written"
                                     : target + " restored from " + backup;
    // With keepBackup the backup stays by request; otherwise a backup still present is reported
    // with the reason its removal failed.
    if (keepBackup)
        text += "; backup kept";
    else if (!o.backupRemoved)
        text += "; the backup could not be removed: " + FileReasonText(o.removeError);
    return text;
}

} // namespace

std::vector<RestoredStep> RestoreSteps(const PatchData& patch, const PatchTrailer& trailer,
                                       const std::vector<std::string>& targets, bool keepBackup,
                                       bool force) {
    std::vector<RestoredStep> steps;
    // targets is indexed alongside patch.steps and the trailer's per-step tables, so patch.steps
    // must hold at least targets.size() steps.
    for (size_t i = 0; i < targets.size(); i++) {
        const StepVersions* builds = KnownBuilds(&trailer, i);
        RestoreRequest request = {ToolFiles(), PromisedResult(&trailer, i), builds, force,
                                  keepBackup};
        RestoreOutcome outcome;
        RestoreStep(&patch.steps[i], targets[i].c_str(), &request, &outcome);
        // The same name the engine is asked to restore from is quoted in every message.
        std::string backup = targets[i] + ".bak";
        steps.push_back({i + 1, targets[i], backup, outcome.status,
                         MessageOf(outcome, builds, targets[i], backup, keepBackup)});
    }
    return steps;
}
