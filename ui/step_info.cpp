// The step texts: caption line, notes, step information and status line.
#include "ui/patcher.h"

#include "resources/resource.h"
#include "ui/texts.h"
#include "ui/wide_text.h"

void SetStatusText(const char* text) { SetItemGbk(MainDialog, IDC_STATUS, text); }

void ShowStepInfo(uint8_t step) {
    static char text[UiTextSize];
    SetItemGbk(MainDialog, IDC_CAPTION, Patch.header.headline.bytes);
    SetItemGbk(MainDialog, IDC_NOTES, Patch.header.notes.bytes);
    bool knownBuilds = step < Trailer.stepCount && Trailer.versions[step].count > 0;
    ComposeStepInfo(&Patch.steps[step], knownBuilds, text, sizeof text);
    SetItemGbk(MainDialog, IDC_STEPINFO, text);
    ShowReadyStatus(step);
}

void ShowReadyStatus(uint8_t step) {
    static char text[UiTextSize];
    ComposeReadyStatus(step, Patch.header.stepCount, text, sizeof text);
    SetStatusText(text);
}
