#include "tool/patcher_writer.h"

#include <string.h>

#include "tool/command_support.h"
#include "tool/stub.h"

namespace {

// The trailer bytes for block (marker and body) with the given results.
std::string TrailerFor(const std::string& block, uint8_t stepCount,
                       const std::vector<StepResult>& results) {
    PatchTrailer t;
    memset(&t, 0, sizeof t);
    t.bodyLength = (uint32_t)(block.size() - MarkerLength);
    t.bodyCrc = Crc32OfBytes((const uint8_t*)block.data() + MarkerLength, (int32_t)t.bodyLength);
    t.stepCount = stepCount;
    for (size_t i = 0; i < results.size() && i < MaxSteps; i++) t.results[i] = results[i];
    std::string bytes(TrailerSize(stepCount), '\0');
    WriteTrailer(&t, (uint8_t*)&bytes[0]);
    return bytes;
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
    if (!BuildBlock(patch, &block, &notes, &errors)) return ReportAll(err, ExitPatchData, errors);
    if (results) block += TrailerFor(block, patch->data.header.stepCount, *results);
    for (const std::string& n : notes) err << "note: " << n << "\n";
    std::string stub;
    int code = LoadStub(stubPath, &stub, err);
    if (code != ExitDone) return code;
    code = WriteOutput(outPath, stub + block, out, err);
    if (code != ExitDone) return code;
    const PatchHeader& h = patch->data.header;
    out << "wrote " << outPath << ": " << stub.size() + block.size() << " bytes (stub "
        << stub.size() << ", patch block " << block.size() << "), " << (int)h.stepCount
        << (h.stepCount == 1 ? " step" : " steps") << (h.scrambled ? ", scrambled" : "") << "\n";
    return ExitDone;
}
