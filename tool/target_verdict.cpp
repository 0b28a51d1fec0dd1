#include "tool/target_verdict.h"

#include "engine/crc32.h"

namespace {

// The size and CRC-32 of the file at path; false when it cannot be read.
bool SizeAndCrc(const std::string& path, const FileLayer* files, uint32_t* size, uint32_t* crc) {
    RunShell shell = {};
    shell.files = files;
    const FileLayer* f = ShellFiles(&shell);
    PlatformFile file;
    int32_t length = 0;
    if (!f->open(f->context, path.c_str(), FileReadOnly, &file)) return false;
    bool sized = f->size(f->context, file, &length);
    f->close(f->context, file);
    FileFailure failure;
    *size = (uint32_t)length;
    return sized && FileCrc32(path.c_str(), &shell, crc, &failure);
}

} // namespace

const StepResult* PromisedResult(const PatchTrailer* trailer, size_t step) {
    return trailer && step < trailer->stepCount && trailer->results[step].known
               ? &trailer->results[step]
               : nullptr;
}

const StepVersions* KnownBuilds(const PatchTrailer* trailer, size_t step) {
    return trailer && step < trailer->stepCount && trailer->versions[step].count
               ? &trailer->versions[step]
               : nullptr;
}

const KnownVersion* KnownBuildOf(const StepVersions* builds, uint32_t size, uint32_t crc) {
    for (int i = 0; builds && i < builds->count; i++)
        if (builds->list[i].size == size && builds->list[i].crc == crc) return &builds->list[i];
    return nullptr;
}

bool AlreadyPatched(const std::string& path, const StepResult* result, const StepVersions* builds,
                    const FileLayer* files, RunError refusal) {
    uint32_t size = 0, crc = 0;
    if (refusal != RunOk) {
        bool byCheck = refusal == RunSizeMismatch || refusal == RunCrcMismatch;
        return byCheck && result && SizeAndCrc(path, files, &size, &crc) && size == result->size &&
               crc == result->crc;
    }
    if (!builds || !SizeAndCrc(path, files, &size, &crc) || KnownBuildOf(builds, size, crc))
        return false;
    for (int i = 0; i < builds->count; i++)
        if (builds->list[i].resultSize == size && builds->list[i].resultCrc == crc) return true;
    return false;
}
