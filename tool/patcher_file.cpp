#include "tool/patcher_file.h"

#include <string.h>

#include <new>
#include <sstream>

#include "patchdata/patcher_file.h"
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

// Room for the compact section's decoded stream, which the patcher keeps;
// none past its limit or when memory is short, and the stream is then
// decoded as it goes.
uint8_t* MakeDecodedRoom(void* context, uint32_t length) {
    LoadedPatcher* patcher = (LoadedPatcher*)context;
    if (length > patcher->keepDecodedUpTo) return nullptr;
    patcher->decoded.reset(new (std::nothrow) uint8_t[length ? length : 1]);
    return patcher->decoded.get();
}

} // namespace

LoadedPatcher::LoadedPatcher() {
    memset(&data, 0, sizeof data);
    memset(&trailer, 0, sizeof trailer);
    memset(&compact, 0, sizeof compact);
}

LoadedPatcher::~LoadedPatcher() { ReleaseOperations(&data); }

// Through the one reader of a patcher file, which sets a signature apart
// and checks the trailer against the block and the program before it.
int LoadPatcher(const std::string& path, LoadedPatcher* patcher, std::ostream& err) {
    std::string& image = patcher->image;
    int code = ReadInput(path, PatchableFileLimit, ExitFileError, &image, err);
    if (code != ExitDone) return code;
    PatcherFile file;
    CompactRoom room = {patcher, MakeDecodedRoom};
    PatchReadStatus status = ReadPatcherFile((const uint8_t*)image.data(), (int32_t)image.size(),
                                             PatchMarkerBytes, &patcher->data, &file, &room);
    patcher->markerOffset = file.markerOffset;
    patcher->signatureStart = file.signatureStart;
    patcher->trailer = file.trailer;
    patcher->compact = file.compact;
    // Memory, not the file, ran out: the command stops as for any other
    // allocation that fails.
    if (status == PatchReadNoMemory) throw std::bad_alloc();
    return status == PatchReadOk ? (int)ExitDone : ReadFailure(path, file.read, err);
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
