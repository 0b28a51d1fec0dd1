// The operations engine. The observable behaviour (file bytes and size, the
// bytes-written count, the truncated flag and every progress position) is
// that of the plain algorithm: seek, read a window of W bytes, search it,
// write each replacement, blank it in the window, search the window again,
// then choose where the next read starts. Two things make it fast without
// changing any of that:
//
// - Windows are served from a larger read cache (CacheSize bytes). The cache
//   only ever holds bytes that exist in the file, and every write and
//   truncation of the engine is applied to it as well as to the file, so it
//   always equals the file where it covers it. The engine also tracks the
//   file's length itself (from the size and its own writes), which tells how
//   many bytes a read at any position returns.
// - A window is used in place inside the cache until its first replacement;
//   only then is it copied to its own buffer, which keeps the bytes as read
//   (apart from the blanked ranges) while the cache follows the writes.
// - A search without "*" scans for its pattern's two least common fixed
//   bytes (engine/scan.h) and compares in full only where both stand.
//
// A failed file call is never taken for the end of the file or for a write
// that happened: it stops the step at once, and the outcome carries it.
#include "engine/ops.h"

#include <stdlib.h>
#include <string.h>

#include "engine/mask.h"
#include "engine/scan.h"
#include "platform/allocate.h"
#include "platform/file.h"

