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
    if (r * 2 > d || (r * 2 == d && (q & 1))) q++; // nearest, halves to even
    if (!negative) return q > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)q;
    return q > (uint64_t)INT32_MAX + 1 ? INT32_MIN : (int32_t)(-(int64_t)q);
}
