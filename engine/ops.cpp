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
//   many bytes a read at any position returns. After any failed file call
//   the cache is dropped and every read goes to the file again ("direct").
// - A window is used in place inside the cache until its first replacement;
//   only then is it copied to its own buffer, which keeps the bytes as read
//   (apart from the blanked ranges) while the cache follows the writes.
// - A search without "*" scans for its pattern's two least common fixed
//   bytes (engine/scan.h) and compares in full only where both stand.
#include "engine/ops.h"

#include <stdlib.h>
#include <string.h>

#include "engine/mask.h"
#include "engine/scan.h"
#include "platform/file.h"

namespace {

enum {
    PlainBlock = 32768,
    WildcardWindow = 1024,
    CacheSize = 1 << 20,
    PageSize = 4096,
    AnyByte = '?',
    AnyRun = '*',
};

ProgressSink progressSink;

struct Engine {
    PlatformFile file;
    int32_t size;     // taken once at opening, never updated
    int64_t length;   // the file's length now, as our own writes left it
    int64_t position; // where the next read or write happens
    int32_t written;
    bool direct; // a file call failed: no cache, every read from the file
    uint8_t* cache;
    int64_t cacheStart;
    int32_t cacheLength;
    uint8_t* window; // PlainBlock bytes: the private copy of a window
};

void SendProgress(int64_t position, int32_t size) {
    if (size > 0 && progressSink) progressSink(ProgressPercent(position, size));
}

void DropCache(Engine* e) {
    e->direct = true;
    e->cacheLength = 0;
}

bool SeekTo(Engine* e, int64_t position) {
    if (position < 0 || position > INT32_MAX) return false;
    return FileSeek(e->file, (int32_t)position);
}

// Writes count bytes at at, in the file and in the cache; the position ends
// after them. A failure is not reported: the bytes count as written.
void WriteAt(Engine* e, int64_t at, const uint8_t* bytes, int32_t count) {
    e->position = at + count;
    if (count <= 0) return;
    int64_t cacheEnd = e->cacheStart + e->cacheLength;
    int64_t from = at > e->cacheStart ? at : e->cacheStart;
    int64_t to = at + count < cacheEnd ? at + count : cacheEnd;
    if (from < to) memcpy(e->cache + (from - e->cacheStart), bytes + (from - at), (size_t)(to - from));
    if (!SeekTo(e, at) || !FileWrite(e->file, bytes, count)) {
        DropCache(e);
        return;
    }
    if (at + count > e->length) e->length = at + count; // a gap before at reads as zeros
}

void TruncateAt(Engine* e, int64_t at) {
    e->position = at;
    if (!SeekTo(e, at) || !FileSetEnd(e->file)) {
        DropCache(e);
        return;
    }
    e->length = at;
    if (e->cacheStart + e->cacheLength > at)
        e->cacheLength = at > e->cacheStart ? (int32_t)(at - e->cacheStart) : 0;
}

// The cache starts on a page boundary: the OS copies a read into a
// misaligned buffer several times slower (3.5 times under Wine). The block
// from malloc lies just before it, at least a pointer's size away.
uint8_t* AllocateCache() {
    uint8_t* block = (uint8_t*)malloc(CacheSize + PageSize);
    if (!block) return 0;
    uint8_t* cache = (uint8_t*)(((uintptr_t)block + PageSize) & ~(uintptr_t)(PageSize - 1));
    memcpy(cache - sizeof block, &block, sizeof block);
    return cache;
}

void FreeCache(uint8_t* cache) {
    if (!cache) return;
    uint8_t* block;
    memcpy(&block, cache - sizeof block, sizeof block);
    free(block);
}

// Fills the cache from position on. False when nothing could be read.
bool Refill(Engine* e, int64_t position) {
    e->cacheStart = position;
    e->cacheLength = 0;
    if (!e->cache) {
        e->cache = AllocateCache();
        if (!e->cache) {
            DropCache(e);
            return false;
        }
    }
    if (!SeekTo(e, position)) return false;
    while (e->cacheLength < CacheSize) {
        int32_t got = 0;
        if (!FileRead(e->file, e->cache + e->cacheLength, CacheSize - e->cacheLength, &got) || got == 0)
            break;
        e->cacheLength += got;
    }
    return e->cacheLength > 0;
}

// One read of up to limit bytes at the current position, as the file would
// return it. *bytes points into the cache, or at the window buffer in
// direct mode. Returns got; a failure counts as the end of the file.
int32_t ReadWindow(Engine* e, int32_t limit, const uint8_t** bytes, bool* inWindowBuffer) {
    int64_t at = e->position;
    if (e->direct) {
        int32_t got = 0;
        if (!SeekTo(e, at) || !FileRead(e->file, e->window, limit, &got)) got = 0;
        e->position = at + got;
        *bytes = e->window;
        *inWindowBuffer = true;
        return got;
    }
    int64_t available = e->length - at;
    if (available <= 0) return 0;
    int32_t want = available < limit ? (int32_t)available : limit;
    if (at < e->cacheStart || at + want > e->cacheStart + e->cacheLength) {
        if (!Refill(e, at)) {
            if (e->direct) return ReadWindow(e, limit, bytes, inWindowBuffer);
            return 0;
        }
    }
    int64_t inCache = e->cacheStart + e->cacheLength - at;
    int32_t got = inCache < want ? (int32_t)inCache : want;
    *bytes = e->cache + (at - e->cacheStart);
    *inWindowBuffer = false;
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
    bool combined = !e->direct;
    for (int32_t i = first; combined && i <= last; i++) {
        if (data[i] != AnyByte) span[i - first] = data[i];
        else combined = KnownByte(e, at + i, &span[i - first]);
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
        if (probe.second < 0) k = ScanByte(at, k, lastStart + 1, first);
        else k = ScanPair(at, k, lastStart + 1, first, probe.second - probe.first, pattern[probe.second]);
        if (k < 0) return -1;
        if (MatchesAt(text + k, pattern, length, wildcard)) return k;
    }
    return -1;
}

struct Search {
    const PatchOp* op;
    bool wildcard;   // "?" in a masked pattern: 1024-byte windows, MaskPos
    bool keepBytes;  // "?" in masked data: those bytes are left alone
    bool firstOnly;  // kinds 1 and 3
    bool hasRun;     // "*" in a wildcard pattern: MaskPos over the whole window
    Probe probe;     // what the scan looks for when there is no "*"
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

void RunSearch(Engine* e, const PatchOp* op, uint8_t kind) {
    Search s;
    s.op = op;
    bool masked = kind == OpMaskReplaceFirst || kind == OpMaskReplaceAll;
    s.wildcard = masked && Holds(op->pattern, AnyByte);
    s.keepBytes = masked && Holds(op->data, AnyByte);
    s.firstOnly = kind == OpReplaceFirst || kind == OpMaskReplaceFirst;
    s.hasRun = s.wildcard && Holds(op->pattern, AnyRun);
    const uint8_t* pattern = (const uint8_t*)op->pattern.bytes;
    int32_t length = op->pattern.length;
    s.probe = ChooseProbe(pattern, length, s.wildcard);
    InvertBytes(pattern, length, s.blank);
    s.mask[0] = AnyRun;
    memcpy(s.mask + 1, pattern, (size_t)length);
    s.mask[length + 1] = AnyRun;
    int32_t limit = s.wildcard ? WildcardWindow : PlainBlock;
    const uint8_t* data = (const uint8_t*)op->data.bytes;
    int32_t dataLength = op->data.length;

    // An offset below 0 cannot be reached: such an operation reads nothing
    // and ends, and no position is sent for it but the final 0.
    e->position = op->offset;
    while (op->offset >= 0) {
        int64_t start = e->position;
        SendProgress(start, e->size);
        const uint8_t* window;
        bool private_ = false;
        int32_t got = ReadWindow(e, limit, &window, &private_);
        if (got == 0) break;
        int64_t end = start + got;
        int32_t p = FindIn(&s, window, got, 0);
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
            int64_t at = start + p;
            if (s.keepBytes) {
                WriteKeepingBytes(e, at, data, dataLength);
            } else {
                WriteAt(e, at, data, dataLength);
                e->written += dataLength;
            }
            replaced = true;
            if (s.firstOnly) {
                ResetProgress();
                return;
            }
            uint8_t* w = e->window;
            int32_t n = got - p < length ? got - p : length;
            memcpy(w + p, s.blank, (size_t)n);
            last = p;
            p = FindIn(&s, w, got, p - length + 1 > 0 ? p - length + 1 : 0);
        }
        if (got == PlainBlock && end < e->size) e->position = end - length - 1;
        // A window whose next read would start where it started (empty data,
        // last replacement at its first byte) would be read and searched
        // again unchanged for ever: the operation ends instead.
        if (replaced && e->position == start) break;
    }
    ResetProgress();
}

void RunOp(Engine* e, const PatchOp* op) {
    switch (op->kind) {
    case OpWrite:
        // Nothing is written or counted at a negative offset: it cannot be
        // reached, and writing at wherever the file stood would hit a
        // position the operation never named.
        if (op->offset < 0) return;
        WriteAt(e, op->offset, (const uint8_t*)op->data.bytes, op->data.length);
        e->written += op->data.length;
        return;
    case OpTruncate:
        if (op->offset < 0) return; // nothing is cut, so nothing is reported cut
        TruncateAt(e, op->offset);
        return;
    default:
        RunSearch(e, op, op->kind > OpTruncate ? (uint8_t)OpReplaceAll : op->kind);
        return;
    }
}

} // namespace

