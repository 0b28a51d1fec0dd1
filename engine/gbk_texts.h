// The run's own texts, as the GBK (code page 936) bytes that reach the
// screen: what the patch run composes into its error and result messages.
// Written as escapes so that the bytes do not depend on the compiler's
// execution character set; each one's reading is beside it.
#pragma once

extern const char TextPlaceholder
    []; // "[请选择进行补丁的目标文件]" - shown in the target field for a step whose target name is a description
extern const char TextNoFileChosen[]; // "没有文件被选择。请首先选择进行补丁的目标文件。"
extern const char TextOpenFailedSuffix[]; // " - 文件没有被发现，或文件访问错误！" - after the path
extern const char TextSizeMismatchSuffix[]; // " - 文件尺寸或版本不匹配！" - after the path
extern const char
    TextCrcMismatchSuffix[]; // " - CRC32 错误。版本不匹配或者文件已经被补丁过！" - after the path
extern const char TextResultFile[];         // " - 文件" - result text pieces
extern const char TextResultPatched[];      // "被成功地"
extern const char TextResultNotPatched[];   // "没有被"
extern const char TextResultPatchedEnd[];   // "补丁！"
extern const char TextResultBytesWritten[]; // " 字节被写入]"
extern const char TextResultTruncated[];    // "\r\n文件被截短"
extern const char TextWriteFailedSuffix[]; // " - 文件写入失败，补丁没有完成！" - after the path
extern const char TextReadFailedSuffix
    []; // " - 文件读取失败，补丁没有完成！" - after the path; our own, the tool's words for a checksum read failure
extern const char
    TextResultMismatchSuffix[]; // " - 补丁后的文件校验失败，补丁没有完成！" - after the path
extern const char TextRestored[];           // "\r\n原文件已从备份恢复。"
extern const char TextMaybePartlyChanged[]; // "\r\n文件可能已被部分修改。"
extern const char
    TextNotChanged[]; // "\r\n原文件没有被修改。" - nothing was written before the failure
extern const char
    TextNoBackupMade[]; // "\r\n没有创建备份文件。" - a wanted backup could not be made
extern const char
    TextAlreadyPatchedSuffix[]; // " - 文件已经是补丁后的版本，无需再次补丁。" - after the path
