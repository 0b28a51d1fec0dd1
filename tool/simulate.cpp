/*
 * Runs a step's real engine code over a MemoryDisk overlay whose base is the tool's files, so
 * nothing on disk changes. SimulateStep and DryRunStep give the engine a RunShell whose callbacks
 * fill a Watch: where each search op replaced and, when analysing, the file as each search op
 * found it. After the run, CountBytes turns replacements into byte counts, Analyse compares them
 * with a plain left-to-right scan and explains each miss, and JudgeStep and OpSummaries turn the
 * reports into error, warning and summary lines. Memory that runs out inside a callback is flagged
 * on the overlay and thrown as bad_alloc once the engine has returned.
 */
#include "tool/simulate.h"

#include <string.h>

#include <new>

#include "engine/crc32.h"
#include "engine/ops.h"
#include "engine/program.h"
#include "platform/memory_files.h"
#include "tool/files.h"
#include "tool/patch_model.h"

namespace {

// Memory ran out inside a call of the overlay, or the engine's run through
// it failed for want of memory (fileError): the engine cannot pass an
// exception on, so the tool throws once it has returned.
void ThrowIfOutOfMemory(const MemoryDisk& overlay, uint32_t fileError = 0) {
    if (overlay.outOfMemory || fileError == FileErrorNoMemory) throw std::bad_alloc();
}

// What the watchers of one run collect.
struct Watch {
    MemoryDisk* overlay;
    const char* path;
    const PatchStep* step;
    bool analyse;
    std::vector<OpReport>* ops;
    std::vector<std::string> before; // the file as each search op found it
    // Index of the op now running; -1 until the first op starts, so a replacement reported before
    // then is not recorded.
    int current;
};

// The watchers run inside the engine, which cannot pass an exception on:
// memory that runs out is marked on the overlay, and the tool throws once
// the engine has returned.
void OnOpStarted(void* context, int32_t index) {
    Watch* w = (Watch*)context;
    w->current = index;
    try {
        // before must already hold one slot per op, as SimulateStep sizes it; DryRunStep leaves it
        // empty but passes analyse false, so it is never indexed.
        if (w->analyse && IsSearchKind(KindRunAs(w->step->ops[index].kind)))
            MemoryContents(w->overlay, w->path, &w->before[(size_t)index]);
    } catch (...) {
        w->overlay->outOfMemory = true;
    }
}

void OnReplaced(void* context, int64_t at) {
    Watch* w = (Watch*)context;
    try {
        // WindowEnds reads this list front to back as if the offsets grow, and WhyMissed treats
        // its first entry as the first-only op's replacement.
        if (w->current >= 0) (*w->ops)[(size_t)w->current].replacedAt.push_back(at);
    } catch (...) {
        w->overlay->outOfMemory = true;
    }
}

bool Masked(uint8_t kind) { return kind == OpMaskReplaceFirst || kind == OpMaskReplaceAll; }
bool FirstOnly(uint8_t kind) { return kind == OpReplaceFirst || kind == OpMaskReplaceFirst; }
bool Has(const PatchText& t, char c) { return memchr(t.bytes, c, t.length) != nullptr; }

// The bytes each replacement of op counts: its data, without the "?" that
// a masked op leaves alone.
int64_t BytesPerReplacement(const PatchOp& op) {
    // Unmasked kinds count all of data even when it holds "?", since only masked kinds treat it as
    // a wildcard.
    if (Masked(KindRunAs(op.kind)) && Has(op.data, '?'))
        return CountNonWildcards((const uint8_t*)op.data.bytes, op.data.length);
    return op.data.length;
}

// Occurrences from the op's offset, left to right, each after the end of
// the one before: what an author reading the file would count.
std::vector<int64_t> PlainScan(const std::string& bytes, const PatchOp& op, bool wildcard) {
    std::vector<int64_t> found;
    int64_t length = op.pattern.length;
    // An empty pattern finds nothing. A mismatch advances one byte; a match jumps past itself, so
    // overlaps are not counted: "AA" in "AAAA" from offset 0 gives 0 and 2.
    for (int64_t p = op.offset; length > 0 && p + length <= (int64_t)bytes.size();) {
        int64_t i = 0;
        while (i < length && ((wildcard && op.pattern.bytes[i] == '?') ||
                              op.pattern.bytes[i] == bytes[(size_t)(p + i)]))
            i++;
        if (i < length) {
            p++;
            continue;
        }
        found.push_back(p);
        // A first-only kind stops at its first occurrence, as the engine would.
        if (FirstOnly(KindRunAs(op.kind))) break;
        p += length;
    }
    return found;
}

std::string Number(int64_t n) { return std::to_string(n); }

// Where the engine's wildcard windows ended: each is 1024 bytes from where
// the one before stopped, which is its end, or just after its last
// replacement when it had one.
std::vector<int64_t> WindowEnds(const PatchOp& op, const std::vector<int64_t>& done, int64_t size) {
    std::vector<int64_t> ends;
    size_t k = 0;
    // Example, with the 1024-byte window, offset 0, size 3000, data length 4 and one replacement
    // at 900: windows end at 1024, then 1928 (from 904), 2952 and 3000.
    for (int64_t start = op.offset; start < size;) {
        int64_t end = start + WildcardWindow < size ? start + WildcardWindow : size, last = -1;
        while (k < done.size() && done[k] < end) last = done[k++];
        ends.push_back(end);
        int64_t next = last >= 0 ? last + op.data.length : end;
        // With empty data and a replacement at the window's start, next equals start; stopping
        // there avoids looping forever.
        if (next <= start || (last >= 0 && FirstOnly(KindRunAs(op.kind)))) break;
        start = next;
    }
    return ends;
}

std::string WhyMissed(const PatchOp& op, const std::vector<int64_t>& ends, int64_t m,
                      const std::vector<int64_t>& done) {
    // reach is the longer of pattern and data, so an overlap counts both the bytes matched and the
    // bytes written.
    int64_t length = op.pattern.length, reach = length > op.data.length ? length : op.data.length;
    std::string why;
    // A match of length 8 at 1020 straddles a window ending at 1024. Each check tests why.empty(),
    // so only the first reason found is kept.
    for (int64_t end : ends)
        if (why.empty() && m < end && end < m + length)
            why = "the occurrence at " + Number(m) + " straddles offset " + Number(end) +
                  ", where one 1024-byte window of a wildcard search ends and the next begins; "
                  "split the op (a copy with offset " +
                  Number(m) +
                  " finds it), move its offset, "
                  "or use a plain kind when the pattern needs no \"?\"";
    for (int64_t r : done)
        if (why.empty() && r != m && r < m + length && m < r + reach)
            why = "the occurrence at " + Number(m) + " overlaps the replacement at " + Number(r) +
                  ", which changed or hid its bytes; if it must change too, write it with a "
                  "write op at offset " +
                  Number(m);
    if (why.empty()) why = "the engine did not find the occurrence at " + Number(m);
    // For a first-only op, an earlier occurrence taken instead is appended to whichever reason was
    // found.
    if (FirstOnly(KindRunAs(op.kind)) && !done.empty() && done[0] != m)
        why += "; the op replaced the one at " + Number(done[0]) + " instead";
    return why;
}

void Analyse(const PatchOp& op, const std::string& before, OpReport* report) {
    bool wildcard = Masked(KindRunAs(op.kind)) && Has(op.pattern, '?');
    // Such ops keep analysed false and no misses.
    if (wildcard && Has(op.pattern, '*')) return; // a run wildcard: no plain reading of it
    report->analysed = true;
    std::vector<int64_t> ends;
    if (wildcard) ends = WindowEnds(op, report->replacedAt, (int64_t)before.size());
    for (int64_t m : PlainScan(before, op, wildcard)) {
        bool replaced = false;
        // A match counts as replaced only when the engine replaced at exactly its offset.
        for (int64_t r : report->replacedAt) replaced = replaced || r == m;
        if (!replaced) report->missed.push_back({m, WhyMissed(op, ends, m, report->replacedAt)});
    }
}

// Write ops count their data only at a non-negative offset, truncate ops keep 0, and other ops
// count replacements times the bytes per replacement: 3 replacements of 4-byte data give 12.
void CountBytes(const PatchStep& step, std::vector<OpReport>* ops) {
    for (int32_t i = 0; i < step.opCount; i++) {
        const PatchOp& op = step.ops[i];
        OpReport& r = (*ops)[(size_t)i];
        uint8_t kind = KindRunAs(op.kind);
        if (kind == OpWrite)
            r.written = op.offset >= 0 ? op.data.length : 0;
        else if (kind != OpTruncate)
            r.written = (int64_t)r.replacedAt.size() * BytesPerReplacement(op);
    }
}

// Only context, files and the two callbacks are set; every other RunShell member stays zero.
RunShell WatchingShell(Watch* watch, const FileLayer* files) {
    RunShell shell = {};
    shell.context = watch;
    shell.files = files;
    shell.opStarted = OnOpStarted;
    shell.replaced = OnReplaced;
    return shell;
}

// The step's program on the overlay, after its op records.
void SimulateProgram(const CompactSection* compact, int stepIndex, const FileLayer* layer,
                     const std::string& path, OpsOutcome* ops) {
    PlatformFile file;
    // The program runs on the same layer, so it sees the bytes the ops left, starting from the
    // length they left in ops->length.
    if (!layer->open(layer->context, path.c_str(), FileReadWrite, &file)) {
        ops->failed = true;
        ops->error = layer->lastError(layer->context);
        return;
    }
    OpsOutcome program;
    ApplyProgramTo(compact, stepIndex, layer, file, ops->length, nullptr, &program);
    layer->close(layer->context, file);
    // written adds and truncated ors, while failed and error are taken from the program, since it
    // runs only when the ops did not fail.
    ops->written += program.written;
    ops->truncated = ops->truncated || program.truncated;
    ops->failed = program.failed;
    ops->error = program.error;
    ops->length = program.length;
}

} // namespace

