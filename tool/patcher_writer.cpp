#include "tool/patcher_writer.h"

#include <string.h>

#include "patchdata/patcher_file.h"
#include "tool/block_writer.h"
#include "tool/branding.h"
#include "tool/command_support.h"
#include "tool/stub.h"

namespace {

// The trailer bytes for block (marker and body) with the given results,
// vouching for stub too: the program's bytes before the block.
std::string TrailerFor(const std::string& stub, const std::string& block, uint8_t stepCount,
                       uint32_t compactLength, const std::vector<StepResult>& results) {
    PatchTrailer t;
    memset(&t, 0, sizeof t);
    t.bodyLength = (uint32_t)(block.size() - MarkerLength);
    t.bodyCrc = Crc32OfBytes((const uint8_t*)block.data() + MarkerLength, (int32_t)t.bodyLength);
    t.stepCount = stepCount;
    for (size_t i = 0; i < results.size() && i < MaxSteps; i++) t.results[i] = results[i];
    t.stubLength = (uint32_t)stub.size();
    t.stubCrc = StubCrc32((const uint8_t*)stub.data(), (int32_t)stub.size());
    t.compactLength = compactLength; // the third form when there is a section
    std::string bytes(TrailerLength(&t), '\0');
    WriteTrailer(&t, (uint8_t*)&bytes[0]);
    return bytes;
}

uint32_t Le16At(const std::string& b, size_t at) {
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8;
}

uint32_t Le32At(const std::string& b, size_t at) { return Le16At(b, at) | Le16At(b, at + 2) << 16; }

// Why stub cannot take a block, or empty when it can: it must be a PE32
// GUI program (what the patcher is) and hold no marker: a stub with one is
// a patcher already, and would carry its old block along unseen.
std::string StubProblem(const std::string& stub) {
    // MZ header, its pointer at 0x3C to "PE\0\0", the 20-byte file header,
    // then the optional header: magic 0x10B for PE32, the subsystem at 68.
    const size_t fileHeader = 4, optionalHeader = fileHeader + 20, subsystem = optionalHeader + 68;
    if (stub.size() < 0x40 || stub.compare(0, 2, "MZ") != 0)
        return "not a Windows program (no MZ header)";
    uint32_t pe = Le32At(stub, 0x3C);
    if (pe > stub.size() || stub.size() - pe < subsystem + 2 ||
        stub.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return "not a Windows program (no PE header)";
    if (Le16At(stub, pe + optionalHeader) != 0x10B)
        return "not a 32-bit Windows program (PE32+ or another kind); the patcher is PE32";
    if (Le16At(stub, pe + subsystem) != 2)
        return "not a GUI program (a console or other subsystem); the patcher is a GUI program";
    int32_t table = 0, tableSize = 0;
    if (FindCertificateTable((const uint8_t*)stub.data(), (int32_t)stub.size(), &table, &tableSize))
        return "is signed (a certificate table at byte " + std::to_string(table) +
               "): a signature covers the whole file, so the block cannot be added after it; "
               "give the unsigned patcher.exe of the build and sign the patcher made from it";
    int32_t marker =
        FindMarker((const uint8_t*)stub.data(), (int32_t)stub.size(), PatchMarkerBytes);
    if (marker >= 0)
        return "holds the marker \"@._P-DATA_.@\" at byte " + std::to_string(marker) +
               ": a patcher already, not a bare stub; give the patcher.exe of the build";
    return std::string();
}

int LoadStub(const std::string& stubPath, std::string* stub, std::ostream& err) {
    if (!stubPath.empty()) {
        const std::string& utf8 = stubPath;
        ReadOutcome r = ReadInputFile(utf8, SmallFileLimit, stub);
        if (r.status == ReadTooLarge)
            return Fail(err, ExitFileError, "the stub " + ReadFailureText(utf8, r, SmallFileLimit));
        if (r.status != ReadOk)
            return Fail(err, ExitFileError, "cannot read the stub " + utf8 + ": " + r.reason);
        std::string problem = StubProblem(*stub);
        if (!problem.empty()) return Fail(err, ExitUsage, "the stub " + utf8 + ": " + problem);
        return ExitDone;
    }
    if (BuiltinStubSize == 0)
        return Fail(err, ExitUsage,
                    "this selfpatch was built without a patcher stub; give one with --stub "
                    "FILE (the patcher.exe of the build)");
    stub->assign((const char*)BuiltinStub, BuiltinStubSize);
    return ExitDone;
}

} // namespace

int WritePatcher(ToolPatch* patch, const std::string& stubPath, const std::string& outPath,
                 const std::vector<StepResult>* results, std::ostream& out, std::ostream& err) {
    std::vector<std::string> notes, errors;
    std::string block;
    // The mark tells readers that a trailer must follow, so that cutting it
    // off, or damaging its magic, is damage.
    patch->data.header.reservedByte = results ? TrailerFollowsMark : 4;
    if (!BuildBlock(patch, &block, &notes, &errors)) return ReportAll(err, ExitPatchData, errors);
    for (const std::string& n : notes) err << "note: " << n << "\n";
    std::string stub;
    int code = LoadStub(stubPath, &stub, err);
    if (code != ExitDone) return code;
    std::string brandProblem = BrandStub(patch->branding, &stub);
    if (!brandProblem.empty()) return Fail(err, ExitPatchData, brandProblem);
    if (results)
        block += TrailerFor(stub, block, patch->data.header.stepCount,
                            (uint32_t)patch->compactSection.size(), *results);
    code = WriteOutput(outPath, stub + block, out, err);
    if (code != ExitDone) return code;
    const PatchHeader& h = patch->data.header;
    out << "wrote " << outPath << ": " << stub.size() + block.size() << " bytes (stub "
        << stub.size() << ", patch block " << block.size() << "), " << (int)h.stepCount
        << (h.stepCount == 1 ? " step" : " steps") << (h.scrambled ? ", scrambled" : "") << "\n";
    return ExitDone;
}
