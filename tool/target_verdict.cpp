/*
 * Looks up a step's entries in the patch trailer for judging targets: each lookup gives null when
 * there is no trailer, the step lies past stepCount, or the entry is empty. TermsOf gathers them
 * into the StepTerms the run core takes.
 */
#include "tool/target_verdict.h"

const StepResult* PromisedResult(const PatchTrailer* trailer, size_t step) {
    return trailer && step < trailer->stepCount && trailer->results[step].known
               ? &trailer->results[step]
               : nullptr;
}

const StepVersions* KnownBuilds(const PatchTrailer* trailer, size_t step) {
    return trailer && step < trailer->stepCount && trailer->versions[step].count
               ? &trailer->versions[step]
               : nullptr;
}

const KnownVersion* KnownBuildOf(const StepVersions* builds, uint32_t size, uint32_t crc) {
    // A build matches only when both size and CRC-32 agree; the first match in list order is
    // returned.
    for (int i = 0; builds && i < builds->count; i++)
        if (builds->list[i].size == size && builds->list[i].crc == crc) return &builds->list[i];
    return nullptr;
}

StepTerms TermsOf(const PatchTrailer* trailer, size_t step, const CompactSection* compact) {
    StepTerms terms = {};
    terms.compact = compact;
    terms.step = (int32_t)step;
    terms.result = PromisedResult(trailer, step);
    terms.versions = KnownBuilds(trailer, step);
    // Minimums are read only for a step the trailer covers; otherwise they stay zero.
    if (trailer && step < trailer->stepCount)
        StepMinimums(trailer, (int)step, &terms.minimums, &terms.minimumCount);
    return terms;
}
