#include "engine/run_errors.h"

#include "engine/gbk_texts.h"
#include "engine/text_append.h"

static const RunErrorInfo Infos[] = {
    {"", true, false, SeverityNone},
    {TextNoFileChosen, true, false, SeverityRefused},
    {TextOpenFailedSuffix, false, false, SeverityRefused},
    {TextSizeMismatchSuffix, false, false, SeverityRefused},
    {TextCrcMismatchSuffix, false, false, SeverityRefused},
    {TextReadFailedSuffix, false, false, SeverityFile},
    {TextWriteFailedSuffix, false, true, SeverityFile},
    {TextResultMismatchSuffix, false, true, SeverityResult},
};
static_assert(sizeof Infos / sizeof Infos[0] == RunErrorCount, "one row per RunError");

const RunErrorInfo* RunErrorInfoOf(RunError error) {
    return &Infos[(unsigned)error < RunErrorCount ? error : RunOk];
}

size_t ComposeRunError(RunError error, const char* path, TargetState state, bool noBackup,
                       char* out, size_t outSize) {
    size_t used = 0;
    if (outSize) out[0] = 0;
    const RunErrorInfo* info = RunErrorInfoOf(error);
    if (error == RunOk) return 0;
    if (!info->pathless) AppendText(out, outSize, &used, path);
    AppendText(out, outSize, &used, info->text);
    if (!info->changesFile) return used;
    const char* ending = state == TargetRestored    ? TextRestored
                         : state == TargetUnchanged ? TextNotChanged
                                                    : TextMaybePartlyChanged;
    AppendText(out, outSize, &used, ending);
    if (noBackup) AppendText(out, outSize, &used, TextNoBackupMade);
    return used;
}
