// Our DEFLATE decoder against zlib and libdeflate: whatever they write, at
// every level and strategy, decodes to the bytes they were given, in one
// read or in small pieces; the edge cases of the format that they seldom or
// never write are made by hand; and damaged streams are refused.
#include "patchdata/inflate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compact_builder.h"
#include "test_files.h"

#if !defined(_WIN32) && __has_include(<libdeflate.h>)
#include <libdeflate.h>
#define SP_TESTS_HAVE_LIBDEFLATE 1
#endif

namespace {

struct Decoded {
    std::string bytes;
    InflateStatus status;
    uint32_t used;
};

// The stream decoded whole into one buffer, as the tool keeps a compact
// stream decoded. The buffer is kept from call to call: a test may decode
// thousands of streams.
Decoded InflateWhole(const std::string& stream, uint32_t limit) {
    static Inflater inflater;
    static std::vector<uint8_t> out;
    if (out.size() < limit) out.resize(limit);
    InflateStart(&inflater, (const uint8_t*)stream.data(), (uint32_t)stream.size(), limit);
    Decoded d;
    d.bytes.assign((const char*)out.data(), InflateAll(&inflater, out.data()));
    d.status = inflater.status;
    d.used = InflateUsed(&inflater);
    return d;
}

// Decodes stream in reads of piece bytes until it ends or fails; limit is
// the total the stream may decode to. Decoded whole, every stream reads
// alike: the same bytes, the same ending, the same input used.
Decoded Inflate(const std::string& stream, size_t piece = 1 << 20, uint32_t limit = 1u << 22) {
    static Inflater inflater;
    InflateStart(&inflater, (const uint8_t*)stream.data(), (uint32_t)stream.size(), limit);
    Decoded d;
    std::vector<uint8_t> buffer(piece);
    for (;;) {
        uint32_t got = InflateRead(&inflater, buffer.data(), (uint32_t)piece);
        d.bytes.append((const char*)buffer.data(), got);
        if (got < piece) break;
    }
    d.status = inflater.status;
    d.used = InflateUsed(&inflater);
    Decoded whole = InflateWhole(stream, limit);
    EXPECT_EQ(whole.status, d.status);
    EXPECT_TRUE(whole.bytes == d.bytes);
    EXPECT_EQ(whole.used, d.used);
    return d;
}

// Bits in the stream's order: numbers from their lowest bit, Huffman codes
// from their highest (RFC 1951, 3.1.1).
struct BitWriter {
    std::string bytes;
    int used = 8;
    void Bits(uint32_t value, int count) {
        for (int i = 0; i < count; i++) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if (value >> i & 1) bytes.back() = (char)(bytes.back() | 1 << used);
            used++;
        }
    }
    void Code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; i--) Bits(code >> i & 1, 1);
    }
    // A symbol of the fixed literal/length code.
    void Fixed(uint32_t symbol) {
        if (symbol < 144)
            Code(0x30 + symbol, 8);
        else if (symbol < 256)
            Code(0x190 + symbol - 144, 9);
        else if (symbol < 280)
            Code(symbol - 256, 7);
        else
            Code(0xC0 + symbol - 280, 8);
    }
    void Literal(uint8_t byte) { Fixed(byte); }
    // A match with the length's code, extra bits, distance code and its
    // extra bits given.
    void Match(uint32_t lengthSymbol, uint32_t lengthExtra, int lengthBits, uint32_t distanceCode,
               uint32_t distanceExtra, int distanceBits) {
        Fixed(lengthSymbol);
        Bits(lengthExtra, lengthBits);
        Code(distanceCode, 5);
        Bits(distanceExtra, distanceBits);
    }
};

std::string Words(size_t size, uint32_t seed) {
    static const char* words[] = {"patch ", "file ",    "the ",     "moved ", "bytes ", "of ",
                                  "a ",     "program ", "rebuilt ", "\n",     "0x4000 "};
    std::string s;
    uint32_t x = seed;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += words[(x >> 16) % 11];
    }
    s.resize(size);
    return s;
}

// Code with relocations: blocks that repeat with a few bytes changed, far
// apart and near.
std::string Relocated(size_t size, uint32_t seed) {
    std::string block = PatternBytes(40000, seed), s;
    for (uint32_t i = 0; s.size() < size; i++) {
        std::string copy = block.substr(i * 97 % 1000, 20000);
        for (size_t j = 0; j < copy.size(); j += 37) copy[j] = (char)(copy[j] + i);
        s += copy;
    }
    s.resize(size);
    return s;
}

