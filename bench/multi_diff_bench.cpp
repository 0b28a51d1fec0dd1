// Figures for a patch made from several pairs of builds (diff --pair): the
// time to make it must grow near linearly with the builds' size.
//
// Each figure is the least time of its iterations: other work on a shared
// machine only ever adds to a time.
//
//   Dense/N      two builds of N MiB, one moved against the other by a few
//                runs of inserted bytes and with per-build addresses here
//                and there, fixed alike every 1,000 bytes. x_2mib is the
//                time over that of the 2 MiB builds in the same run: linear
//                growth gives 2 for 4 MiB and 4 for 8 MiB; the goal is at
//                most 5 for 8 MiB.
//   Sparse100MB  two 100 MB builds alike, with 20 fixes. x_goal is the time
//                over five seconds: the goal is at most 1.
//
// Times are the process's CPU time. Nothing here checks a time: these are
// figures to read, not tests.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tool/multi_diff.h"

namespace {

double CpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// Program-like bytes: two-byte opcodes from a small set, many followed by a
// 4-byte operand, so that short strings repeat as they do in code.
std::string ProgramBytes(std::mt19937& rng, size_t size) {
    std::string opcodes[24];
    for (std::string& o : opcodes) o = {(char)(rng() & 0xFF), (char)(rng() & 0xFF)};
    std::string bytes;
    bytes.reserve(size + 8);
    while (bytes.size() < size) {
        bytes += opcodes[rng() % 24];
        if (rng() % 2) {
            uint32_t v = rng();
            bytes.append((const char*)&v, 4);
        }
    }
    bytes.resize(size);
    return bytes;
}

// Two pairs: the second build has runs inserted and other values in some
// 4-byte slots, away from the fixes; both get the same fix every spacing
// bytes (four bytes, each fix its own).
std::vector<BuildPair> MakePairs(size_t size, size_t spacing, size_t fixes) {
    std::mt19937 rng(7);
    std::string base = ProgramBytes(rng, size);
    std::vector<size_t> at;
    for (size_t k = 0; k < fixes; k++) at.push_back(spacing / 2 + k * spacing);
    std::vector<std::string> news;
    for (size_t k = 0; k < fixes; k++) {
        uint32_t v = rng();
        news.push_back(std::string((const char*)&v, 4));
    }
    std::vector<BuildPair> pairs;
    for (int b = 0; b < 2; b++) {
        std::string old = base;
        std::vector<size_t> here = at;
        if (b == 1) {
            // Slots with per-build values halfway between fixes, then runs
            // inserted (from the end, so that earlier places stay put).
            for (size_t p : at)
                if (p + spacing / 2 + 4 < old.size()) {
                    uint32_t v = rng();
                    old.replace(p + spacing / 2, 4, (const char*)&v, 4);
                }
            for (int r = 3; r >= 1; r--) {
                size_t p = size * (size_t)r / 4 + spacing / 4;
                old.insert(p, ProgramBytes(rng, 100));
                for (size_t& h : here)
                    if (h > p) h += 100;
            }
        }
        std::string fixed = old;
        for (size_t k = 0; k < fixes; k++) fixed.replace(here[k], 4, news[k]);
        pairs.push_back({"pair " + std::to_string(b + 1), old, fixed});
    }
    return pairs;
}

double MakeOnce(const std::vector<BuildPair>& pairs) {
    DiffTexts texts;
    texts.originalName = "program.exe";
    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    MultiDiff diff;
    double start = CpuSeconds();
    bool ok = MakeMultiDiffPatch(pairs, texts, false, patch.get(), &diff);
    double spent = CpuSeconds() - start;
    if (!ok) return -1;
    return spent;
}

std::map<int, double> denseTimes; // MiB -> seconds, as measured in this run

void Dense(benchmark::State& state) {
    int mib = (int)state.range(0);
    size_t size = (size_t)mib << 20;
    std::vector<BuildPair> pairs = MakePairs(size, 1000, size / 1000 - 1);
    double best = 1e9;
    for (auto _ : state) {
        double t = MakeOnce(pairs);
        if (t < 0) {
            state.SkipWithError("the patch could not be made");
            return;
        }
        best = std::min(best, t);
        state.SetIterationTime(t);
    }
    denseTimes[mib] = best;
    state.counters["seconds"] = best;
    if (denseTimes.count(2)) state.counters["x_2mib"] = best / denseTimes[2];
}

void Sparse100MB(benchmark::State& state) {
    std::vector<BuildPair> pairs = MakePairs(100000000, 5000000, 20);
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        double t = MakeOnce(pairs);
        if (t < 0) {
            state.SkipWithError("the patch could not be made");
            return;
        }
        total += t;
        runs++;
        state.SetIterationTime(t);
    }
    state.counters["seconds"] = total / (double)runs;
    state.counters["x_goal"] = total / (double)runs / 5.0;
}

BENCHMARK(Dense)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Iterations(5)->Unit(
    benchmark::kMillisecond);
BENCHMARK(Sparse100MB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