namespace {

enum {
    PlainBlock = 32768,
    CacheSize = 1 << 20,
    PageSize = 4096,
};

struct Engine {
    const FileLayer* files;
    const RunShell* shell;
    PlatformFile file;
    int32_t size;     // taken once at opening, never updated
    int64_t length;   // the file's length now, as our own writes left it
    int64_t position; // where the next read or write happens
    int64_t written;
    bool failed; // a file call failed: nothing more is done
    uint32_t error;
    uint8_t* cache;
    int64_t cacheStart;
    int32_t cacheLength;
    uint8_t* window; // PlainBlock bytes: the private copy of a window
    ProgressSpan progress;
};

void SendProgress(Engine* e, int64_t position) {
    if (e->size > 0) ShellProgress(e->shell, ProgressAt(&e->progress, position));
}

void Fail(Engine* e, uint32_t error) {
    if (e->failed) return;
    e->failed = true;
    e->error = error;
}

void FailedCall(Engine* e) { Fail(e, e->files->lastError(e->files->context)); }

bool SeekTo(Engine* e, int64_t position) {
    if (position < 0 || position > INT32_MAX) {
        Fail(e, FileErrorTooLarge);
        return false;
    }
    if (e->files->seek(e->files->context, e->file, (int32_t)position)) return true;
    FailedCall(e);
    return false;
}

// Writes count bytes at at, in the file and in the cache; the position ends
// after them. Nothing is written at or past LastWritableOffset + 1: the file
// would leave the 32-bit range the format and its readers count in.
void WriteAt(Engine* e, int64_t at, const uint8_t* bytes, int32_t count) {
    e->position = at + count;
    if (count <= 0 || e->failed) return;
    if (at + count - 1 > LastWritableOffset) return Fail(e, FileErrorTooLarge);
    if (!SeekTo(e, at)) return;
    if (!e->files->write(e->files->context, e->file, bytes, count)) return FailedCall(e);
    int64_t cacheEnd = e->cacheStart + e->cacheLength;
    int64_t from = at > e->cacheStart ? at : e->cacheStart;
    int64_t to = at + count < cacheEnd ? at + count : cacheEnd;
    if (from < to)
        memcpy(e->cache + (from - e->cacheStart), bytes + (from - at), (size_t)(to - from));
    if (at + count > e->length) e->length = at + count; // a gap before at reads as zeros
}

bool TruncateAt(Engine* e, int64_t at) {
    e->position = at;
    if (e->failed || !SeekTo(e, at)) return false;
    if (!e->files->setEnd(e->files->context, e->file)) {
        FailedCall(e);
        return false;
    }
    e->length = at;
    if (e->cacheStart + e->cacheLength > at)
        e->cacheLength = at > e->cacheStart ? (int32_t)(at - e->cacheStart) : 0;
    return true;
}

// The cache starts on a page boundary: the OS copies a read into a
// misaligned buffer several times slower (3.5 times under Wine). The block
// from malloc lies just before it, at least a pointer's size away.
uint8_t* AllocateCache() {
    uint8_t* block = (uint8_t*)CoreAllocate(CacheSize + PageSize);
    if (!block) return 0;
    uint8_t* cache = (uint8_t*)(((uintptr_t)block + PageSize) & ~(uintptr_t)(PageSize - 1));
    memcpy(cache - sizeof block, &block, sizeof block);
    return cache;
}

void FreeCache(uint8_t* cache) {
    if (!cache) return;
    uint8_t* block;
    memcpy(&block, cache - sizeof block, sizeof block);
    CoreRelease(block);
}

// Fills the cache from position on, as far as the file goes. False when a
// call failed.
bool Refill(Engine* e, int64_t position) {
    e->cacheStart = position;
    e->cacheLength = 0;
    if (!SeekTo(e, position)) return false;
    while (e->cacheLength < CacheSize) {
        int32_t got = 0;
        if (!e->files->read(e->files->context, e->file, e->cache + e->cacheLength,
                            CacheSize - e->cacheLength, &got)) {
            e->cacheLength = 0;
            FailedCall(e);
            return false;
        }
        if (got == 0) break;
        e->cacheLength += got;
    }
    return true;
}

// One read of up to limit bytes at the current position, as the file would
// return it; *bytes points into the cache. Returns got: 0 at the end of the
// file, or when a call failed.
int32_t ReadWindow(Engine* e, int32_t limit, const uint8_t** bytes) {
    int64_t at = e->position;
    int64_t available = e->length - at;
    if (available <= 0 || e->failed) return 0;
    int32_t want = available < limit ? (int32_t)available : limit;
    bool cached = at >= e->cacheStart && at + want <= e->cacheStart + e->cacheLength;
    if (!cached && !Refill(e, at)) return 0;
    int64_t inCache = e->cacheStart + e->cacheLength - at;
    int32_t got = inCache < want ? (int32_t)inCache : want;
    *bytes = e->cache + (at - e->cacheStart);
    e->position = at + got;
    return got;
}

// The byte at position as the file holds it now, for filling kept bytes
// into a combined write. False when the cache does not know it.
bool KnownByte(const Engine* e, int64_t position, uint8_t* byte) {
    if (position >= e->length) {
        *byte = 0; // what a gap behind the end reads as once a later byte is written
        return true;
    }
    if (position < e->cacheStart || position >= e->cacheStart + e->cacheLength) return false;
    *byte = e->cache[position - e->cacheStart];
    return true;
}

// Keep-byte replacement: every "?" of data leaves the file's byte alone,
// every other byte is written. Done as one write of the span from the first
// to the last written byte, with the kept bytes filled in from the cache,
// whenever the cache knows them; otherwise one write per run of written
// bytes. The file ends up the same either way, gaps behind the end included.
void WriteKeepingBytes(Engine* e, int64_t at, const uint8_t* data, int32_t count) {
    int32_t first = 0, last = count - 1;
    while (first < count && data[first] == AnyByte) first++;
    while (last >= first && data[last] == AnyByte) last--;
    e->written += CountNonWildcards(data, count);
    if (first > last) {
        e->position = at + count;
        return;
    }
    uint8_t span[MaxTextLength];
    bool combined = true;
    for (int32_t i = first; combined && i <= last; i++) {
        if (data[i] != AnyByte)
            span[i - first] = data[i];
        else
            combined = KnownByte(e, at + i, &span[i - first]);
    }
    if (combined) {
        WriteAt(e, at + first, span, last - first + 1);
    } else {
        for (int32_t i = first; i <= last;) {
            int32_t j = i;
            while (j <= last && data[j] != AnyByte) j++;
            WriteAt(e, at + i, data + i, j - i);
            while (j <= last && data[j] == AnyByte) j++;
            i = j;
        }
    }
    e->position = at + count;
}

// The one or two fixed pattern bytes a search scans for before it compares
// a whole start: the least common ones, as pattern indices with first <
// second. second is -1 when the pattern has one fixed byte; first is -1
// when it has none (all "?").
struct Probe {
    int32_t first, second;
};

bool IsFixed(const uint8_t* pattern, int32_t i, bool wildcard) {
    return !wildcard || pattern[i] != AnyByte;
}

Probe ChooseProbe(const uint8_t* pattern, int32_t length, bool wildcard) {
    int32_t best = -1, next = -1;
    for (int32_t i = 0; i < length; i++) {
        if (!IsFixed(pattern, i, wildcard)) continue;
        int32_t c = ByteCommonness(pattern[i]);
        if (best < 0 || c < ByteCommonness(pattern[best])) {
            next = best;
            best = i;
        } else if (next < 0 || c < ByteCommonness(pattern[next])) {
            next = i;
        }
    }
    Probe probe = {best, next};
    if (next >= 0 && next < best) {
        probe.first = next;
        probe.second = best;
    }
    return probe;
}

// Whether pattern stands at text, "?" matching any byte in wildcard mode.
bool MatchesAt(const uint8_t* text, const uint8_t* pattern, int32_t length, bool wildcard) {
    for (int32_t i = 0; i < length; i++)
        if (pattern[i] != text[i] && (!wildcard || pattern[i] != AnyByte)) return false;
    return true;
}

// Leftmost 0-based start at or after from of pattern in text[0, count), -1
// when none. Plain: an exact byte string; an empty pattern never occurs.
// Wildcard: "?" matches any byte and "*" does not occur; what MaskPos
// yields for "*" + pattern + "*". Only the starts where the probe's bytes
// stand are compared in full.
int32_t FindFixed(const uint8_t* text, int32_t count, int32_t from, const uint8_t* pattern,
                  int32_t length, Probe probe, bool wildcard) {
    if (length <= 0) return -1;
    int32_t lastStart = count - length;
    if (probe.first < 0) return from <= lastStart ? from : -1; // all "?"
    const uint8_t* at = text + probe.first;
    uint8_t first = pattern[probe.first];
    for (int32_t k = from; k <= lastStart; k++) {
        if (probe.second < 0)
            k = ScanByte(at, k, lastStart + 1, first);
        else
            k = ScanPair(at, k, lastStart + 1, first, probe.second - probe.first,
                         pattern[probe.second]);
        if (k < 0) return -1;
        if (MatchesAt(text + k, pattern, length, wildcard)) return k;
    }
    return -1;
}

struct Search {
    const PatchOp* op;
    bool wildcard;  // "?" in a masked pattern: 1024-byte windows, MaskPos
    bool keepBytes; // "?" in masked data: those bytes are left alone
    bool firstOnly; // kinds 1 and 3
    bool hasRun;    // "*" in a wildcard pattern: MaskPos over the whole window
    Probe probe;    // what the scan looks for when there is no "*"
    uint8_t blank[MaxTextLength];
    uint8_t mask[MaxTextLength + 2];
};

bool Holds(const PatchText& text, uint8_t byte) {
    return memchr(text.bytes, byte, text.length) != 0;
}

// The 0-based position of the leftmost occurrence in the window, or -1.
// from is where a new occurrence may begin at the earliest: after a blank
// at p only windows that touch the blanked bytes can have changed, so a
// search from p - length + 1 gives what a search of the whole window gives.
int32_t FindIn(const Search* s, const uint8_t* text, int32_t count, int32_t from) {
    const uint8_t* pattern = (const uint8_t*)s->op->pattern.bytes;
    int32_t length = s->op->pattern.length;
    if (!s->hasRun) return FindFixed(text, count, from, pattern, length, s->probe, s->wildcard);
    int32_t position = 0;
    MaskPos(s->mask, length + 2, text, count, &position);
    return position - 1;
}

// What a search op needs before its first window: its mode, the probe the
// scan looks for, the blank that hides a replaced occurrence, and the mask
// for MaskPos.
void SetUpSearch(Search* s, const PatchOp* op, uint8_t kind) {
    s->op = op;
    bool masked = kind == OpMaskReplaceFirst || kind == OpMaskReplaceAll;
    s->wildcard = masked && Holds(op->pattern, AnyByte);
    s->keepBytes = masked && Holds(op->data, AnyByte);
    s->firstOnly = kind == OpReplaceFirst || kind == OpMaskReplaceFirst;
    s->hasRun = s->wildcard && Holds(op->pattern, AnyRun);
    const uint8_t* pattern = (const uint8_t*)op->pattern.bytes;
    int32_t length = op->pattern.length;
    s->probe = ChooseProbe(pattern, length, s->wildcard);
    InvertBytes(pattern, length, s->blank);
    s->mask[0] = AnyRun;
    memcpy(s->mask + 1, pattern, (size_t)length);
    s->mask[length + 1] = AnyRun;
}

// Writes the op's data at the window's position p (0-based, the window
// starting at start in the file).
void Replace(Engine* e, const Search* s, int64_t start, int32_t p) {
    const uint8_t* data = (const uint8_t*)s->op->data.bytes;
    int32_t dataLength = s->op->data.length;
    int64_t at = start + p;
    if (e->shell && e->shell->replaced) e->shell->replaced(e->shell->context, at);
    if (s->keepBytes) {
        WriteKeepingBytes(e, at, data, dataLength);
    } else {
        WriteAt(e, at, data, dataLength);
        e->written += dataLength;
    }
}

// Most wildcard windows hold no occurrence. Those that lie in the cache
// wholly before the first occurrence there (all of them, when there is
// none) are passed at once: each sends its position, as reading and
// searching it would, and the next window starts after them. The window
// that holds the occurrence, and one that would reach past the cache or the
// file's end, are read and searched as usual. An occurrence across two
// windows' boundary stops the passing at the first of them, which finds
// nothing in it, as before.
void PassEmptyWindows(Engine* e, const Search* s) {
    int64_t start = e->position;
    int64_t cacheEnd = e->cacheStart + e->cacheLength;
    int64_t end = e->length < cacheEnd ? e->length : cacheEnd;
    if (start < e->cacheStart || end - start < 2 * (int64_t)WildcardWindow) return;
    int32_t count = (int32_t)(end - start);
    int32_t found =
        FindFixed(e->cache + (start - e->cacheStart), count, 0,
                  (const uint8_t*)s->op->pattern.bytes, s->op->pattern.length, s->probe, true);
    int32_t windows = (found < 0 ? count : found) / WildcardWindow;
    for (int32_t i = 0; i < windows; i++) SendProgress(e, start + (int64_t)i * WildcardWindow);
    e->position = start + (int64_t)windows * WildcardWindow;
}

// The window loop: read a window, replace and blank each occurrence in it,
// then choose where the next read starts.
void SearchWindows(Engine* e, const Search* s) {
    const PatchOp* op = s->op;
    int32_t length = op->pattern.length;
    int32_t limit = s->wildcard ? (int32_t)WildcardWindow : (int32_t)PlainBlock;
    // An offset below 0 cannot be reached: such an operation reads nothing
    // and ends, and no position is sent for it but the final 0.
    e->position = op->offset;
    while (op->offset >= 0 && !e->failed) {
        if (s->wildcard && !s->hasRun) PassEmptyWindows(e, s);
        int64_t start = e->position;
        SendProgress(e, start);
        const uint8_t* window;
        bool private_ = false;
        int32_t got = ReadWindow(e, limit, &window);
        if (got == 0) break;
        int64_t end = start + got;
        int32_t p = FindIn(s, window, got, 0);
        int32_t last = -1;
        bool replaced = false;
        while (p >= 0) {
            // The same spot found again in the same window: the blank cannot
            // hide an occurrence that is all wildcards (or that MaskPos
            // places at a leading "*"), and every further round would write
            // the same bytes at the same place for ever. Such a window has
            // no further occurrence.
            if (p == last) break;
            if (!private_) {
                memcpy(e->window, window, (size_t)got);
                window = e->window;
                private_ = true;
            }
            Replace(e, s, start, p);
            replaced = true;
            if (s->firstOnly || e->failed) break;
            uint8_t* w = e->window;
            int32_t n = got - p < length ? got - p : length;
            memcpy(w + p, s->blank, (size_t)n);
            last = p;
            p = FindIn(s, w, got, p - length + 1 > 0 ? p - length + 1 : 0);
        }
        // Plain blocks overlap: the next one starts length + 1 bytes before
        // this one's end, so an occurrence across the boundary is found in
        // the next. Only a full block has a next one (a short read is the
        // file's end), and wildcard windows are 1024 bytes and never
        // overlap: an occurrence across their boundary is not found, by
        // design (build and verify report such misses to the author).
        if (got == PlainBlock && end < e->size) e->position = end - length - 1;
        // A window whose next read would start where it started (empty data,
        // last replacement at its first byte) would be read and searched
        // again unchanged for ever: the operation ends instead.
        if (replaced && (e->position == start || s->firstOnly)) break;
    }
    ResetProgress(e->shell);
}

void RunSearch(Engine* e, const PatchOp* op, uint8_t kind) {
    Search s;
    SetUpSearch(&s, op, kind);
    SearchWindows(e, &s);
}

void RunOp(Engine* e, const PatchOp* op, bool* truncated) {
    switch (op->kind) {
    case OpWrite:
        // Nothing is written or counted at a negative offset: it cannot be
        // reached, and writing at wherever the file stood would hit a
        // position the operation never named.
        if (op->offset < 0) return;
        WriteAt(e, op->offset, (const uint8_t*)op->data.bytes, op->data.length);
        if (!e->failed) e->written += op->data.length;
        return;
    case OpTruncate:
        // Nothing is cut at a negative offset, so nothing is reported cut;
        // a cut that failed did not happen either.
        if (op->offset >= 0 && TruncateAt(e, op->offset)) *truncated = true;
        return;
    default: RunSearch(e, op, KindRunAs(op->kind)); return;
    }
}

// Takes the buffers. False when there is no memory for them.
bool StartEngine(Engine* e) {
    e->window = (uint8_t*)CoreAllocate(PlainBlock);
    e->cache = AllocateCache();
    if (!e->window || !e->cache) Fail(e, FileErrorNoMemory);
    return !e->failed;
}

} // namespace

