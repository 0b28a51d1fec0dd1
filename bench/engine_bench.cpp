// Figures for the engine: CRC-32 in memory and of a file, the operations
// engine over a multi-MiB file in plain and wildcard mode, and MaskPos on the
// engine's 1024-byte windows.
//
// Absolute times say little across machines, so every figure also carries a
// ratio to a baseline measured in the same run on the same data:
//
//   x_read     the time of reading the same file once through the file layer
//              (open, 64 KiB reads to the end, close): how many file reads
//              an operation costs. Below 1 is impossible for work that must
//              read the whole file; 1 to 2 means the search is nearly free.
//   x_bitwise  a naive CRC-32 written here, one bit at a time (eight shifts
//              per byte, no table): the table's gain.
//   x_naive    a naive wildcard search written here (every start, byte by
//              byte, "?" skipped): what MaskPos costs against the obvious loop.
//
// The baselines are timed once, lazily, as the mean over enough calls to
// fill a quarter second; each figure's own time is its mean over the
// benchmark's iterations. Nothing here checks a time: these are figures to
// read, not tests.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/crc32.h"
#include "engine/mask.h"
#include "engine/ops.h"
#include "platform/file.h"

namespace {

using Clock = std::chrono::steady_clock;

enum {
    FileSize = 4 << 20, // 4 MiB: several of the engine's 1 MiB cache fills
    Occurrences = 64,   // planted occurrences of each pattern
    Window = 1024,      // the engine's wildcard window
};

// The plain pattern, and the wildcard one with the bytes planted for it:
// "cmp dword [addr], 1 / jne short", as a patch for a program would look for.
const char PlainPattern[] = "TRIALVER";
const uint8_t WildcardPattern[] = {0x83, 0x3D, '?', '?', '?', '?', 0x01, 0x75};
const uint8_t WildcardPlanted[] = {0x83, 0x3D, 0x10, 0xA0, 0x40, 0x00, 0x01, 0x75};
// Keeps every byte but the last and writes that one as it already is: the
// file stays the same from one iteration to the next, the work does not.
const uint8_t WildcardKeepData[] = {'?', '?', '?', '?', '?', '?', '?', 0x75};

// Bytes from a fixed 32-bit linear congruential generator: binary-looking
// and the same on every machine.
std::vector<uint8_t> NoiseBytes(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    uint32_t x = seed;
    for (uint8_t& b : bytes) {
        x = 1664525u * x + 1013904223u;
        b = (uint8_t)(x >> 24);
    }
    return bytes;
}

// The file every file figure works on: noise with both patterns planted at
// spread-out places (the wildcard ones never across a 1024-byte boundary).
struct BenchFile {
    std::string path;
    std::vector<uint8_t> bytes;

    BenchFile() {
        bytes = NoiseBytes(FileSize, 0x5EED1234u);
        for (int i = 0; i < Occurrences; i++) {
            size_t stride = FileSize / Occurrences;
            memcpy(&bytes[i * stride + 100], PlainPattern, sizeof PlainPattern - 1);
            memcpy(&bytes[i * stride + 500], WildcardPlanted, sizeof WildcardPlanted);
        }
        char name[] = "/tmp/selfpatch-bench-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) {
            perror("cannot write the benchmark file");
            exit(1);
        }
        close(fd);
        path = name;
    }
    ~BenchFile() { unlink(path.c_str()); }
};

BenchFile& TheFile() {
    static BenchFile file;
    return file;
}

// --- baselines ----------------------------------------------------------------

// Mean seconds per call of fn over at least a quarter second, after one
// warm-up call; measured once per name and kept for the whole run.
double Baseline(const std::string& name, const std::function<void()>& fn) {
    static std::map<std::string, double> measured;
    auto found = measured.find(name);
    if (found != measured.end()) return found->second;
    fn();
    long calls = 0;
    Clock::time_point start = Clock::now();
    double elapsed = 0;
    do {
        fn();
        calls++;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.25);
    return measured[name] = elapsed / calls;
}

