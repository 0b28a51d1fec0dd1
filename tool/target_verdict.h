// What a target is to a step, from what the trailer says the step makes:
// one of the builds it knows, or already its result. Apply takes its
// already-patched decision from here alone.
#pragma once

#include <stdint.h>

#include <string>

#include "engine/run.h"
#include "engine/trailer.h"

// What the trailer says of step (from 0): its promised result (null when
// not known) and the builds it knows (null when it has no list).
const StepResult* PromisedResult(const PatchTrailer* trailer, size_t step);
const StepVersions* KnownBuilds(const PatchTrailer* trailer, size_t step);

// The known build of that size and CRC-32, or null.
const KnownVersion* KnownBuildOf(const StepVersions* builds, uint32_t size, uint32_t crc);

// Whether the target at path is already what the step makes, so that it
// needs no run. Asked before the run (refusal RunOk), it answers by the
// known builds alone: a file that is the result of one of them and the
// original of none. Asked after the run refused the file by its size or
// CRC-32 check (refusal), it also takes a file that is exactly the promised
// result. The file is read only when the trailer could say yes.
bool AlreadyPatched(const std::string& path, const StepResult* result, const StepVersions* builds,
                    const FileLayer* files, RunError refusal);
