#include "engine/run_errors.h"

#include "engine/gbk_texts.h"
#include "engine/text_append.h"

// Exit codes: 1 when a check refused the file and nothing was written, 4
// when the file itself failed while it was read or written.
static const RunErrorInfo Infos[RunErrorCount] = {
    {"", true, false, nullptr, 0},
    {TextNoFileChosen, true, false, "no-file", 1},
    {TextOpenFailedSuffix, false, false, "open", 1},
    {TextSizeMismatchSuffix, false, false, "size", 1},
    {TextCrcMismatchSuffix, false, false, "crc", 1},
    {TextReadFailedSuffix, false, false, "read", 4},
    {TextWriteFailedSuffix, false, true, "write", 4},
    {TextResultMismatchSuffix, false, true, "result", 1},
};

const RunErrorInfo* RunErrorInfoOf(RunError error) {
    return &Infos[(unsigned)error < RunErrorCount ? error : RunOk];
}

size_t ComposeRunError(RunError error, const char* path, bool restored, char* out, size_t outSize) {
    size_t used = 0;
    if (outSize) out[0] = 0;
    const RunErrorInfo* info = RunErrorInfoOf(error);
    if (error == RunOk) return 0;
    if (!info->pathless) AppendText(out, outSize, &used, path);
    AppendText(out, outSize, &used, info->text);
    if (info->changesFile)
        AppendText(out, outSize, &used, restored ? TextRestored : TextMaybePartlyChanged);
    return used;
}
