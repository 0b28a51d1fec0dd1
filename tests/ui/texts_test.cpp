/*
 * Checks the text helpers of the patcher's dialogs against tables of inputs and the exact bytes
 * expected. Expected texts are written in UTF-8 and passed through Gbk, so every comparison is
 * against GBK bytes, and ASCII parts come through unchanged. Each compose helper returns the
 * length it wrote, and the tests read exactly that many bytes, sometimes also checking that the
 * terminating zero sits at that length.
 */
#include "ui/texts.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/gbk.h"

namespace {

// Takes exactly length bytes, so a stray zero or a missing terminator shows up in the comparison
// instead of cutting the text short.
std::string Bytes(const char* text, size_t length) { return std::string(text, length); }

struct QuotedCase {
    std::string text;
    bool quoted;
};

// The first and last byte must both be a quote. A lone quote counts because it is both ends; an
// empty text and inner quotes do not.
TEST(IsQuotedName, NeedsAQuoteAtBothEnds) {
    const QuotedCase cases[] = {
        {"", false},       {"\"", true},      {"\"\"", true},  {"\"game\"", true},
        {"\"game", false}, {"game\"", false}, {"game", false}, {"a\"b\"c", false},
    };
    for (const QuotedCase& c : cases)
        EXPECT_EQ(IsQuotedName(c.text.data(), c.text.size()), c.quoted) << "[" << c.text << "]";
}

struct StepInfoCase {
    const char* name; // UTF-8
    uint8_t checkSize;
    uint8_t showDate;
    const char* expected; // UTF-8
};

// From the cases: a name quoted at both ends is shown without its quotes, and a lone quote gives
// an empty name. One quoted at a single end is shown as given. Any nonzero checkSize or showDate
// (7, 255) shows its text, and zero shows a dash.
TEST(ComposeStepInfo, ThreeLinesFromTheStep) {
    const StepInfoCase cases[] = {
        {"game.exe", 1, 1, "文件名字：game.exe\r\n文件大小：1,024 字节\r\n文件日期：2024-01-01"},
        {"\"游戏主程序\"", 1, 1,
         "文件名字：游戏主程序\r\n文件大小：1,024 字节\r\n文件日期：2024-01-01"},
        {"\"game.exe", 0, 0, "文件名字：\"game.exe\r\n文件大小：-\r\n文件日期：-"},
        {"game.exe\"", 0, 1, "文件名字：game.exe\"\r\n文件大小：-\r\n文件日期：2024-01-01"},
        {"", 7, 0, "文件名字：\r\n文件大小：1,024 字节\r\n文件日期：-"},
        {"\"", 0, 255, "文件名字：\r\n文件大小：-\r\n文件日期：2024-01-01"},
        {"\"\"", 0, 0, "文件名字：\r\n文件大小：-\r\n文件日期：-"},
    };
    for (const StepInfoCase& c : cases) {
        PatchStep step = {};
        std::string name = Gbk(c.name);
        SetText(&step.targetName, name.data(), name.size());
        SetTextZ(&step.sizeText, Gbk("1,024 字节").c_str());
        SetTextZ(&step.dateText, "2024-01-01");
        step.checkSize = c.checkSize;
        step.showDate = c.showDate;
        char out[UiTextSize];
        // With false the single-build form is composed, date line included.
        size_t length = ComposeStepInfo(&step, false, out, sizeof out);
        EXPECT_EQ(Bytes(out, length), Gbk(c.expected)) << c.name;
        // The length equals strlen, so the output ends with a zero exactly there and holds none
        // before it.
        EXPECT_EQ(strlen(out), length);
    }
}

// A step that knows several builds: the size text lists them, checked size
// or not, and no date is shown.
TEST(ComposeStepInfo, KnownBuildsShowTheirSizesAndNoDate) {
    for (uint8_t checkSize : {0, 1}) {
        PatchStep step = {};
        SetTextZ(&step.targetName, "game.exe");
        SetTextZ(&step.sizeText, Gbk("45056, 47104 字节").c_str());
        SetTextZ(&step.dateText, "2024-01-01");
        step.checkSize = checkSize;
        step.showDate = 1;
        char out[UiTextSize];
        // With true the date line is left out whatever showDate says, and the size text appears
        // even with checkSize 0.
        size_t length = ComposeStepInfo(&step, true, out, sizeof out);
        EXPECT_EQ(Bytes(out, length), Gbk("文件名字：game.exe\r\n文件大小：45056, 47104 字节"));
    }
}

// Three 255-byte texts, with their labels and line breaks, fit in UiTextSize uncut. The ASCII
// filler is the same in GBK, so only the labels need converting.
TEST(ComposeStepInfo, LongestTextsFitWhole) {
    PatchStep step = {};
    std::string longest(255, 'n');
    SetText(&step.targetName, longest.data(), longest.size());
    SetText(&step.sizeText, longest.data(), longest.size());
    SetText(&step.dateText, longest.data(), longest.size());
    step.checkSize = 1;
    step.showDate = 1;
    char out[UiTextSize];
    size_t length = ComposeStepInfo(&step, false, out, sizeof out);
    EXPECT_EQ(Bytes(out, length), Gbk("文件名字：") + longest + Gbk("\r\n文件大小：") + longest +
                                      "\r\n" + Gbk("文件日期：") + longest);
}

struct StatusCase {
    unsigned step;
    unsigned count;
    const char* expected;
};

// The counter appears only from two steps on and shows the zero-based step plus one, so step 15 of
// 16 reads 16/16. With zero or one step, only the word and a trailing space remain.
TEST(ComposeReadyStatus, StepCounterOnlyForSeveralSteps) {
    const StatusCase cases[] = {
        {0, 0, "就绪 "},           {0, 1, "就绪 "},           {0, 2, "就绪 [步进 1/2]"},
        {1, 2, "就绪 [步进 2/2]"}, {0, 3, "就绪 [步进 1/3]"}, {15, 16, "就绪 [步进 16/16]"},
    };
    for (const StatusCase& c : cases) {
        char out[64];
        size_t length = ComposeReadyStatus(c.step, c.count, out, sizeof out);
        EXPECT_EQ(Bytes(out, length), Gbk(c.expected)) << c.step << "/" << c.count;
    }
}

// An empty about text leaves the welcome line and a blank line. A set one follows them unchanged,
// line breaks included.
TEST(ComposeAboutText, WelcomeLinesThenAboutText) {
    PatchHeader header = {};
    char out[UiTextSize];
    size_t length = ComposeAboutText(&header, out, sizeof out);
    EXPECT_EQ(Bytes(out, length), Gbk("-={ 欢迎使用这个修改器 }=-\r\n\r\n"));

    SetTextZ(&header.aboutText, Gbk("作者：某人\r\n版本 2").c_str());
    length = ComposeAboutText(&header, out, sizeof out);
    EXPECT_EQ(Bytes(out, length), Gbk("-={ 欢迎使用这个修改器 }=-\r\n\r\n作者：某人\r\n版本 2"));
}

struct FatalCase {
    uint32_t error;
    uint32_t location;
    const char* expected;
};

// The number is right-aligned in four columns just before " at", so 32 gives two spaces, then 32.
// Four digits leave no space after "error", and five or more lengthen the text. The location is
// eight upper-case hex digits padded with zeros.
TEST(ComposeFatalReport, NumberEndsBeforeAtAndLocationFillsTheZeros) {
    const FatalCase cases[] = {
        {2, 0x1234, "Runtime error   2 at 00001234"},
        {32, 0, "Runtime error  32 at 00000000"},
        {123, 0x00401A2F, "Runtime error 123 at 00401A2F"},
        {1234, 0xDEADBEEF, "Runtime error1234 at DEADBEEF"},
        {12345, 0xF, "Runtime error12345 at 0000000F"},
        {4294967295u, 0xFFFFFFFF, "Runtime error4294967295 at FFFFFFFF"},
        {0, 0xABCDEF, "Runtime error   0 at 00ABCDEF"},
    };
    for (const FatalCase& c : cases) {
        char out[64];
        size_t length = ComposeFatalReport(c.error, c.location, out, sizeof out);
        EXPECT_EQ(Bytes(out, length), c.expected) << c.error;
    }
    // Up to four digits the report keeps the template's length.
    EXPECT_EQ(strlen("Runtime error     at 00000000"), strlen(cases[3].expected));
}

struct FilterCase {
    std::string filter;
    std::string list; // including the final two zero bytes
};

// Each bar becomes a zero byte, and two zero bytes follow. "Programs|*.exe" has 14 bytes and gives
// 16.
TEST(BuildFilterList, BarsBecomeZerosAndTheListEndsTwice) {
    const FilterCase cases[] = {
        {"Programs|*.exe", std::string("Programs\0*.exe\0\0", 16)},
        {"A|*.a|B|*.b;*.c", std::string("A\0*.a\0B\0*.b;*.c\0\0", 17)},
        {"A|", std::string("A\0\0\0", 4)},
        {"|", std::string("\0\0\0", 3)},
        // The second byte of a double-byte character is replaced too.
        {"\x81|x|*", std::string("\x81\0x\0*\0\0", 7)},
    };
    for (const FilterCase& c : cases) {
        char* list = BuildFilterList(c.filter.c_str());
        ASSERT_NE(list, nullptr) << c.filter;
        // Reads the filter's length plus the two ending zeros. The list comes from the C heap and
        // is the caller's to free.
        EXPECT_EQ(std::string(list, c.filter.size() + 2), c.list) << c.filter;
        free(list);
    }
}

// An empty filter gives no list at all, not a block of ending zeros.
TEST(BuildFilterList, EmptyTextGivesNoList) { EXPECT_EQ(BuildFilterList(""), nullptr); }

struct ArgumentCase {
    std::string commandLine;
    std::string first;
};

// Skips the program name, quoted or not, and returns the first argument. Quotes group spaces and
// are dropped, and an unclosed quote runs to the end. Tabs and the bytes 0x01, 0x1F and 0x7F
// separate like spaces, while backslashes stay as written. Text right after the program's closing
// quote still belongs to it, so "...patch.exe"x y gives y.
TEST(FirstCommandLineArgument, SplitsLikeTheRunTime) {
    const ArgumentCase cases[] = {
        {"patch.exe target.bin", "target.bin"},
        {"patch.exe a b", "a"},
        {"patch.exe", ""},
        {"patch.exe    ", ""},
        {"  patch.exe  x", "x"},
        {"\"C:\\My Games\\patch.exe\" \"C:\\Game Files\\game.exe\" more",
         "C:\\Game Files\\game.exe"},
        {"\"C:\\My Games\\patch.exe\"x y", "y"},
        {"patch.exe a\"b c\"d e", "ab cd"},
        {"patch.exe \"\" second", ""},
        {"patch.exe \"open to the end", "open to the end"},
        {"patch.exe\ttabbed", "tabbed"},
        {"patch.exe\x01one\x1ftwo", "one"},
        {"patch.exe a\x7f"
         "b",
         "a"},
        {"patch.exe \\\\server\\share\\x.bin", "\\\\server\\share\\x.bin"},
        {"patch.exe " + Gbk("游戏目录\\主程序.exe"), Gbk("游戏目录\\主程序.exe")},
    };
    for (const ArgumentCase& c : cases) {
        // One byte more than the command line leaves room for any argument and its terminator, so
        // nothing here is cut.
        std::vector<char> out(c.commandLine.size() + 1);
        size_t length = FirstCommandLineArgument(c.commandLine.c_str(), out.data(), out.size());
        EXPECT_EQ(std::string(out.data(), length), c.first) << c.commandLine;
    }
}

// A four-byte buffer keeps three characters and the terminator, so a123456 comes back as a12.
TEST(FirstCommandLineArgument, CutsToTheBuffer) {
    char out[4];
    size_t length = FirstCommandLineArgument("p a123456", out, sizeof out);
    EXPECT_EQ(std::string(out, length), "a12");
}

} // namespace
