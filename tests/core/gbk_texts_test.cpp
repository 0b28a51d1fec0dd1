// Pins every GBK text of the system to its reading: the escapes in the
// source must decode, as code page 936, to exactly these characters.
#include "engine/gbk_texts.h"
#include "ui/dialog_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/gbk.h"

namespace {

// Each case pairs a GBK constant with its UTF-8 reading, so the expected texts stay readable in
// the source while the constants keep their raw code page 936 bytes.
TEST(GbkTexts, DecodeToTheirReading) {
    struct Case {
        const char* gbk;
        const char* utf8;
    } cases[] = {
        {TextPlaceholder, "[请选择进行补丁的目标文件]"},
        {TextNoFileChosen, "没有文件被选择。请首先选择进行补丁的目标文件。"},
        {TextOpenFailedSuffix, " - 文件没有被发现，或文件访问错误！"},
        {TextSizeMismatchSuffix, " - 文件尺寸或版本不匹配！"},
        {TextCrcMismatchSuffix, " - CRC32 错误。版本不匹配或者文件已经被补丁过！"},
        {TextCheckingCrc, "正在检查 CRC32..."},
        {TextPatching, "正在补丁..."},
        {TextErrorCaption, "错误"},
        {TextResultCaption, " 补丁进程成功"},
        {TextSkipCaption, "P处理失败"},
        {TextSkipQuestion, "在这个补丁断点将不会发生任何变化。\r\n无论如何都要继续进行下一步吗？"},
        {TextResultFile, " - 文件"},
        {TextResultPatched, "被成功地"},
        {TextResultNotPatched, "没有被"},
        {TextResultPatchedEnd, "补丁！"},
        {TextResultBytesWritten, " 字节被写入]"},
        {TextResultTruncated, "\r\n文件被截短"},
        {TextNextStep, "下步 >"},
        {TextLastStep, "结束"},
        {TextBrowseTitle, "请选择进行补丁的目标文件！"},
        {TextNameLabel, "文件名字："},
        {TextSizeLabel, "\r\n文件大小："},
        {TextNoSize, "-\r\n"},
        {TextDateLabel, "文件日期："},
        {TextNoDate, "-"},
        {TextReady, "就绪"},
        {TextStepCounterOpen, " [步进 "},
        {TextWelcome, "-={ 欢迎使用这个修改器 }=-\r\n\r\n"},
    };
    // Each constant is compared whole after decoding, so a stray, missing or wrong byte anywhere,
    // including in control pairs such as \r\n, fails its case.
    for (const Case& c : cases) EXPECT_EQ(Utf8FromGbk(c.gbk), c.utf8);
    // Byte counts in GBK: each Chinese or full-width character takes two bytes and ASCII one; here
    // two brackets plus twelve characters give 2 + 24 = 26.
    EXPECT_EQ(std::string(TextPlaceholder).size(), 26u);
    EXPECT_EQ(std::string(TextNameLabel).size(), 10u);
    // Two bytes of \r\n plus five full-width characters: 2 + 10 = 12.
    EXPECT_EQ(std::string(TextSizeLabel).size(), 12u);
    EXPECT_EQ(std::string(TextReady).size(), 4u);
    // Space, bracket, two characters and a space: 1 + 1 + 4 + 1 = 7.
    EXPECT_EQ(std::string(TextStepCounterOpen).size(), 7u);
}

} // namespace
