// Placeholder until the engine lands.
#include "engine/ops.h"

static ProgressSink progressSink;
void SetProgressSink(ProgressSink sink) { progressSink = sink; }
ProgressSink GetProgressSink() { return progressSink; }
void ResetProgress() { if (progressSink) progressSink(0); }
int32_t ProgressPercent(int64_t, int64_t) { return 0; }
void InvertBytes(const uint8_t* in, int32_t count, uint8_t* out) { for (int32_t i = 0; i < count; i++) out[i] = (uint8_t)(255 - in[i]); }
int32_t CountNonWildcards(const uint8_t* bytes, int32_t count) { int32_t n = 0; for (int32_t i = 0; i < count; i++) n += bytes[i] != '?'; return n; }
int32_t ApplyStepOps(const PatchStep*, const char*, bool* truncated) { *truncated = false; return 0; }