bool SimulateStep(const PatchStep& step, const std::string& path, bool analyse, StepSimulation* out,
                  const CompactSection* compact, int stepIndex) {
    MemoryDisk overlay;
    overlay.base = ToolFiles();
    FileLayer layer = MemoryFileLayer(&overlay);
    out->ops.assign((size_t)step.opCount, OpReport());
    // current starts at -1 and before gets one slot per op so OnOpStarted can fill it by index.
    Watch watch = {&overlay, path.c_str(), &step, analyse, &out->ops, {}, -1};
    watch.before.resize((size_t)step.opCount);
    RunShell shell = WatchingShell(&watch, &layer);
    OpsOutcome ops;
    ApplyStepOps(&step, path.c_str(), &shell, &ops);
    if (!ops.failed && HasProgram(compact, stepIndex))
        SimulateProgram(compact, stepIndex, &layer, path, &ops);
    // The throw comes before written, truncated or failed are stored, and only a file error counts
    // here.
    ThrowIfOutOfMemory(overlay, ops.failed ? ops.error : 0);
    out->written = ops.written;
    out->truncated = ops.truncated;
    if (ops.failed) {
        out->failed = true;
        out->error = FileReasonText(ops.error);
        return false;
    }
    // Byte counts and the plain-scan analysis are made only for a run that succeeded.
    CountBytes(step, &out->ops);
    for (int32_t i = 0; analyse && i < step.opCount; i++)
        if (IsSearchKind(KindRunAs(step.ops[i].kind)))
            Analyse(step.ops[i], watch.before[(size_t)i], &out->ops[(size_t)i]);
    PlatformFile file;
    int32_t size = 0;
    FileFailure failure = {0, 0};
    bool ok = layer.open(&overlay, path.c_str(), FileReadOnly, &file);
    if (ok) {
        ok = layer.size(&overlay, file, &size);
        layer.close(&overlay, file);
    }
    // A failed open or size read reports the overlay's last error; a failed CRC read reports its
    // own.
    uint32_t error = ok ? 0 : overlay.lastError;
    if (ok && !FileCrc32(path.c_str(), &shell, &out->crc, &failure)) {
        ok = false;
        error = failure.error;
    }
    ThrowIfOutOfMemory(overlay, error);
    if (!ok) {
        out->failed = true;
        out->error = FileReasonText(error);
        return false;
    }
    out->size = (uint32_t)size;
    return true;
}

