#include "fixtures.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "engine/crc32.h"

#ifndef SP_PATCHER_EXE
#error "SP_PATCHER_EXE names the patcher.exe under test"
#endif

namespace {

void SetBytes(PatchText* text, const std::string& bytes) {
    SetText(text, bytes.data(), bytes.size());
}

void FillStep(const StepSpec& spec, PatchStep* step) {
    SetBytes(&step->targetName, spec.targetName);
    step->expectedSize = spec.expectedSize;
    SetBytes(&step->sizeText, spec.sizeText);
    SetBytes(&step->dateText, spec.dateText);
    SetBytes(&step->filter, spec.filter);
    step->expectedCrc = spec.expectedCrc;
    step->checkSize = spec.checkSize;
    step->checkCrc = spec.checkCrc;
    step->showDate = spec.showDate;
    step->opCount = (int32_t)spec.ops.size();
    step->ops = spec.ops.empty() ? nullptr : (PatchOp*)calloc(spec.ops.size(), sizeof(PatchOp));
    for (size_t i = 0; i < spec.ops.size(); i++) {
        step->ops[i].kind = spec.ops[i].kind;
        step->ops[i].offset = spec.ops[i].offset;
        SetBytes(&step->ops[i].data, spec.ops[i].data);
        SetBytes(&step->ops[i].pattern, spec.ops[i].pattern);
    }
}

std::string BodyOf(const PatchSpec& spec) {
    std::unique_ptr<PatchData> patch(new PatchData());
    memset(patch.get(), 0, sizeof(PatchData));
    PatchHeader* h = &patch->header;
    h->reservedByte = 4;
    h->scrambled = spec.scrambled ? 1 : 0;
    SetBytes(&h->windowTitle, spec.windowTitle);
    SetBytes(&h->headline, spec.headline);
    SetBytes(&h->notes, spec.notes);
    SetBytes(&h->aboutText, spec.aboutText);
    SetBytes(&h->link1Caption, spec.link1Caption);
    SetBytes(&h->link1Target, spec.link1Target);
    SetBytes(&h->link2Caption, spec.link2Caption);
    SetBytes(&h->link2Target, spec.link2Target);
    h->stepCount = (uint8_t)spec.steps.size();
    for (size_t i = 0; i < spec.steps.size() && i < MaxSteps; i++)
        FillStep(spec.steps[i], &patch->steps[i]);
    std::string body(PatchBodySize(patch.get()), '\0');
    WritePatchBody(patch.get(), (uint8_t*)&body[0]);
    ReleaseOperations(patch.get());
    return body;
}

std::string Marker() { return std::string((const char*)PatchMarkerBytes, MarkerLength); }

} // namespace

std::string WindowsPath(const std::string& path) {
    std::string out = path;
    if (!out.empty() && out[0] == '/') out = "Z:" + out;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

const std::string& PatcherExe() {
    static const std::string path = WindowsPath(SP_PATCHER_EXE);
    return path;
}

std::string PatchBody(const PatchSpec& spec) { return BodyOf(spec); }

std::string MarkerBytes() { return Marker(); }

bool WritePatcherWithBody(const std::string& body, const std::string& path) {
    std::string exe = ReadFileA8(PatcherExe());
    if (exe.empty()) return false;
    return WriteFileA8(path, exe + Marker() + body);
}

std::string TrailerFor(const std::string& body, const std::vector<StepResult>& results) {
    PatchTrailer trailer = {};
    trailer.bodyLength = (uint32_t)body.size();
    trailer.bodyCrc = Crc32Of(body);
    trailer.stepCount = (uint8_t)results.size();
    for (size_t i = 0; i < results.size() && i < MaxSteps; i++) trailer.results[i] = results[i];
    std::string bytes(TrailerSize(trailer.stepCount), '\0');
    bytes.resize(WriteTrailer(&trailer, (uint8_t*)&bytes[0]));
    return bytes;
}

bool WritePatcher(const PatchSpec& spec, const std::string& path) {
    return WritePatcherWithBody(BodyOf(spec), path);
}

bool WriteBarePatcher(const std::string& path) {
    std::string exe = ReadFileA8(PatcherExe());
    return !exe.empty() && WriteFileA8(path, exe);
}

bool WriteDamagedPatcher(const std::string& path) {
    // A header cut off after its first text's length byte: the reader
    // cannot use it.
    std::string exe = ReadFileA8(PatcherExe());
    return !exe.empty() && WriteFileA8(path, exe + Marker() + std::string("\x04\x00\x10", 3));
}

uint32_t Crc32Of(const std::string& bytes) {
    if (bytes.empty()) return 0;
    return Crc32Update((const uint8_t*)bytes.data(), (int32_t)bytes.size(), 0xFFFFFFFFu) ^
           0xFFFFFFFFu;
}

StepSpec WriteStep(const std::string& targetName, const std::string& content, int32_t offset,
                   const std::string& data) {
    StepSpec step;
    step.targetName = targetName;
    step.checkSize = true;
    step.expectedSize = (uint32_t)content.size();
    step.checkCrc = true;
    step.expectedCrc = Crc32Of(content);
    step.ops.push_back({OpWrite, offset, data, ""});
    return step;
}

bool WriteFileA8(const std::string& path, const std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok =
        bytes.empty() || WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

std::string ReadFileA8(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    std::string bytes(GetFileSize(file, nullptr), '\0');
    DWORD got = 0;
    if (!bytes.empty()) ReadFile(file, &bytes[0], (DWORD)bytes.size(), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

bool ExistsA8(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeDirA8(const std::string& path) { return CreateDirectoryA(path.c_str(), nullptr) != 0; }

bool MakeLargeFileA8(const std::string& path, int32_t size) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool made = SetFilePointer(file, size, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
                SetEndOfFile(file);
    CloseHandle(file);
    return made;
}

int FirstByteA8(const std::string& path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    unsigned char first = 0;
    DWORD got = 0;
    bool read = ReadFile(file, &first, 1, &got, nullptr) && got == 1;
    CloseHandle(file);
    return read ? first : -1;
}

const std::string Original = "0123456789ABCDEF";

PatchSpec OneStep(const StepSpec& step) {
    PatchSpec spec;
    spec.steps.push_back(step);
    return spec;
}

StepSpec Passing(const std::string& name) {
    StepSpec step;
    step.targetName = name;
    step.checkSize = false;
    step.expectedSize = 0;
    step.checkCrc = false;
    step.expectedCrc = 0;
    return step;
}
