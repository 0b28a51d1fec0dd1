// The operations engine against its literal model (tests/core/ops_model.h)
// on hostile input: any op kind byte, offsets anywhere in the 32-bit range,
// texts of any length up to 255, empty files and files across the 1 KiB
// window edges. The file lives on a disk in memory with limited room, so
// that a far offset costs nothing. Whatever the input:
// - the engine never asks to write a byte at or past 2147483647;
// - when it succeeds, the file, the bytes-written count, the truncated flag
//   and every progress position are the model's;
// - when it fails, the model too would have written past the disk's room.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "engine/ops.h"
#include "tests/core/memory_files.h"
#include "tests/core/ops_model.h"

namespace {

// The largest file an input makes, and the disk's room past it, so that
// writes beyond it and replacements that grow it run out of room, far below
// a 2 GiB offset. Both are small: a file of repeats is dense with
// occurrences, and each costs the engine and the model a search, so one
// input must stay well below a second. The seeded model test covers files
// across the 32 KiB plain blocks.
const size_t MaxFile = 12000;
const int64_t Room = 16 << 10;

// The model searches a whole window again after each replacement, as the
// literal algorithm does, so a window dense with occurrences costs it the
// square of the window's size (the engine resumes where the last one was).
// Inputs that make more replacements than this are run through the engine
// alone: it must still end, and write nothing past the limit.
const int MaxModelReplacements = 256;

int replacements;
void CountReplacement(void*, int64_t) { replacements++; }

// Takes bytes from the front of the input; past its end, zeros.
struct Input {
    const uint8_t* data;
    size_t size;
    uint8_t Byte() {
        if (!size) return 0;
        size--;
        return *data++;
    }
    uint32_t Word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; i++) w |= (uint32_t)Byte() << (8 * i);
        return w;
    }
    std::string Bytes(size_t n) {
        std::string s;
        for (size_t i = 0; i < n; i++) s += (char)Byte();
        return s;
    }
};

// The file: a short seed repeated to the size, so that large files are
// cheap to describe and still full of repeats.
std::string MakeFile(Input* in) {
    size_t size = (size_t)(in->Word() % (MaxFile + 1));
    std::string seed = in->Bytes(1 + in->Byte() % 16);
    std::string file(size, '\0');
    for (size_t i = 0; i < size; i++) file[i] = seed[i % seed.size()];
    return file;
}

// An offset: the raw 32 bits a quarter of the time, else near the file.
int32_t MakeOffset(Input* in, size_t size) {
    uint8_t how = in->Byte();
    uint32_t word = in->Word();
    if (how % 4 == 0) return (int32_t)word;
    return (int32_t)(word % (uint32_t)(size + MaxFile)) - (how % 4 == 1 ? 8 : 0);
}

// A "*" makes the matcher try every split of the window, and several make
// it try every combination: at most one, and only in small files, keeps a
// run within the fuzzer's time.
void TameRuns(std::string* pattern, size_t fileSize) {
    bool allowed = fileSize <= 64;
    for (char& c : *pattern) {
        if (c != '*') continue;
        if (allowed)
            allowed = false;
        else
            c = '+';
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in = {data, size};
    std::string before = MakeFile(&in);
    std::vector<PatchOp> ops(in.Byte() % 6);
    for (PatchOp& op : ops) {
        op = PatchOp{};
        op.kind = in.Byte();
        op.offset = MakeOffset(&in, before.size());
        std::string text = in.Bytes(in.Byte());
        SetText(&op.data, text.data(), text.size());
        std::string pattern = in.Bytes(in.Byte() % 8 == 0 ? in.Byte() : in.Byte() % 6);
        TameRuns(&pattern, before.size());
        SetText(&op.pattern, pattern.data(), pattern.size());
    }

    int64_t room = Room;
    MemoryDisk disk;
    disk.capacity = room;
    disk.files["target"] = before;
    FileLayer files = MemoryFileLayer(&disk);
    RecordedProgress().clear();
    RunShell shell = RecordingShell();
    shell.files = &files;
    shell.replaced = CountReplacement;
    replacements = 0;
    PatchStep step{};
    step.opCount = (int32_t)ops.size();
    step.ops = ops.empty() ? nullptr : ops.data();
    OpsOutcome outcome;
    ApplyStepOps(&step, "target", &shell, &outcome);
    if (disk.furthestWrite > (int64_t)LastWritableOffset + 1) abort();
    if (replacements > MaxModelReplacements) return 0;

    bool past = false;
    EngineOutcome model = ops_model::RunModel(before, ops, room, &past);
    if (outcome.failed) {
        if (!past) abort(); // a failure the disk did not cause
    } else {
        if (past) abort(); // the engine wrote where the disk had no room
        if (disk.files["target"] != model.file) abort();
        if (outcome.written != model.written || outcome.truncated != model.truncated) abort();
        if (RecordedProgress() != model.progress) abort();
    }
    return 0;
}