void ResetProgress(const RunShell* shell) { ShellProgress(shell, 0); }

uint8_t KindRunAs(uint8_t kind) { return kind > OpTruncate ? (uint8_t)OpReplaceAll : kind; }

void InvertBytes(const uint8_t* in, int32_t count, uint8_t* out) {
    for (int32_t i = 0; i < count; i++) out[i] = (uint8_t)(255 - in[i]);
}

int32_t CountNonWildcards(const uint8_t* bytes, int32_t count) {
    int32_t n = 0;
    for (int32_t i = 0; i < count; i++) n += bytes[i] != AnyByte;
    return n;
}

void ApplyStepOpsTo(const PatchStep* step, const FileLayer* files, PlatformFile file, int32_t size,
                    const RunShell* shell, OpsOutcome* outcome) {
    Engine e;
    memset(&e, 0, sizeof e);
    e.files = files;
    e.shell = shell;
    e.file = file;
    e.size = size;
    e.progress.size = size;
    e.length = size;
    bool truncated = false;
    if (StartEngine(&e)) {
        for (int32_t i = 0; i < step->opCount && !e.failed; i++) {
            if (shell && shell->opStarted) shell->opStarted(shell->context, i);
            RunOp(&e, &step->ops[i], &truncated);
        }
    }
    FreeCache(e.cache);
    CoreRelease(e.window);
    outcome->written = e.written;
    outcome->truncated = truncated;
    outcome->failed = e.failed;
    outcome->error = e.error;
    outcome->length = e.length;
}

