// What a shell gives the patch run: the patcher's dialog and the tool each
// fill one RunShell and pass it to RunStepCore, FileCrc32 and ApplyStepOps.
// Every callback gets the shell's context pointer back; any of them may be
// null, and so may the shell itself.
#pragma once

#include <stdint.h>

#include "engine/run_errors.h"
#include "platform/file.h"

// What the run is doing; the patcher shows each in its status line, the tool
// names it beside its bar.
enum RunPhase {
    PhaseCheckingCrc, // the checksum of the target before patching
    PhasePatching,    // the step's operations
    PhaseVerifying,   // the checksum of the result
    PhaseIdle,        // back to the step's own texts
};

struct RunShell {
    void* context;
    // The file layer to work through; null is the OS's own.
    const FileLayer* files;
    // A progress position: a percentage of the file, 0 when a pass ends.
    void (*progress)(void* context, int32_t position);
    void (*phase)(void* context, RunPhase phase);
    // A failed check or a failed run, with its text in GBK. For a size
    // mismatch the target is still held open while this runs, as the
    // dialog's error box holds it.
    void (*reportError)(void* context, RunError error, const char* text);
    // Whether a backup copy is wanted now.
    bool (*backupWanted)(void* context);
    // A file call failed while the checksum read the target: error is the
    // OS's code, location the place in the code that saw it. The patcher
    // ends the process here with its fatal report; others return and the
    // run reports RunReadFailed.
    void (*checksumFailed)(void* context, uint32_t error, uintptr_t location);
    // Watchers for a tool that reports what each operation did: an op of
    // the step starts (its index), a search op replaces at a position.
    void (*opStarted)(void* context, int32_t index);
    void (*replaced)(void* context, int64_t at);
};

// Null-safe calls of the shell.
const FileLayer* ShellFiles(const RunShell* shell);
void ShellProgress(const RunShell* shell, int32_t position);
void ShellPhase(const RunShell* shell, RunPhase phase);

// position * 100 / size rounded to the nearest integer, halves to even,
// clamped to the int32 range. The caller sends nothing when size is 0.
int32_t ProgressPercent(int64_t position, int64_t size);

// The percent of positions that a pass sends, worked out only when a
// position leaves the range of the last one: a wildcard search sends one
// position per 1 KiB window, and the 64-bit division behind each percent
// costs the 32-bit patcher more than the window's search. Start from a
// zeroed record with size set.
struct ProgressSpan {
    int64_t size;
    int64_t from, to; // the positions [from, to) all give percent
    int32_t percent;
};

// ProgressPercent(position, span->size), the same for every position.
int32_t ProgressAt(ProgressSpan* span, int64_t position);