struct Input {
    const char* name;
    std::string bytes;
};

std::vector<Input> Inputs() {
    return {{"empty", ""},
            {"one byte", "x"},
            {"zeros", std::string(300000, '\0')},
            {"random", PatternBytes(200000, 7)},
            {"words", Words(250000, 3)},
            {"relocated", Relocated(400000, 5)},
            {"short run", "abcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabcabc"}};
}

// Where there is no compressor to compare with (the Windows tests), the
// inputs in stored blocks: the decoder built for the patcher takes them.
TEST(Inflate, DecodesEveryInputInStoredBlocks) {
    for (const Input& input : Inputs()) {
        Decoded d = Inflate(StoredDeflate(input.bytes, 40000), 5000);
        EXPECT_EQ(d.status, InflateEnd) << input.name;
        EXPECT_TRUE(d.bytes == input.bytes) << input.name;
    }
}

#ifdef SP_TESTS_HAVE_ZLIB
TEST(Inflate, DecodesWhatZlibWritesAtEveryLevelAndStrategy) {
    struct Strategy {
        const char* name;
        int value;
    };
    const Strategy strategies[] = {{"default", Z_DEFAULT_STRATEGY},
                                   {"filtered", Z_FILTERED},
                                   {"huffman only", Z_HUFFMAN_ONLY},
                                   {"rle", Z_RLE},
                                   {"fixed", Z_FIXED}};
    for (const Input& input : Inputs())
        for (const Strategy& strategy : strategies)
            for (int level : {0, 1, 6, 9}) {
                std::string stream = ZlibDeflate(input.bytes, level, strategy.value);
                std::string where = std::string(input.name) + ", " + strategy.name + ", level " +
                                    std::to_string(level);
                Decoded whole = Inflate(stream);
                ASSERT_EQ(whole.status, InflateEnd) << where;
                ASSERT_TRUE(whole.bytes == input.bytes) << where;
                EXPECT_EQ(whole.used, stream.size()) << where;
                Decoded pieces = Inflate(stream, 4093);
                ASSERT_TRUE(pieces.bytes == input.bytes) << where << ", in pieces";
            }
}
#endif

#ifdef SP_TESTS_HAVE_LIBDEFLATE
// The tool's own compressor, at every level up to its highest.
TEST(Inflate, DecodesWhatLibdeflateWrites) {
    for (const Input& input : Inputs())
        for (int level : {0, 1, 6, 9, 12}) {
            libdeflate_compressor* c = libdeflate_alloc_compressor(level);
            std::string stream(libdeflate_deflate_compress_bound(c, input.bytes.size()), '\0');
            stream.resize(libdeflate_deflate_compress(c, input.bytes.data(), input.bytes.size(),
                                                      &stream[0], stream.size()));
            libdeflate_free_compressor(c);
            std::string where = std::string(input.name) + ", level " + std::to_string(level);
            Decoded d = Inflate(stream);
            ASSERT_EQ(d.status, InflateEnd) << where;
            ASSERT_TRUE(d.bytes == input.bytes) << where;
            Decoded bytewise = Inflate(stream, input.bytes.size() > 100000 ? 65536 : 1);
            ASSERT_TRUE(bytewise.bytes == input.bytes) << where << ", in pieces";
        }
}
#endif

TEST(Inflate, StoredBlocksUpTo65535Bytes) {
    std::string bytes = PatternBytes(65535 * 2 + 10, 9);
    for (size_t block : {(size_t)65535, (size_t)1, (size_t)1000}) {
        std::string input = block == 1 ? bytes.substr(0, 3000) : bytes;
        Decoded d = Inflate(StoredDeflate(input, block), 777);
        EXPECT_EQ(d.status, InflateEnd) << block;
        EXPECT_TRUE(d.bytes == input) << block;
    }
    Decoded empty = Inflate(StoredDeflate(""));
    EXPECT_EQ(empty.status, InflateEnd);
    EXPECT_EQ(empty.bytes, "");
}

