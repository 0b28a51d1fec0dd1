// A literal model of the operations engine over an in-memory file: the
// oracle the engine is compared with, by the tests and by the fuzzer. It
// reads like the algorithm: one read of W bytes per window into its own
// copy, the whole window searched again from its first byte after every
// blank, one byte at a time for keep-byte data; nothing in it is tuned for
// speed.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/mask.h"
#include "engine/ops.h"
#include "ops_test_support.h"

namespace ops_model {

struct ModelFile {
    std::string bytes;
    int64_t position = 0;
    int64_t limit = INT64_MAX; // no byte is written at or past it
    bool past = false;         // a write or a cut wanted to go there

    std::string Read(int64_t count) {
        std::string got;
        if (position < (int64_t)bytes.size())
            got = bytes.substr((size_t)position,
                               (size_t)std::min<int64_t>(count, (int64_t)bytes.size() - position));
        position += (int64_t)got.size();
        return got;
    }
    void WriteByte(char b) {
        if (position >= limit) past = true;
        if (past) return;
        if (position >= (int64_t)bytes.size()) bytes.resize((size_t)position + 1, '\0');
        bytes[(size_t)position++] = b;
    }
    void Write(const std::string& data) {
        for (char b : data) WriteByte(b);
    }
};

inline int32_t ModelPercent(int64_t start, int64_t size) {
    // Nearest integer of start * 100 / size, a half to the even neighbour.
    int64_t twice = 200 * start + size, denominator = 2 * size;
    int64_t q = twice / denominator;
    if (twice % denominator == 0 && q % 2 != 0) q--;
    return (int32_t)std::min<int64_t>(q, INT32_MAX);
}

// 1-based position of the occurrence in window, 0 for none.
inline int32_t ModelSearch(const std::string& window, const std::string& pattern, bool wildcard) {
    if (wildcard) {
        std::string mask = "*" + pattern + "*";
        int32_t p = 0;
        MaskPos((const uint8_t*)mask.data(), (int32_t)mask.size(), (const uint8_t*)window.data(),
                (int32_t)window.size(), &p);
        return p;
    }
    if (pattern.empty()) return 0;
    size_t at = window.find(pattern);
    return at == std::string::npos ? 0 : (int32_t)at + 1;
}

inline std::string Text(const PatchText& t) { return std::string(t.bytes, t.length); }

// What the engine does with ops to a file that held before. With a limit,
// the run stops at the first write or cut that would reach it, and *past
// says whether one did.
inline EngineOutcome RunModel(const std::string& before, const std::vector<PatchOp>& ops,
                              int64_t limit = INT64_MAX, bool* past = nullptr) {
    EngineOutcome out{};
    ModelFile file{before};
    file.limit = limit;
    const int64_t size = (int64_t)before.size();
    for (const PatchOp& op : ops) {
        if (file.past) break;
        int kind = op.kind > OpTruncate ? (int)OpReplaceAll : (int)op.kind;
        std::string data = Text(op.data), pattern = Text(op.pattern);
        if (kind == OpWrite) {
            if (op.offset < 0) continue;
            file.position = op.offset;
            file.Write(data);
            out.written += (int32_t)data.size();
            continue;
        }
        if (kind == OpTruncate) {
            if (op.offset < 0) continue;
            if (op.offset > limit) {
                file.past = true;
                break;
            }
            file.position = op.offset;
            file.bytes.resize((size_t)op.offset, '\0');
            out.truncated = true;
            continue;
        }
        bool masked = kind == OpMaskReplaceFirst || kind == OpMaskReplaceAll;
        bool wildcard = masked && pattern.find('?') != std::string::npos;
        bool keepBytes = masked && data.find('?') != std::string::npos;
        bool firstOnly = kind == OpReplaceFirst || kind == OpMaskReplaceFirst;
        const int64_t w = wildcard ? 1024 : 32768;
        std::string blank = pattern;
        for (char& c : blank) c = (char)(255 - (uint8_t)c);
        file.position = op.offset;
        bool done = op.offset < 0;
        while (!done) {
            int64_t start = file.position;
            if (size > 0) out.progress.push_back(ModelPercent(start, size));
            std::string window = file.Read(w);
            int64_t got = (int64_t)window.size();
            if (got == 0) break;
            int64_t end = start + got;
            int32_t p = ModelSearch(window, pattern, wildcard);
            int32_t last = 0;
            bool replaced = false;
            while (p != 0 && p != last) { // the same spot again: no further occurrence here
                file.position = start + p - 1;
                if (keepBytes) {
                    for (char b : data) {
                        if (b == '?')
                            file.position++;
                        else
                            file.WriteByte(b);
                    }
                    out.written += (int32_t)std::count_if(data.begin(), data.end(),
                                                          [](char b) { return b != '?'; });
                } else {
                    file.Write(data);
                    out.written += (int32_t)data.size();
                }
                replaced = true;
                if (firstOnly || file.past) {
                    done = true;
                    break;
                }
                for (size_t i = 0; i < pattern.size() && p - 1 + i < window.size(); i++)
                    window[p - 1 + i] = blank[i];
                last = p;
                p = ModelSearch(window, pattern, wildcard);
            }
            if (done) break;
            if (got == 32768 && end < size) file.position = end - (int64_t)pattern.size() - 1;
            if (replaced && file.position == start) break; // the same window again, for ever
        }
        out.progress.push_back(0);
    }
    out.file = file.bytes;
    if (past) *past = file.past;
    return out;
}

} // namespace ops_model
