// `diff ORIGINAL MODIFIED` chooses between plain ops and a compact program,
// says which and why, and writes the program where readers find it: in the
// section before the trailer, declared by the trailer's third form.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <random>

#include "patchdata/trailer.h"
#include "tests/bytes.h"
#include "tests/tool/tool_support.h"
#include "tool/compact_writer.h"

namespace {

std::string CodeLike(size_t n, uint32_t seed) {
    std::mt19937 r(seed);
    std::string s(n, '\0');
    const char ops[] = {'\x8B', '\x89', '\xE8', '\x55', '\xC3', '\x00', '\x83', '\x0F'};
    for (char& c : s) c = r() % 3 ? ops[r() % 8] : (char)(r() & 0xFF);
    return s;
}

// The compact section of a patcher diff wrote, found as a reader finds it:
// the trailer of the third form gives its length, and it ends where the
// trailer begins (a one-file diff has no versions section). Empty when the
// trailer declares none.
std::string SectionOf(const std::string& patcher, PatchTrailer* t) {
    const uint8_t* bytes = (const uint8_t*)patcher.data();
    int32_t size = (int32_t)patcher.size();
    int32_t marker = FindMarker(bytes, size, PatchMarkerBytes);
    EXPECT_GE(marker, 0);
    EXPECT_EQ(ReadTrailer(bytes, size, marker + MarkerLength, t), TrailerValid);
    if (!t->compactLength) return std::string();
    size_t end = patcher.size() - TrailerLength(t);
    return patcher.substr(end - t->compactLength, t->compactLength);
}

struct Pair {
    ToolDir t;
    std::string originalBytes, modifiedBytes, original, modified;
    Pair(const std::string& a, const std::string& b)
        : originalBytes(a), modifiedBytes(b), original(t.Write("a.bin", a)),
          modified(t.Write("b.bin", b)) {}
    ToolRun Diff(std::vector<std::string> extra, const std::string& out = "p.exe") const {
        std::vector<std::string> args = {"diff",      original, modified, "-o",
                                         t.Join(out), "--stub", t.stub};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunTool(args);
    }
};

// The program in the patcher, read back from its bytes, turns the original
// into the modified file; the trailer promises the modified file.
void ExpectCompactPatcher(const Pair& p, const std::string& patcherPath) {
    PatchTrailer t;
    std::string section = SectionOf(ReadFileBytes(patcherPath), &t);
    ASSERT_FALSE(section.empty()) << "no compact section";
    std::string why;
    EXPECT_TRUE(VerifyCompactStep(section, 0, p.originalBytes, p.modifiedBytes, &why)) << why;
    EXPECT_EQ(t.results[0].known, 1);
    EXPECT_EQ(t.results[0].size, p.modifiedBytes.size());
    // And through apply, in place, with its backup, as a user runs it.
    std::string target = p.t.Write("target.bin", p.originalBytes);
    ToolRun applied = RunTool({"apply", patcherPath, target});
    EXPECT_EQ(applied.code, 0) << applied.err;
    EXPECT_TRUE(ReadFileBytes(target) == p.modifiedBytes) << "apply did not make the new file";
    EXPECT_TRUE(ReadFileBytes(target + ".bak") == p.originalBytes);
}

TEST(CompactDiff, ChoosesTheSmallerFormAndSaysWhy) {
    std::string a = CodeLike(30000, 1), b = CodeLike(20000, 2);
    std::string edited = a;
    edited[1234] ^= 0x40;
    struct {
        const char* name;
        std::string original, modified;
        std::vector<std::string> extra;
        std::string line;
        bool note; // "most bytes differ"
    } cases[] = {
        {"in place",
         a,
         edited,
         {},
         "diff: plain ops: the change is in place (nothing moved)",
         false},
        {"grows in place",
         a,
         a + std::string(5000, '\0'),
         {},
         "diff: plain ops: the change is in place (nothing moved)",
         false},
        // Two pieces of 20 bytes swapped: the program's commands cost more.
        {"moved a little",
         a,
         a.substr(0, 1000) + a.substr(1020, 20) + a.substr(1000, 20) + a.substr(1040),
         {},
         "diff: plain ops: they make the smaller block (",
         false},
        {"moved", a + b, b + a, {}, "diff: compact program: 1 move, ", false},
        {"moved, --plain",
         a + b,
         b + a,
         {"--plain"},
         "diff: plain ops: --plain asked for them",
         true},
        {"moved, --no-trailer",
         a + b,
         b + a,
         {"--no-trailer"},
         "diff: plain ops: only the trailer (left out by --no-trailer) can declare a compact "
         "program",
         true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Pair p(k.original, k.modified);
        ToolRun r = p.Diff(k.extra);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.out.find(k.line), std::string::npos) << r.out;
        bool compact = k.line.find("compact program:") != std::string::npos;
        // Plain ops keep the line they always had, and its note when most
        // bytes differ.
        EXPECT_EQ(r.out.find("bytes written; block ") != std::string::npos, !compact) << r.out;
        EXPECT_EQ(r.err.find("note: most bytes differ") != std::string::npos, k.note) << r.err;
        if (compact) {
            EXPECT_NE(r.out.find("smaller than plain ops"), std::string::npos) << r.out;
            ExpectCompactPatcher(p, p.t.Join("p.exe"));
        }
    }
}

// With a description asked for, both outputs hold plain ops: the
// description cannot hold a program, and build makes the same patcher of it.
// That also shows the plain patcher is written as it always was.
TEST(CompactDiff, PlainPatcherIsTheOneBuildMakes) {
    std::string a = CodeLike(9000, 3), b = CodeLike(7000, 4);
    Pair p(a + b, b + a);
    ToolRun r = p.Diff({"--desc", p.t.Join("d.toml")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("diff: plain ops: a description (--desc) holds plain ops only"),
              std::string::npos)
        << r.out;
    r = p.Diff({"--plain"}, "plain.exe");
    ASSERT_EQ(r.code, 0) << r.err;
    r = RunTool({"build", p.t.Join("d.toml"), "-o", p.t.Join("built.exe"), "--stub", p.t.stub});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string plain = ReadFileBytes(p.t.Join("plain.exe"));
    EXPECT_TRUE(SameBytes(plain, ReadFileBytes(p.t.Join("built.exe"))));
    EXPECT_TRUE(SameBytes(plain, ReadFileBytes(p.t.Join("p.exe"))));
    PatchTrailer t;
    EXPECT_TRUE(SectionOf(plain, &t).empty());
    EXPECT_NE(plain.find("#selfpatch-trailer-2"), std::string::npos);
}

// Two builds of a small program with a code change, made by the test with
// the MinGW compiler: the code after the change moves, and the addresses in
// it change.
TEST(CompactDiff, RebuiltProgram) {
    if (system("i686-w64-mingw32-gcc --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no i686-w64-mingw32-gcc";
    ToolDir t;
    const char* source =
        "#include <stdio.h>\n"
        "#include <string.h>\n"
        "static int table[64];\n"
        "static int Mix(int x) { return (x * 2654435761u) >> 7; }\n"
        "FIX\n"
        "static int Sum(const char* s) { int n = 0; while (*s) n += Mix(*s++); return n; }\n"
        "int main(int argc, char** argv) {\n"
        "    for (int i = 0; i < 64; i++) table[i] = Mix(i) ^ Sum(argv[0]);\n"
        "    for (int i = 1; i < argc; i++) printf(\"%s %d %d\\n\", argv[i], Sum(argv[i]), "
        "table[i & 63]);\n"
        "    return argc > 3 ? table[5] : 0;\n"
        "}\n";
    std::string before = source, after = source;
    before.replace(before.find("FIX"), 3, "");
    after.replace(after.find("FIX"), 3,
                  "static int Clamp(int x) { return x < 0 ? 0 : x > 99 ? 99 : x; }\n"
                  "static int Check(const char* s) { return s && strlen(s) < 200 ? "
                  "Clamp((int)strlen(s)) : -1; }\n");
    after.replace(after.find("int n = 0;"), 10, "int n = Check(s);");
    for (const auto& [name, text] : {std::pair{"old", before}, std::pair{"new", after}}) {
        t.Write(std::string(name) + ".c", text);
        std::string cmd = "i686-w64-mingw32-gcc -O2 -s -o " + t.Join(std::string(name) + ".exe") +
                          " " + t.Join(std::string(name) + ".c");
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    Pair p(ReadFileBytes(t.Join("old.exe")), ReadFileBytes(t.Join("new.exe")));
    ToolRun r = p.Diff({});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("diff: compact program: "), std::string::npos) << r.out;
    ExpectCompactPatcher(p, p.t.Join("p.exe"));
}

// A library built twice with another thread model: most of it moved.
TEST(CompactDiff, RuntimeLibraryOfTwoThreadModels) {
    const std::string dir = "/usr/lib/gcc/i686-w64-mingw32/12-";
    std::string win32 = ReadFileBytes(dir + "win32/libgcc_s_dw2-1.dll");
    std::string posix = ReadFileBytes(dir + "posix/libgcc_s_dw2-1.dll");
    if (win32.empty() || posix.empty()) GTEST_SKIP() << "no MinGW runtime libraries";
    Pair p(win32, posix);
    ToolRun r = p.Diff({});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("diff: compact program: "), std::string::npos) << r.out;
    ExpectCompactPatcher(p, p.t.Join("p.exe"));
    // Far smaller than the new file: the point of the exercise.
    EXPECT_LT(ReadFileBytes(p.t.Join("p.exe")).size(), posix.size() / 8);
}

} // namespace