// Unlike SimulateStep, runs RunStepCore with the step's terms (all zero when terms is null), so
// checks and the result check take part; with analyse false no file copies are made.
void DryRunStep(const PatchStep& step, const std::string& path, const StepTerms* terms,
                StepOutcome* outcome, std::vector<OpReport>* ops) {
    MemoryDisk overlay;
    overlay.base = ToolFiles();
    FileLayer layer = MemoryFileLayer(&overlay);
    ops->assign((size_t)step.opCount, OpReport());
    Watch watch = {&overlay, path.c_str(), &step, false, ops, {}, -1};
    RunShell shell = WatchingShell(&watch, &layer);
    StepTerms run = terms ? *terms : StepTerms{};
    RunStepCore(&step, path.c_str(), &run, &shell, outcome);
    ThrowIfOutOfMemory(overlay, outcome->osError);
    CountBytes(step, ops);
}

// Only ops present in both step and sim are judged, and non-search ops are skipped. An op that
// replaced nothing is an error, and with a non-negative expect also a count error: expect 2, made
// 0 gives both.
void JudgeStep(const PatchStep& step, int stepNumber, const StepSimulation& sim,
               const std::vector<int64_t>& expects, bool strict, std::vector<std::string>* errors,
               std::vector<std::string>* warnings) {
    for (int32_t i = 0; i < step.opCount && (size_t)i < sim.ops.size(); i++) {
        const PatchOp& op = step.ops[i];
        const OpReport& r = sim.ops[(size_t)i];
        const char* kind = OpKindName(op.kind);
        std::string where = "step " + Number(stepNumber) + ", op " + Number(i + 1) + " (" +
                            (kind ? kind : "replace-all") + "): ";
        if (!IsSearchKind(KindRunAs(op.kind))) continue;
        int64_t count = (int64_t)r.replacedAt.size();
        if (count == 0)
            errors->push_back(where + "replaced nothing; the pattern " +
                              HexBytes(TextOf(op.pattern), " ") + " does not occur from offset " +
                              Number(op.offset) + " in the file as this op finds it");
        int64_t expect = (size_t)i < expects.size() ? expects[(size_t)i] : -1;
        if (expect >= 0 && expect != count)
            errors->push_back(where + "expected " + Number(expect) + " replacements, made " +
                              Number(count));
        for (const MissedMatch& m : r.missed)
            (strict ? errors : warnings)->push_back(where + "missed: " + m.why);
    }
}

std::vector<std::string> OpSummaries(const PatchStep& step, const StepSimulation& sim) {
    std::vector<std::string> lines;
    for (int32_t i = 0; i < step.opCount && (size_t)i < sim.ops.size(); i++) {
        const PatchOp& op = step.ops[i];
        const OpReport& r = sim.ops[(size_t)i];
        const char* kind = OpKindName(op.kind);
        std::string line = "op " + Number(i + 1) + " (" + (kind ? kind : "replace-all") + "): ";
        if (IsSearchKind(KindRunAs(op.kind))) {
            size_t n = r.replacedAt.size();
            // Only search ops show a replacement count; every op shows its bytes, singular for
            // exactly 1.
            line += Number((int64_t)n) + (n == 1 ? " replacement, " : " replacements, ");
        }
        lines.push_back(line + Number(r.written) + (r.written == 1 ? " byte" : " bytes"));
    }
    return lines;
}