void ApplyStepOps(const PatchStep* step, const char* path, const RunShell* shell,
                  OpsOutcome* outcome) {
    const FileLayer* f = ShellFiles(shell);
    PlatformFile file;
    int32_t size = 0;
    memset(outcome, 0, sizeof *outcome);
    if (!f->open(f->context, path, FileReadWrite, &file)) {
        outcome->failed = true;
        outcome->error = f->lastError(f->context);
        return;
    }
    if (f->size(f->context, file, &size)) {
        ApplyStepOpsTo(step, f, file, size, shell, outcome);
    } else {
        outcome->failed = true;
        outcome->error = f->lastError(f->context);
    }
    // A close can be where a delayed write error shows.
    if (!f->close(f->context, file) && !outcome->failed) {
        outcome->failed = true;
        outcome->error = f->lastError(f->context);
    }
}

int64_t GrownLength(const PatchStep* step, int32_t size) {
    int64_t length = size, peak = size;
    for (int32_t i = 0; i < step->opCount; i++) {
        const PatchOp* op = &step->ops[i];
        if (op->offset < 0) continue;
        if (op->kind == OpWrite) {
            if (op->offset + (int64_t)op->data.length > length)
                length = op->offset + (int64_t)op->data.length;
        } else if (op->kind == OpTruncate) {
            length = op->offset;
        } else if (op->data.length > op->pattern.length && op->pattern.length > 0) {
            // A replacement longer than its pattern can reach past the end
            // only from the last occurrence, which ends at the end.
            length += op->data.length - op->pattern.length;
        }
        if (length > peak) peak = length;
    }
    return peak;
}
