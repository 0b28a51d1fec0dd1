/*
 * Null-safe shell calls, and progress percents. ProgressPercent rounds position * 100 / size.
 * ProgressAt keeps the span of positions sharing one percent, so positions inside it skip the
 * division.
 */
#include "engine/shell.h"

#include "engine/divide.h"

const FileLayer* ShellFiles(const RunShell* shell) {
    return shell && shell->files ? shell->files : &OsFileLayer;
}

void ShellProgress(const RunShell* shell, int32_t position) {
    if (shell && shell->progress) shell->progress(shell->context, position);
}

void ShellPhase(const RunShell* shell, RunPhase phase) {
    if (shell && shell->phase) shell->phase(shell->context, phase);
}

int32_t ProgressPercent(int64_t position, int64_t size) {
    if (size <= 0) return 0;
    bool negative = position < 0;
    uint64_t n = (uint64_t)(negative ? -position : position) * 100u;
    uint64_t d = (uint64_t)size;
    uint64_t r = 0;
    uint64_t q = DivideU64(n, d, &r);
    // r < d, so r * 2 cannot overflow. For size 8, position 1 gives 12 rest 4, a half on even 12,
    // so it is kept; position 3 gives 37 rest 4, which rounds up to 38.
    if (r * 2 > d || (r * 2 == d && (q & 1))) q++; // nearest, halves to even
    if (!negative) return q > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)q;
    return q > (uint64_t)INT32_MAX + 1 ? INT32_MIN : (int32_t)(-(int64_t)q);
}

// The first position in [low, high) whose percent exceeds percent, or high;
// percents never fall as positions rise from 0 to size.
static int64_t FirstAbove(int64_t low, int64_t high, int32_t percent, int64_t size) {
    while (low < high) {
        int64_t middle = low + (high - low) / 2;
        if (ProgressPercent(middle, size) > percent)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

int32_t ProgressAt(ProgressSpan* span, int64_t position) {
    if (position >= span->from && position < span->to) return span->percent;
    int32_t percent = ProgressPercent(position, span->size);
    if (position < 0 || position > span->size) return percent; // off the scale: not kept
    span->percent = percent;
    // Percents never fall, so binary searches find the span's edges. For size 200 and position 5,
    // 2.5 rounds to 2, from is 3 (1.5 rounds to 2) and to is 6, so positions 3 to 5 return 2 with
    // no division.
    span->from = FirstAbove(0, position, percent - 1, span->size);
    span->to = FirstAbove(position + 1, span->size + 1, percent, span->size);
    return percent;
}
