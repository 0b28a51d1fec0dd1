// The Windows build of the tool links no suffix array library and no
// compressor: its diff keeps to plain ops.
#include "tool/compact_writer.h"
#include "tool/diff_choice.h"

bool CompactProgramsAvailable() { return false; }

CompactProgram MakeCompactProgram(const std::string&, const std::string&) {
    return CompactProgram();
}

bool WriteCompactSection(const std::vector<StepProgram>&, std::string*, std::string* why) {
    *why = "this build of selfpatch has no compressor";
    return false;
}

bool VerifyCompactStep(const std::string&, uint8_t, const std::string&, const std::string&,
                       std::string* why) {
    *why = "this build of selfpatch cannot read a compact section";
    return false;
}
