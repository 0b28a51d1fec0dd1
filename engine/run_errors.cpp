/*
 * Looks up each RunError's report text and flags, then composes the message: the path unless the
 * row is pathless, the row's text, and, for errors that change the file, whether it was put back.
 */
#include "engine/run_errors.h"

#include "engine/gbk_texts.h"
#include "engine/text_append.h"

// Rows are indexed by RunError value, so their order must follow the enum's; the assert below
// checks only the count.
static const RunErrorInfo Infos[] = {
    {"", true, false},
    {TextNoFileChosen, true, false},
    {TextOpenFailedSuffix, false, false},
    {TextSizeMismatchSuffix, false, false},
    {TextCrcMismatchSuffix, false, false},
    {TextReadFailedSuffix, false, false},
    {TextWriteFailedSuffix, false, true},
    {TextResultMismatchSuffix, false, true},
};
static_assert(sizeof Infos / sizeof Infos[0] == RunErrorCount, "one row per RunError");

const RunErrorInfo* RunErrorInfoOf(RunError error) {
    // An out-of-range value falls back to the RunOk row, whose text is empty.
    return &Infos[(unsigned)error < RunErrorCount ? error : RunOk];
}

size_t ComposeRunError(RunError error, const char* path, bool restored, char* out, size_t outSize) {
    size_t used = 0;
    if (outSize) out[0] = 0;
    const RunErrorInfo* info = RunErrorInfoOf(error);
    // out was already zero-terminated above, so RunOk leaves an empty string and returns 0.
    if (error == RunOk) return 0;
    if (!info->pathless) AppendText(out, outSize, &used, path);
    AppendText(out, outSize, &used, info->text);
    if (info->changesFile)
        AppendText(out, outSize, &used, restored ? TextRestored : TextMaybePartlyChanged);
    return used;
}
