// Figures for the engine: CRC-32 in memory and of a file, the operations
// engine over a 256 MiB file in plain and wildcard mode, patterns with "*"
// against patterns with "?", and MaskPos on the engine's 1024-byte windows.
//
// Absolute times say little across machines, so every figure also carries
// ratios to baselines measured in the same run on the same data. A vs_
// figure is a speed: the baseline's time over the figure's own, so above 1
// means faster than the baseline.
//
//   vs_read        reading the same file once through the file layer (open,
//                  64 KiB reads to the end, close). Above 1 is impossible for
//                  work that must read the whole file; near 1 means the work
//                  on the bytes is nearly free.
//   vs_zlib        the same reads with zlib's crc32 over each block (for the
//                  in-memory figure: zlib's crc32 over the same buffer).
//   vs_libdeflate  the same with libdeflate's libdeflate_crc32.
//   vs_bytewise    one table lookup per byte (Crc32UpdateBytewise).
//   x_naive        a time multiple: MaskPos's time over that of a naive
//                  wildcard search written here (every start, byte by byte,
//                  "?" skipped).
//   x_question     a time multiple: a pattern with "*" over the pattern of
//                  the same length with "?" in place of each "*".
//
// Times are the process's CPU time, user and system (the kernel's copying
// of a read counts), so that other work on a shared machine does not skew
// the ratios. The baselines are timed once, lazily, as the mean over enough calls to
// fill a quarter second; each figure's own time is its mean over the
// benchmark's iterations. Nothing here checks a time: these are figures to
// read, not tests.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/crc32.h"
#include "patchdata/crc32_fast.h"
#include "engine/mask.h"
#include "engine/ops.h"
#include "platform/file.h"

