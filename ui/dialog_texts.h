// The texts that only the patcher's windows show, as the GBK (code page
// 936) bytes that reach the screen: captions, labels, the status line.
// Written as escapes so that the bytes do not depend on the compiler's
// execution character set; each one's reading is beside it.
#pragma once

extern const char TextCheckingCrc[];   // "正在检查 CRC32..." - status line
extern const char TextPatching[];      // "正在补丁..." - status line
extern const char TextErrorCaption[];  // "错误"
extern const char TextResultCaption[]; // " 补丁进程成功" - with its leading blank
extern const char TextSkipCaption[];   // "P处理失败"
extern const char
    TextSkipQuestion[]; // "在这个补丁断点将不会发生任何变化。\r\n无论如何都要继续进行下一步吗？"
extern const char TextNextStep[];        // "下步 >" - Start button captions
extern const char TextLastStep[];        // "结束"
extern const char TextBrowseTitle[];     // "请选择进行补丁的目标文件！"
extern const char TextNameLabel[];       // "文件名字：" - step information
extern const char TextSizeLabel[];       // "\r\n文件大小："
extern const char TextNoSize[];          // "-\r\n"
extern const char TextDateLabel[];       // "文件日期："
extern const char TextNoDate[];          // "-"
extern const char TextReady[];           // "就绪" - status line
extern const char TextStepCounterOpen[]; // " [步进 "
extern const char
    TextWelcome[]; // "-={ 欢迎使用这个修改器 }=-\r\n\r\n" - About box, before the about text
extern const char TextDamagedBlock
    []; // "补丁数据已损坏，无法进行补丁。\r\n没有文件被修改。" - our own: a block the reader cannot use
