// Loading a patcher file: its block, where the block begins, and its
// integrity trailer. Every command that reads a patcher goes through
// LoadPatcher, so that there is one place where a patcher is read.
#pragma once

#include <stdint.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "patchdata/compact.h"
#include "patchdata/trailer.h"
#include "patchdata/patchdata.h"

// A compact section's stream is kept decoded up to this many bytes (a
// rebuilt libstdc++'s program decodes to 13 MB); beyond, its programs decode
// it as they go, as the patcher does, in about 880 KiB.
enum : uint32_t { KeptDecodedLimit = 64u << 20 };

// A patcher's block, owned: its operations are released with it.
struct LoadedPatcher {
    PatchData data;
    PatchTrailer trailer;   // stepCount 0: the block has none
    CompactSection compact; // stream null: none; else it points into image
    // The compact section's stream decoded, once, as it was read: its
    // programs run from these bytes (compact's decoded points here).
    std::unique_ptr<uint8_t[]> decoded;
    uint32_t keepDecodedUpTo = KeptDecodedLimit;
    int32_t markerOffset = -1;
    int32_t signatureStart = -1; // a certificate table after the patcher; -1 when unsigned
    std::string image;           // the whole file, for what lies beyond the block

    LoadedPatcher();
    ~LoadedPatcher();
    LoadedPatcher(const LoadedPatcher&) = delete;
    LoadedPatcher& operator=(const LoadedPatcher&) = delete;
};

// Reads the patcher at path (UTF-8) into patcher: ExitDone, or the exit code
// with the diagnosis said on err ("selfpatch: PATH: ...").
int LoadPatcher(const std::string& path, LoadedPatcher* patcher, std::ostream& err);

// LoadPatcher for a command that takes PATCHER and then files to work on:
// when PATCHER is no patcher but one of the files is, the two were given the
// wrong way round, and the message says the order (ExitUsage).
int LoadPatcherInOrder(const std::string& command, const std::string& path,
                       const std::vector<std::string>& files, LoadedPatcher* patcher,
                       std::ostream& err);
