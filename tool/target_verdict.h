// What the trailer says of a step, for the run that judges a target by it.
#pragma once

#include <stdint.h>

#include <string>

#include "engine/run.h"
#include "patchdata/trailer.h"

// What the trailer says of step (from 0): its promised result (null when
// not known) and the builds it knows (null when it has no list).
const StepResult* PromisedResult(const PatchTrailer* trailer, size_t step);
const StepVersions* KnownBuilds(const PatchTrailer* trailer, size_t step);

// The known build of that size and CRC-32, or null.
const KnownVersion* KnownBuildOf(const StepVersions* builds, uint32_t size, uint32_t crc);

// What the run takes from the trailer for step (from 0): the promised
// result, the builds, the minimums; the run itself judges the target from
// them, once (StepOutcome's verdict); and the compact section, whose
// program for the step (where it has one) runs after the step's op records.
StepTerms TermsOf(const PatchTrailer* trailer, size_t step,
                  const CompactSection* compact = nullptr);