namespace {

// Seconds of CPU time this process has used, in user and system mode.
double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

enum {
    FileSize = 256 << 20, // a large game file
    Occurrences = 64,     // planted occurrences of each pattern
    Window = 1024,        // the engine's wildcard window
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
    double start = CpuSeconds();
    double elapsed = 0;
    do {
        fn();
        calls++;
        elapsed = CpuSeconds() - start;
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
    return Baseline("read",
                    [] { benchmark::DoNotOptimize(ReadWholeFile(TheFile().path.c_str())); });
}

// The file read as ReadWholeFile reads it, with crc folding each block in:
// what FileCrc32 would cost with that CRC function.
template <typename Crc> uint32_t ReadAndCrc(const char* path, Crc crc) {
    static uint8_t buffer[65536];
    PlatformFile file;
    if (!FileOpenExisting(path, FileReadOnly, &file)) return 0;
    uint32_t value = 0;
    int32_t got = 0;
    while (FileRead(file, buffer, sizeof buffer, &got) && got > 0) value = crc(value, buffer, got);
    FileClose(file);
    return value;
}

uint32_t ZlibCrc(uint32_t crc, const uint8_t* data, size_t count) {
    return (uint32_t)crc32(crc, data, (uInt)count);
}

uint32_t LibdeflateCrc(uint32_t crc, const uint8_t* data, size_t count) {
    return libdeflate_crc32(crc, data, count);
}

double ZlibFileBaseline() {
    return Baseline("zlib-file",
                    [] { benchmark::DoNotOptimize(ReadAndCrc(TheFile().path.c_str(), ZlibCrc)); });
}

double LibdeflateFileBaseline() {
    return Baseline("libdeflate-file", [] {
        benchmark::DoNotOptimize(ReadAndCrc(TheFile().path.c_str(), LibdeflateCrc));
    });
}

// Leftmost 1-based start of pattern in text, "?" matching any byte; 0 when
// none. Every start, every byte: the obvious loop.
int32_t NaiveWildcardPos(const uint8_t* pattern, int32_t length, const uint8_t* text,
                         int32_t count) {
    for (int32_t i = 0; i + length <= count; i++) {
        int32_t j = 0;
        while (j < length && (pattern[j] == '?' || pattern[j] == text[i + j])) j++;
        if (j == length) return i + 1;
    }
    return 0;
}

// Runs the benchmark loop, timing it as a whole, and returns the mean
// seconds per iteration.
template <typename Body> double TimedLoop(benchmark::State& state, Body body) {
    double start = CpuSeconds();
    for (auto _ : state) body();
    double elapsed = CpuSeconds() - start;
    return state.iterations() ? elapsed / (double)state.iterations() : 0;
}

// The one call of the engine's public entry: a step of one operation on the
// file at path. Returns the bytes-written count.
int32_t ApplyOneOp(PatchOp* op, const char* path) {
    PatchStep step;
    memset(&step, 0, sizeof step);
    step.opCount = 1;
    step.ops = op;
    OpsOutcome outcome;
    ApplyStepOps(&step, path, nullptr, &outcome);
    return (int32_t)outcome.written;
}

// --- CRC-32 ---------------------------------------------------------------------

// CRC-32 of the file's bytes in memory. Argument: 0 for Crc32Update as the
// program calls it (folding where the processor can), 1 for slicing by 8,
// the way of processors without carry-less multiplication.
void BM_Crc32Update(benchmark::State& state) {
    const std::vector<uint8_t>& bytes = TheFile().bytes;
    auto update = state.range(0) ? Crc32UpdateSlicing : Crc32Update;
    int32_t n = (int32_t)bytes.size();
    double seconds =
        TimedLoop(state, [&] { benchmark::DoNotOptimize(update(bytes.data(), n, 0xFFFFFFFFu)); });
    double zlib =
        Baseline("zlib", [&] { benchmark::DoNotOptimize(ZlibCrc(0, bytes.data(), bytes.size())); });
    double libdeflate = Baseline("libdeflate", [&] {
        benchmark::DoNotOptimize(LibdeflateCrc(0, bytes.data(), bytes.size()));
    });
    double bytewise = Baseline("bytewise", [&] {
        benchmark::DoNotOptimize(Crc32UpdateBytewise(bytes.data(), n, 0xFFFFFFFFu));
    });
    if ((update(bytes.data(), n, 0xFFFFFFFFu) ^ 0xFFFFFFFFu) !=
        ZlibCrc(0, bytes.data(), bytes.size()))
        state.SkipWithError("Crc32Update and zlib disagree");
    state.SetBytesProcessed(state.iterations() * (int64_t)bytes.size());
    state.counters["vs_zlib"] = zlib / seconds;
    state.counters["vs_libdeflate"] = libdeflate / seconds;
    state.counters["vs_bytewise"] = bytewise / seconds;
}
BENCHMARK(BM_Crc32Update)->ArgName("slicing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// FileCrc32 on the file: what the patcher's and the tool's check costs.
void BM_FileCrc32(benchmark::State& state) {
    const BenchFile& f = TheFile();
    double seconds = TimedLoop(state, [&] {
        uint32_t crc = 0;
        FileFailure failure;
        benchmark::DoNotOptimize(FileCrc32(f.path.c_str(), nullptr, &crc, &failure));
        benchmark::DoNotOptimize(crc);
    });
    state.SetBytesProcessed(state.iterations() * (int64_t)f.bytes.size());
    state.counters["vs_read"] = ReadBaseline() / seconds;
    state.counters["vs_zlib"] = ZlibFileBaseline() / seconds;
    state.counters["vs_libdeflate"] = LibdeflateFileBaseline() / seconds;
}
BENCHMARK(BM_FileCrc32)->Unit(benchmark::kMillisecond);

// --- the operations engine -----------------------------------------------------

// Applies op to the bench file over and over, and reports its bytes written
// and its speed against one read of the file. Returns the mean time.
double RunOpOnTheFile(benchmark::State& state, PatchOp* op) {
    const BenchFile& f = TheFile();
    int32_t written = 0;
    double seconds = TimedLoop(state, [&] { written = ApplyOneOp(op, f.path.c_str()); });
    state.SetBytesProcessed(state.iterations() * (int64_t)f.bytes.size());
    state.counters["written"] = written;
    state.counters["vs_read"] = ReadBaseline() / seconds;
    return seconds;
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
BENCHMARK(BM_ApplyStepOps_ReplaceAll)
    ->ArgName("hits")
    ->Arg(Occurrences)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_ApplyStepOps_MaskReplaceAll)
    ->ArgName("star")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// Patterns with "*" against the pattern of the same length with "?" in
// place of every "*": the "*" one goes through MaskPos on every window, the
// "?" one through the scan. The first two are run through the whole engine
// on the file; all of them through MaskPos alone below. A pattern found at
// the start of almost every window ("?***B") is not run on the file: there
// the next window starts right behind each replacement, so it reads the
// file some 200 times over in its "*" form and once in its "?" form, by the
// engine's rules rather than the matcher's speed.
const std::string RunPatterns[][2] = {
    {"\x83\x3D????\x01*\x75", "\x83\x3D????\x01?\x75"}, // the planted one, "*" taking no bytes
    {"\x8B*\x01*\x75*\xC3", "\x8B?\x01?\x75?\xC3"},     // fixed bytes spread over a window
    {"?***B", "????B"},                                 // several "*" that nearly always match
    {"A*B*C*D*E*F*G*H", "A?B?C?D?E?F?G?H"},             // many "*" that rarely match
};

double ApplyPatternAsData(const std::string& pattern, benchmark::State* state) {
    PatchOp op;
    memset(&op, 0, sizeof op);
    op.kind = OpMaskReplaceAll;
    std::string data(pattern.size(), '?');
    SetText(&op.pattern, pattern.data(), pattern.size());
    SetText(&op.data, data.data(), data.size());
    if (state) return RunOpOnTheFile(*state, &op);
    return ApplyOneOp(&op, TheFile().path.c_str());
}

void BM_ApplyStepOps_RunWildcards(benchmark::State& state) {
    const std::string* pair = RunPatterns[state.range(0)];
    double seconds = ApplyPatternAsData(pair[0], &state);
    double question = Baseline("question/" + std::to_string(state.range(0)), [&] {
        benchmark::DoNotOptimize(ApplyPatternAsData(pair[1], nullptr));
    });
    state.counters["x_question"] = seconds / question;
}
BENCHMARK(BM_ApplyStepOps_RunWildcards)
    ->ArgName("pair")
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond);

// The same pairs through MaskPos alone, as the engine calls it on a
// 1024-byte window of noise: "*" + pattern + "*".
int32_t WindowPos(const std::string& mask, const std::vector<uint8_t>& window) {
    int32_t position = 0;
    MaskPos((const uint8_t*)mask.data(), (int32_t)mask.size(), window.data(),
            (int32_t)window.size(), &position);
    return position;
}

void BM_MaskPos_RunWildcards(benchmark::State& state) {
    const std::string* pair = RunPatterns[state.range(0)];
    std::string run = "*" + pair[0] + "*", question = "*" + pair[1] + "*";
    std::vector<uint8_t> window = NoiseBytes(Window, 0xC0FFEEu);
    double seconds = TimedLoop(state, [&] { benchmark::DoNotOptimize(WindowPos(run, window)); });
    double baseline = Baseline("question-window/" + std::to_string(state.range(0)),
                               [&] { benchmark::DoNotOptimize(WindowPos(question, window)); });
    state.SetBytesProcessed(state.iterations() * (int64_t)Window);
    state.counters["x_question"] = seconds / baseline;
}
BENCHMARK(BM_MaskPos_RunWildcards)->ArgName("pair")->DenseRange(0, 3);

// --- wildcard matching ----------------------------------------------------------

// MaskPos as the engine calls it, with "*" + pattern + "*", on 1024-byte
// windows of noise. Argument: 0 for a window without the pattern (every
// start is tried), 1 for one with it in its last bytes.
void BM_MaskPos(benchmark::State& state) {
    std::vector<uint8_t> window = NoiseBytes(Window, 0xC0FFEEu);
    if (state.range(0))
        memcpy(&window[Window - sizeof WildcardPlanted], WildcardPlanted, sizeof WildcardPlanted);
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
        benchmark::DoNotOptimize(
            NaiveWildcardPos(WildcardPattern, sizeof WildcardPattern, window.data(), Window));
    });
    // A figure for the wrong answer would mean nothing.
    if (position !=
        NaiveWildcardPos(WildcardPattern, sizeof WildcardPattern, window.data(), Window))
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

void BM_Baseline_ZlibFileCrc32(benchmark::State& state) {
    const BenchFile& f = TheFile();
    TimedLoop(state, [&] { benchmark::DoNotOptimize(ReadAndCrc(f.path.c_str(), ZlibCrc)); });
    state.SetBytesProcessed(state.iterations() * (int64_t)f.bytes.size());
}
BENCHMARK(BM_Baseline_ZlibFileCrc32)->Unit(benchmark::kMillisecond);

void BM_Baseline_LibdeflateFileCrc32(benchmark::State& state) {
    const BenchFile& f = TheFile();
    TimedLoop(state, [&] { benchmark::DoNotOptimize(ReadAndCrc(f.path.c_str(), LibdeflateCrc)); });
    state.SetBytesProcessed(state.iterations() * (int64_t)f.bytes.size());
}
BENCHMARK(BM_Baseline_LibdeflateFileCrc32)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
