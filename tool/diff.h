// Turning one file into another with the engine's operations: the heart of
// `selfpatch diff`, from the ops to the whole one-step patch.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tool/patch_model.h"

// Operations that, applied in order by the engine to a file holding
// original, leave it holding modified byte for byte, in an order that an
// interruption harms least: first the writes, in rising offset order, of at
// most 255 bytes each (neighbouring changed runs merged where that makes the
// block smaller); a growing file grows through them, each starting at or
// before the end. When the file shrinks, one truncate comes last.
std::vector<PatchOp> MakeDiffOps(const std::string& original, const std::string& modified);

// Bytes these operations take in a block (their op records).
size_t OpRecordsSize(const std::vector<PatchOp>& ops);

// What the author says about the patch; an absent text takes its default.
struct DiffTexts {
    std::string originalName;            // UTF-8 file name of ORIGINAL, no folder
    std::optional<std::string> target;   // the name the patcher proposes; default originalName
    std::optional<std::string> title;    // default: the target name
    std::optional<std::string> headline; // default: the title
    std::optional<std::string> notes, about;
    std::optional<std::string> date; // no date is shown unless given
};

// The one-step patch: the texts, the original's size and CRC-32 checked,
// and MakeDiffOps' ops with every op rule kept (no ops when withOps is
// false: the caller chooses the form). False with the errors ("--title: the
// character U+1F600 ... has no GBK form") when a text or an op breaks a rule.
bool MakeDiffPatch(const std::string& original, const std::string& modified, const DiffTexts& texts,
                   ToolPatch* patch, std::vector<std::string>* errors, bool withOps = true);

// What a diff came to, for the line the command prints.
struct DiffSummary {
    size_t ops, writes, truncates;
    size_t written;   // bytes the writes carry
    size_t differing; // bytes of modified that differ from original, or are new
    size_t blockSize; // marker + body
};
DiffSummary SummarizeDiff(const std::string& original, const std::string& modified,
                          const ToolPatch& patch);