// One read of the whole file through the file layer, as FileCrc32 and the
// engine read it, with nothing done to the bytes.
int64_t ReadWholeFile(const char* path) {
    static uint8_t buffer[65536];
    PlatformFile file;
    if (!FileOpenExisting(path, FileReadOnly, &file)) return -1;
    int64_t total = 0;
    int32_t got = 0;
    while (FileRead(file, buffer, sizeof buffer, &got) && got > 0) total += got;
    FileClose(file);
    return total;
}

double ReadBaseline() {
    return Baseline("read", [] { benchmark::DoNotOptimize(ReadWholeFile(TheFile().path.c_str())); });
}

// CRC-32 one bit at a time: the textbook loop the table replaces.
uint32_t BitwiseCrc32(const uint8_t* data, size_t count, uint32_t crc) {
    for (size_t i = 0; i < count; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

// Leftmost 1-based start of pattern in text, "?" matching any byte; 0 when
// none. Every start, every byte: the obvious loop.
int32_t NaiveWildcardPos(const uint8_t* pattern, int32_t length, const uint8_t* text, int32_t count) {
    for (int32_t i = 0; i + length <= count; i++) {
        int32_t j = 0;
        while (j < length && (pattern[j] == '?' || pattern[j] == text[i + j])) j++;
        if (j == length) return i + 1;
    }
    return 0;
}

// Runs the benchmark loop, timing it as a whole, and returns the mean
// seconds per iteration.
template <typename Body>
double TimedLoop(benchmark::State& state, Body body) {
    Clock::time_point start = Clock::now();
    for (auto _ : state) body();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return state.iterations() ? elapsed / (double)state.iterations() : 0;
}

PatchStep OneOpStep(PatchOp* op) {
    PatchStep step;
    memset(&step, 0, sizeof step);
    step.opCount = 1;
    step.ops = op;
    return step;
}

// --- CRC-32 ---------------------------------------------------------------------

void BM_Crc32Update(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = TheFile().bytes;
    double seconds = TimedLoop(state, [&] {
        benchmark::DoNotOptimize(Crc32Update(bytes.data(), (int32_t)bytes.size(), 0xFFFFFFFFu));
    });
    double bitwise = Baseline("bitwise-crc", [&] {
        benchmark::DoNotOptimize(BitwiseCrc32(bytes.data(), bytes.size(), 0xFFFFFFFFu));
    });
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
    state.counters["x_bitwise"] = seconds / bitwise;
}
BENCHMARK(BM_Crc32Update)->Unit(benchmark::kMillisecond);

void BM_FileCrc32(benchmark::State& state) {
    const BenchFile& f = TheFile();
    double seconds = TimedLoop(state, [&] { uint32_t crc = 0;
        FileFailure failure;
        benchmark::DoNotOptimize(FileCrc32(f.path.c_str(), nullptr, &crc, &failure));
        benchmark::DoNotOptimize(crc); });
    state.SetBytesProcessed(state.iterations() * (int64_t)f.bytes.size());
    state.counters["x_read"] = seconds / ReadBaseline();
}
BENCHMARK(BM_FileCrc32)->Unit(benchmark::kMillisecond);

// --- the operations engine -----------------------------------------------------

// Applies op to the bench file over and over, and reports its bytes written
// and its time as a multiple of one read of the file.
void RunOpOnTheFile(benchmark::State& state, PatchOp* op) {
    const BenchFile& f = TheFile();
    PatchStep step = OneOpStep(op);
    int32_t written = 0;
    double seconds = TimedLoop(state, [&] {
        OpsOutcome outcome;
        ApplyStepOps(&step, f.path.c_str(), nullptr, &outcome);
        written = (int32_t)outcome.written;
    });
    state.SetBytesProcessed(state.iterations() * (int64_t)f.bytes.size());
    state.counters["written"] = written;
    state.counters["x_read"] = seconds / ReadBaseline();
}

// Plain replace-all from offset 0 over the whole file. Argument: how many
// occurrences there are (64 planted, or 0 for a pattern found nowhere, the
// pure scan). The data equals the pattern, so the file stays as it was.
void BM_ApplyStepOps_ReplaceAll(benchmark::State& state) {
    PatchOp op;
    memset(&op, 0, sizeof op);
    op.kind = OpReplaceAll;
    const char* pattern = state.range(0) ? PlainPattern : "NOWHERE!";
    SetText(&op.pattern, pattern, strlen(pattern));
    SetText(&op.data, pattern, strlen(pattern));
    RunOpOnTheFile(state, &op);
}
BENCHMARK(BM_ApplyStepOps_ReplaceAll)->ArgName("hits")->Arg(Occurrences)->Arg(0)->Unit(benchmark::kMillisecond);

// Wildcard mask-replace-all: "?" in the pattern, so 1024-byte windows, and
// keep-byte data that writes one byte per occurrence (the byte already
// there). Argument 1 adds a "*" to the pattern ("83 3D ?? ?? ?? ?? 01 *
// 75"), which sends every window through MaskPos itself.
void BM_ApplyStepOps_MaskReplaceAll(benchmark::State& state) {
    PatchOp op;
    memset(&op, 0, sizeof op);
    op.kind = OpMaskReplaceAll;
    std::vector<uint8_t> pattern(WildcardPattern, WildcardPattern + sizeof WildcardPattern);
    std::vector<uint8_t> data(WildcardKeepData, WildcardKeepData + sizeof WildcardKeepData);
    // The "*" matches the empty run at each planted occurrence, so the data
    // still lands on the same eight bytes.
    if (state.range(0)) pattern.insert(pattern.end() - 1, '*');
    SetText(&op.pattern, pattern.data(), pattern.size());
    SetText(&op.data, data.data(), data.size());
    RunOpOnTheFile(state, &op);
}
BENCHMARK(BM_ApplyStepOps_MaskReplaceAll)->ArgName("star")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// --- wildcard matching ----------------------------------------------------------

// MaskPos as the engine calls it, with "*" + pattern + "*", on 1024-byte
// windows of noise. Argument: 0 for a window without the pattern (every
// start is tried), 1 for one with it in its last bytes.
void BM_MaskPos(benchmark::State& state) {
    std::vector<uint8_t> window = NoiseBytes(Window, 0xC0FFEEu);
    if (state.range(0)) memcpy(&window[Window - sizeof WildcardPlanted], WildcardPlanted, sizeof WildcardPlanted);
    std::vector<uint8_t> mask;
    mask.push_back('*');
    mask.insert(mask.end(), WildcardPattern, WildcardPattern + sizeof WildcardPattern);
    mask.push_back('*');
    int32_t position = 0;
    double seconds = TimedLoop(state, [&] {
        MaskPos(mask.data(), (int32_t)mask.size(), window.data(), Window, &position);
        benchmark::DoNotOptimize(position);
    });
    double naive = Baseline("naive-wildcard/" + std::to_string(state.range(0)), [&] {
        benchmark::DoNotOptimize(NaiveWildcardPos(WildcardPattern, sizeof WildcardPattern, window.data(), Window));
    });
    // A figure for the wrong answer would mean nothing.
    if (position != NaiveWildcardPos(WildcardPattern, sizeof WildcardPattern, window.data(), Window))
        state.SkipWithError("MaskPos and the naive search disagree");
    state.SetBytesProcessed(state.iterations() * (int64_t)Window);
    state.counters["x_naive"] = seconds / naive;
}
BENCHMARK(BM_MaskPos)->ArgName("found")->Arg(0)->Arg(1);

// The baselines as figures of their own, for reading the ratios against.
void BM_Baseline_ReadFile(benchmark::State& state) {
    const BenchFile& f = TheFile();
    TimedLoop(state, [&] { benchmark::DoNotOptimize(ReadWholeFile(f.path.c_str())); });
    state.SetBytesProcessed(state.iterations() * (int64_t)f.bytes.size());
}
BENCHMARK(BM_Baseline_ReadFile)->Unit(benchmark::kMillisecond);

void BM_Baseline_BitwiseCrc32(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = TheFile().bytes;
    TimedLoop(state, [&] { benchmark::DoNotOptimize(BitwiseCrc32(bytes.data(), bytes.size(), 0xFFFFFFFFu)); });
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
}
BENCHMARK(BM_Baseline_BitwiseCrc32)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
