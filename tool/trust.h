// What makes a patcher trustworthy from the tool's side: the results that
// build puts into the trailer (each step run on its original in memory,
// every op judged), verify, and restore.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "patchdata/trailer.h"
#include "tool/apply.h"
#include "tool/patch_model.h"

// Runs every step that names an original on it in memory, prints what each
// op did to out and the problems to err, and fills results (one per step;
// known for a step that checks the CRC). ExitDone, or ExitPatchData when an
// op is in error (nothing may be written then).
int CheckOriginals(const ToolPatch& patch, bool strict, std::vector<StepResult>* results,
                   std::ostream& out, std::ostream& err);

// The trailer of a patcher file: ExitDone with trailer filled (stepCount 0
// when it has none), or ExitPatchData with the reason on err.
int ReadPatcherTrailer(const std::string& path, const uint8_t* bytes, int32_t size,
                       int32_t bodyStart, const PatchData& patch, PatchTrailer* trailer,
                       std::ostream& err);

int CmdVerify(const std::string& patcher, const std::vector<std::string>& files,
              const std::vector<std::string>& expected, bool json, std::ostream& out,
              std::ostream& err);

int CmdRestore(const std::string& patcher, const std::vector<std::string>& targets, bool keepBackup,
               bool force, bool json, std::ostream& out, std::ostream& err);

// Loads the block and trailer of a patcher (defined with the other
// commands); the trailer's stepCount is 0 when there is none.
int LoadPatcherFile(const std::string& path, PatchData* patch, int32_t* markerOffset,
                    PatchTrailer* trailer, std::ostream& err);

// inspect's view of the trailer: a "trailer" member (null when there is
// none), and the same as lines of text.
nlohmann::json WithTrailer(nlohmann::json patch, const PatchTrailer& trailer);
std::string TrailerText(const PatchTrailer& trailer);
// A dry run's per-op counts: [{"op": 1, "replacements": 3, "bytes": 12}, ...].
nlohmann::json OpsToJson(const std::vector<OpCount>& ops);

// The description diff writes, with the original it started from named in
// its step (relative to the description's folder), so that build runs the
// step on it and gives the very trailer diff gives.
std::string WithOriginal(const std::string& description, const std::string& originalUtf8,
                         const std::string& descUtf8);
