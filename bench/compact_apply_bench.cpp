// Applying a compact program in place, against the plain way to get the
// same file: reading the new file and writing it out. The target is 64 MiB;
// the program moves two large blocks that overlap their old places (32 and
// 30 MiB, both from the back), adds 20 MiB of mostly-zero differences over
// moved code, and writes 4 MiB of literal runs, growing the file to 66 MiB.
//
//   x_copy  a time multiple: the program's time over that of reading the
//           66 MiB result from one file and writing it to another through
//           the same file layer in 1 MiB blocks. The goal is 2 at most.
//
// Times are the process's CPU time, user and system, as in engine_bench;
// putting the original back before each run is not counted. Each side is
// the least of its runs: other work on a shared machine only adds to a time.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "engine/program.h"
#include "platform/file.h"
#include "tests/compact_builder.h"

namespace {

const uint32_t MiB = 1 << 20;

double Cpu() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

std::string Noise(size_t count, uint32_t seed) {
    std::string bytes(count, '\0');
    uint32_t x = seed;
    for (char& c : bytes) {
        x = x * 1664525u + 1013904223u;
        c = (char)(x >> 24);
    }
    return bytes;
}

void WriteWhole(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        perror("cannot write the benchmark file");
        exit(1);
    }
}

struct Setup {
    std::string original, result, section;
    std::string target, source, copy;
    CompactSection compact;
    Setup() {
        original = Noise(64 * MiB, 7);
        TestProgram p;
        p.reserveLength = p.finalLength = 66 * MiB;
        p.commands.push_back(MoveCommand(32 * MiB, 34 * MiB, 32 * MiB));
        p.commands.push_back(MoveCommand(0, 1 * MiB, 30 * MiB));
        std::string adds(20 * MiB, '\0');
        for (size_t i = 0; i < adds.size(); i += 61) adds[i] = (char)(i >> 6);
        p.commands.push_back(AddCommand(&p, 1 * MiB, adds));
        p.commands.push_back(LiteralCommand(&p, 0, Noise(1 * MiB, 3)));
        p.commands.push_back(LiteralCommand(&p, 31 * MiB, Noise(3 * MiB, 4)));
        result = ModelApply(original, p);
        section = CompactSectionBytes({p});
        if (ReadCompactSection((const uint8_t*)section.data(), (uint32_t)section.size(), 1,
                               &compact) != CompactReadOk) {
            fprintf(stderr, "the benchmark's section does not read\n");
            exit(1);
        }
        std::string dir = "/tmp/selfpatch-compact-bench-" + std::to_string(getpid());
        target = dir + "-target";
        source = dir + "-source";
        copy = dir + "-copy";
        WriteWhole(source, result);
    }
    ~Setup() {
        remove(target.c_str());
        remove(source.c_str());
        remove(copy.c_str());
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

// The plain way: the new file read and written in 1 MiB blocks.
void CopyNewFile(const Setup& s) {
    static std::string buffer(MiB, '\0');
    PlatformFile in, out;
    FILE* created = fopen(s.copy.c_str(), "wb");
    if (created) fclose(created);
    if (!FileOpenExisting(s.source.c_str(), FileReadOnly, &in)) abort();
    if (!FileOpenExisting(s.copy.c_str(), FileReadWrite, &out)) abort();
    int32_t got = 0;
    while (FileRead(in, &buffer[0], (int32_t)MiB, &got) && got > 0)
        if (!FileWrite(out, buffer.data(), got)) abort();
    FileClose(in);
    FileClose(out);
}

double CopyBaseline() {
    static double seconds = 0;
    if (seconds > 0) return seconds;
    int runs = 0;
    double start = Cpu(), least = 0;
    while (Cpu() - start < 1.0 || runs < 3) {
        double before = Cpu();
        CopyNewFile(TheSetup());
        double took = Cpu() - before;
        if (runs == 0 || took < least) least = took;
        runs++;
    }
    seconds = least;
    return seconds;
}

void BM_ApplyCompactProgram(benchmark::State& state) {
    Setup& s = TheSetup();
    double least = 0;
    for (auto _ : state) {
        state.PauseTiming();
        WriteWhole(s.target, s.original);
        state.ResumeTiming();
        double start = Cpu();
        PlatformFile file;
        if (!FileOpenExisting(s.target.c_str(), FileReadWrite, &file)) abort();
        OpsOutcome outcome;
        ApplyProgramTo(&s.compact, 0, &OsFileLayer, file, (int64_t)s.original.size(), nullptr,
                       &outcome);
        FileClose(file);
        double took = Cpu() - start;
        if (least == 0 || took < least) least = took;
        if (outcome.failed) abort();
    }
    FileBytes check;
    if (!FileReadAll(s.target.c_str(), &check) || (size_t)check.size != s.result.size() ||
        memcmp(check.bytes, s.result.data(), s.result.size()) != 0) {
        fprintf(stderr, "the program's result is not the new file\n");
        exit(1);
    }
    FileBytesRelease(&check);
    double seconds = least;
    state.SetBytesProcessed(state.iterations() * (int64_t)s.result.size());
    state.counters["section_bytes"] = (double)s.section.size();
    state.counters["x_copy"] = seconds / CopyBaseline();
}
BENCHMARK(BM_ApplyCompactProgram)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Baseline_CopyNewFile(benchmark::State& state) {
    for (auto _ : state) CopyNewFile(TheSetup());
    state.SetBytesProcessed(state.iterations() * (int64_t)TheSetup().result.size());
}
BENCHMARK(BM_Baseline_CopyNewFile)->Unit(benchmark::kMillisecond);

} // namespace
