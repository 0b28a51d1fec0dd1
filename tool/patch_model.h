// The tool's side of a patch: the core's records plus the op tables they
// point into, and the rules a block must keep before it is written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/ops.h" // LastWritableOffset: the engine refuses to write past it
#include "patchdata/trailer.h"
#include "patchdata/patchdata.h"
#include "tool/branding.h"

// PatchData whose steps point into ops. Not copyable: the pointers would
// dangle. Call LinkOps after changing ops.
struct ToolPatch {
    PatchData data;
    std::vector<PatchOp> ops[MaxSteps];
    // What a description adds for checking the patch before it ships: the
    // original a step names (UTF-8 path, "" when none) and each op's
    // expected replacement count (-1 when not given).
    std::string originals[MaxSteps];
    std::vector<int64_t> expects[MaxSteps];
    // The builds a step knows, for a patch made for several builds: they go
    // into the versions section after the op records (patchdata/trailer.h).
    StepVersions versions[MaxSteps];
    // The compact section (patchdata/compact.h) with the steps' programs,
    // between the op records and the versions section; empty when no step
    // has a program, and then the block is what it always was.
    std::string compactSection;
    // Per search op of a step for any version, the fewest replacements it
    // must make on a build outside the list (the fewest it made on a known
    // one); an op without an entry must make one.
    std::vector<uint32_t> minimums[MaxSteps];
    // The author's marks on the patcher: they go into the stub's resources.
    Branding branding;
    ToolPatch();
    ToolPatch(const ToolPatch&) = delete;
    ToolPatch& operator=(const ToolPatch&) = delete;
};
void LinkOps(ToolPatch* patch);
std::unique_ptr<ToolPatch> NewToolPatch();

// The TOML name of an op kind ("write", "replace-first", ...), or null for
// kinds 6 to 255, which the engine runs as replace-all.
const char* OpKindName(uint8_t kind);
// The kind an op runs as (KindRunAs) and the wildcard window
// (WildcardWindow) are the engine's own: engine/ops.h.
bool OpKindFromName(const std::string& name, uint8_t* kind);
bool IsSearchKind(uint8_t kind);

// The rules about an op's outcome that the engine leaves open or cannot
// reach: a negative offset, data that would reach past
// LastWritableOffset, empty data in a replace-every-occurrence (it
// finds the same occurrence again without end), and a wildcard pattern made
// of nothing but "?" and "*" in mask-replace-all (the blank cannot hide it).
// Each broken rule appends "where, field: why" to errors.
void CheckOpRules(const PatchOp& op, const std::string& where, std::vector<std::string>* errors);
// The offset's part alone, for an op whose data is not known.
void CheckOffsetRule(const PatchOp& op, const std::string& where, std::vector<std::string>* errors);

// The patcher splits a filter at every "|" byte (0x7C), and GBK uses that
// byte as the second of some double-byte characters (億 is 83 7C). Empty
// when the GBK filter holds no such character; otherwise which it is.
std::string FilterSplitProblem(const std::string& gbk);

// A counted text of the block holds at most 255 bytes: the one place that
// rule is kept. Sets text to bytes, or says why not ("256 bytes in GBK; at
// most 255 fit in the patch"; fromText: the bytes are a text's GBK form).
bool SetCountedText(PatchText* text, const std::string& bytes, bool fromText, std::string* why);
// A UTF-8 text in its GBK form, or why not (no GBK form, or too long).
bool SetUtf8Text(PatchText* text, const std::string& utf8, std::string* why);

// The size text a step shows for a file of size bytes: "1234 字节".
std::string SizeTextFor(int64_t size);

// Hex of bytes: "41 42 3F" with separator " ", "41423F" with "".
std::string HexBytes(const std::string& bytes, const char* separator);
std::string TextOf(const PatchText& text);
std::string Crc32Hex(uint32_t crc);
// "1234 bytes, CRC-32 0BADF00D": a file as the reports name it.
std::string SizeAndCrcText(uint32_t size, uint32_t crc);
uint32_t Crc32Of(const std::string& bytes);
