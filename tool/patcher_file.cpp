#include "tool/patcher_file.h"

#include <string.h>

#include <sstream>

#include "tool/command_support.h"
#include "tool/outcomes.h"

namespace {

int ReadFailure(const std::string& path, const PatchReadResult& r, std::ostream& err) {
    const PatchReadCodes& codes = CodesOf(r.status);
    std::string text = path + ": " + codes.text;
    if (r.status == PatchReadDamaged) {
        text += ": at byte " + std::to_string(r.offset);
        if (r.step >= 0) text += " in step " + std::to_string(r.step + 1);
        if (r.op >= 0) text += ", op " + std::to_string(r.op + 1);
        text += std::string(" the reader expected ") + (r.expected ? r.expected : "more data");
    }
    return Fail(err, codes.code, text);
}

// The trailer after the block: ExitDone with trailer filled (stepCount 0
// when there is none), or ExitPatchData with the reason on err.
int ReadPatcherTrailer(const std::string& path, const uint8_t* bytes, int32_t size,
                       int32_t bodyStart, const PatchData& patch, PatchTrailer* trailer,
                       std::ostream& err) {
    memset(trailer->versions, 0, sizeof trailer->versions);
    TrailerStatus status = ReadTrailer(bytes, size, bodyStart, trailer);
    if (status == TrailerAbsent) trailer->stepCount = 0;
    if (status == TrailerAbsent ||
        (status == TrailerValid && trailer->stepCount == patch.header.stepCount))
        return ExitDone;
    err << "selfpatch: " << path << ": the patch block is damaged: its integrity trailer "
        << (status == TrailerValid ? "describes a block of another step count"
                                   : "does not match the block (or is itself damaged)")
        << "; nothing was run\n";
    return ExitPatchData;
}

} // namespace

LoadedPatcher::LoadedPatcher() {
    memset(&data, 0, sizeof data);
    memset(&trailer, 0, sizeof trailer);
}

LoadedPatcher::~LoadedPatcher() { ReleaseOperations(&data); }

int LoadPatcher(const std::string& path, LoadedPatcher* patcher, std::ostream& err) {
    std::string image;
    int code = ReadInput(path, PatchableFileLimit, ExitFileError, &image, err);
    if (code != ExitDone) return code;
    const uint8_t* bytes = (const uint8_t*)image.data();
    int32_t size = (int32_t)image.size();
    int32_t at = FindMarker(bytes, size, PatchMarkerBytes);
    patcher->markerOffset = at;
    if (at < 0) return ReadFailure(path, {PatchReadNoMarker, 0, nullptr, -1, -1}, err);
    PatchReadResult r = ReadPatchData(bytes, size, at + MarkerLength, &patcher->data);
    if (r.status != PatchReadOk) return ReadFailure(path, r, err);
    code = ReadPatcherTrailer(path, bytes, size, at + MarkerLength, patcher->data,
                              &patcher->trailer, err);
    if (code != ExitDone) ReleaseOperations(&patcher->data);
    return code;
}

int LoadPatcherInOrder(const std::string& command, const std::string& path,
                       const std::vector<std::string>& files, LoadedPatcher* patcher,
                       std::ostream& err) {
    std::ostringstream said;
    int code = LoadPatcher(path, patcher, said);
    if (code == ExitPatchData && patcher->markerOffset < 0) {
        for (const std::string& file : files) {
            LoadedPatcher other;
            std::ostringstream ignored;
            if (LoadPatcher(file, &other, ignored) != ExitDone) continue;
            return Fail(err, ExitUsage,
                        command + ": " + path + " is not a patcher, but " + file +
                            " is: the patcher comes first: selfpatch " + command + " " + file +
                            " " + path);
        }
    }
    err << said.str();
    return code;
}
