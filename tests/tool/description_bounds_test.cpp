// What the description reader refuses before the TOML library sees the
// text: a description over 1 MiB, nesting deeper than any description
// needs (the library recurses once per level, and a few hundred thousand
// levels end the program), control characters and letters other than ASCII
// where TOML has none. And where a broken rule points: the line of the
// field it is about.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tool/description.h"
#include "tool_support.h"

namespace {

std::string Repeat(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; i++) s += piece;
    return s;
}

const std::string Step = "[[steps]]\ntarget = \"t.bin\"\n";

struct BoundCase {
    const char* name;
    std::string text;
    std::string error; // "" when the text is read as a description
};

// clang-format off
const BoundCase BoundCases[] = {
    {"hugeTableHeader", "[patch]\n[" + Repeat("a.", 299999) + "a]\n",
     "d.toml:2: more than 16 dotted parts in a key or table name; no description needs that many"},
    {"hugeDottedKey", Step + Repeat("a.", 30000) + "a = 1\n",
     "d.toml:3: more than 16 dotted parts in a key or table name"},
    {"deepArray", Step + "x = " + Repeat("[", 300000) + Repeat("]", 300000) + "\n",
     "d.toml:3: more than 16 arrays and inline tables within each other"},
    {"deepInlineTable", Step + "\n\nx = " + Repeat("{a=", 20000) + "1" + Repeat("}", 20000),
     "d.toml:5: more than 16 arrays and inline tables within each other"},
    {"deepAcrossLines", Step + "x = [\n" + Repeat("[\n", 20) + Repeat("]\n", 21),
     "d.toml:19: more than 16 arrays"},
    // Brackets, braces and dots inside strings and comments are text.
    {"bracketsInStrings",
     "[patch]\ntitle = \"" + Repeat("[{.", 40) + "\"\nnotes = '" + Repeat("[{.", 40) +
         "'\nabout = \"\"\"\n" + Repeat("[{.\\\"", 40) + "\"\"\"\n# " + Repeat("[{.", 40) +
         "\n" + Step,
     ""},
    {"sixteenLevelsAreRead", Step + "[" + Repeat("a.", 15) + "a]\n", "unknown key"},
    {"controlCharacter", Step + "x = 1\n[\x02", "d.toml:4: the control character U+0002"},
    {"lettersOutsideStrings", Step + "a\xC3\xA9 = 1\n",
     "d.toml:3: a character other than ASCII outside a string or a comment"},
    // A quote inside a value opens no string there: what follows is no
    // string's text.
    {"quoteInsideAValue", Step + "size = 0920'1:\xC5\xBA'\n",
     "d.toml:3: a character other than ASCII outside a string"},
    {"backslashBeforeALetterOtherThanAscii", Step + "x = \"\"\"\"S\\\\\\\xEF\xBB\xA7\"\"\"\n",
     "d.toml:3: a backslash before a character other than ASCII"},
    {"lettersInStringsAndComments", "\xEF\xBB\xBF[patch] # 补丁\ntitle = \"补丁 é\"\n" + Step, ""},
    // A rule points at the field it is about, or at its op when the field
    // is left out.
    {"emptyDataPointsAtTheData",
     Step + "\n[[steps.ops]]\nkind = \"replace-all\"\npattern = \"a\"\ndata = \"\"\n",
     "d.toml:7: step 1, op 1 (replace-all), data: empty in a replace-every-occurrence op"},
    {"negativeOffsetPointsAtTheOffset",
     Step + "[[steps.ops]]\nkind = \"write\"\ndata = \"a\"\noffset = -4\n",
     "d.toml:6: step 1, op 1 (write), offset: -4 is negative"},
    {"onlyWildcardsPointAtThePattern",
     Step + "[[steps.ops]]\nkind = \"mask-replace-all\"\ndata = \"x\"\npattern_hex = \"??\"\n",
     "d.toml:6: step 1, op 1 (mask-replace-all), pattern: nothing but"},
};
// clang-format on

class Bounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(Bounds, RefusedWithTheLineOrRead) {
    const BoundCase& c = GetParam();
    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    DescriptionResult r = ParseDescription(c.text, "d.toml", "", patch.get());
    std::string all;
    for (const std::string& e : r.errors) all += e + "\n";
    if (c.error.empty()) {
        EXPECT_EQ(r.status, DescriptionRead) << all;
    } else {
        EXPECT_EQ(r.status, DescriptionBroken);
        EXPECT_NE(all.find(c.error), std::string::npos) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Description, Bounds, ::testing::ValuesIn(BoundCases),
                         [](const ::testing::TestParamInfo<BoundCase>& i) { return i.param.name; });

TEST(Description, AtMostOneMebibyte) {
    // Exactly 1 MiB is read; one byte more is refused, before it is parsed.
    std::string text = Step + "# ";
    text += std::string(DescriptionSizeLimit - text.size() - 1, 'x') + "\n";
    ASSERT_EQ(text.size(), DescriptionSizeLimit);
    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    EXPECT_EQ(ParseDescription(text, "d.toml", "", patch.get()).status, DescriptionRead);
    text += "\n";
    DescriptionResult r = ParseDescription(text, "d.toml", "", patch.get());
    ASSERT_EQ(r.status, DescriptionBroken);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0],
              "d.toml: 1048577 bytes; a description holds at most 1 MiB (1048576 bytes)");

    // From a file, `build` says so and exits as for any broken description.
    ToolDir t;
    std::string big = t.Write("big.toml", text);
    ExpectFailure({"description over 1 MiB",
                   {"build", big, "-o", t.Join("o.exe"), "--stub", t.stub},
                   3,
                   big + ": 1048577 bytes; a description holds at most 1 MiB"});
}

} // namespace