// The farthest distance and the longest length, which zlib never writes
// together (its matches reach back 32506 bytes at most).
TEST(Inflate, Distance32768AndLength258) {
    std::string bytes = PatternBytes(32768, 21);
    BitWriter w;
    w.Bits(1, 1); // final
    w.Bits(1, 2); // fixed codes
    for (char c : bytes) w.Literal((uint8_t)c);
    w.Match(285, 0, 0, 29, 32768 - 24577, 13); // 258 bytes from 32768 back
    w.Match(284, 30, 5, 0, 0, 0);              // 227 + 30 = 257 bytes from 1 back
    w.Fixed(256);
    std::string expected = bytes + bytes.substr(0, 258);
    expected += std::string(257, expected.back());
    for (size_t piece : {(size_t)1, (size_t)100, (size_t)1 << 20}) {
        Decoded d = Inflate(w.bytes, piece);
        EXPECT_EQ(d.status, InflateEnd) << piece;
        EXPECT_TRUE(d.bytes == expected) << piece;
    }
}

// A dynamic block whose code length code gives symbol 0 and the repeat of
// the last length one bit each: the first length sent is that repeat.
std::string RepeatWithNothingBefore() {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(2, 2); // dynamic
    w.Bits(0, 5); // 257 literal/length codes
    w.Bits(0, 5); // 1 distance code
    w.Bits(0, 4); // 4 code length code lengths: 16, 17, 18, 0
    for (uint32_t length : {1, 0, 0, 1}) w.Bits(length, 3);
    w.Code(1, 1); // symbol 16 (symbol 0 has code 0)
    w.Bits(0, 2);
    return w.bytes;
}

// 19 code length codes of one bit each: more than one bit can tell apart.
std::string TooManyCodes() {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(2, 2);
    w.Bits(0, 5);
    w.Bits(0, 5);
    w.Bits(15, 4);
    for (int i = 0; i < 19; i++) w.Bits(1, 3);
    w.Bits(0, 8);
    return w.bytes;
}

std::string FixedBlock(std::vector<uint32_t> symbols, bool withDistance30 = false) {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(1, 2);
    for (uint32_t s : symbols) w.Fixed(s);
    if (withDistance30) {
        w.Fixed(257);
        w.Code(30, 5);
    }
    w.Fixed(256);
    return w.bytes;
}

TEST(Inflate, RefusesDamagedStreams) {
    BitWriter before;
    before.Bits(1, 1);
    before.Bits(1, 2);
    before.Match(257, 0, 0, 0, 0, 0); // a match before any byte
    before.Fixed(256);
    struct Case {
        const char* name;
        std::string stream;
    };
    const Case cases[] = {
        {"nothing", ""},
        {"block type 3", std::string("\x07", 1)},
        {"stored length and its complement disagree", std::string("\x01\x05\x00\x00\x00", 5)},
        {"stored block cut short", std::string("\x01\x05\x00\xFA\xFF"
                                               "ab",
                                               7)},
        {"no final block", std::string("\x00\x00\x00\xFF\xFF", 5)},
        {"a match before the first byte", before.bytes},
        {"distance code 30", FixedBlock({'a'}, true)},
        {"length code 286", FixedBlock({'a', 286})},
        {"a repeat with nothing before it", RepeatWithNothingBefore()},
        {"code lengths that give too many codes", TooManyCodes()},
    };
    for (const Case& c : cases) {
        Decoded d = Inflate(c.stream);
        EXPECT_EQ(d.status, InflateDamaged) << c.name;
    }
}

TEST(Inflate, RefusesMoreThanTheDeclaredTotal) {
    std::string input = Words(5000, 1);
    for (const std::string& stream : {RawDeflate(input), StoredDeflate(input)}) {
        Decoded exact = Inflate(stream, 1 << 20, 5000);
        EXPECT_EQ(exact.status, InflateEnd);
        Decoded over = Inflate(stream, 1 << 20, 4999);
        EXPECT_EQ(over.status, InflateTooLong);
        EXPECT_LE(over.bytes.size(), 4999u);
    }
}

// A stream cut anywhere never reads as the whole: it fails, or at least
// does not end.
TEST(Inflate, CutStreamsNeverEnd) {
    std::string input = Relocated(6000, 2) + Words(2000, 4);
    for (const std::string& stream : {RawDeflate(input), StoredDeflate(input, 1000)}) {
        for (size_t cut = 0; cut < stream.size(); cut++) {
            Decoded d = Inflate(stream.substr(0, cut));
            EXPECT_NE(d.status, InflateEnd) << cut;
            EXPECT_EQ(d.status, InflateDamaged) << cut;
        }
    }
}

} // namespace