void SetProgressSink(ProgressSink sink) { progressSink = sink; }
ProgressSink GetProgressSink() { return progressSink; }

void ResetProgress() {
    if (progressSink) progressSink(0);
}

int32_t ProgressPercent(int64_t position, int64_t size) {
    if (size <= 0) return 0;
    bool negative = position < 0;
    uint64_t n = (uint64_t)(negative ? -position : position) * 100u;
    uint64_t d = (uint64_t)size;
    uint64_t q = n / d, r = n % d;
    if (r * 2 > d || (r * 2 == d && (q & 1))) q++; // nearest, halves to even
    if (!negative) return q > (uint64_t)INT32_MAX ? INT32_MAX : (int32_t)q;
    return q > (uint64_t)INT32_MAX + 1 ? INT32_MIN : (int32_t)(-(int64_t)q);
}

void InvertBytes(const uint8_t* in, int32_t count, uint8_t* out) {
    for (int32_t i = 0; i < count; i++) out[i] = (uint8_t)(255 - in[i]);
}

int32_t CountNonWildcards(const uint8_t* bytes, int32_t count) {
    int32_t n = 0;
    for (int32_t i = 0; i < count; i++) n += bytes[i] != AnyByte;
    return n;
}

int32_t ApplyStepOps(const PatchStep* step, const char* path, bool* truncated) {
    *truncated = false;
    Engine e;
    memset(&e, 0, sizeof e);
    if (!FileOpenExisting(path, FileReadWrite, &e.file)) return 0;
    if (!FileSize(e.file, &e.size)) {
        FileClose(e.file);
        return 0;
    }
    e.length = e.size;
    e.window = (uint8_t*)malloc(PlainBlock);
    if (!e.window) {
        FileClose(e.file);
        return 0;
    }
    for (int32_t i = 0; i < step->opCount; i++) {
        RunOp(&e, &step->ops[i]);
        if (step->ops[i].kind == OpTruncate && step->ops[i].offset >= 0) *truncated = true;
    }
    FreeCache(e.cache);
    free(e.window);
    FileClose(e.file);
    return e.written;
}
