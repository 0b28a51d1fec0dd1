// The Start button: a shell of message boxes, status line and progress bar
// over the portable run of one step.
#include "ui/patcher.h"

#include <commctrl.h>

#include "engine/gbk_texts.h"
#include "engine/ops.h"
#include "engine/run.h"
#include "resources/resource.h"

enum { TargetTextSize = 255 };

bool IsBackupWanted() { return SendDlgItemMessageA(MainDialog, IDC_BACKUP, BM_GETCHECK, 0, 0) != 0; }

void ShowRunError(const char* text) {
    MessageBoxA(MainDialog, text, TextErrorCaption, MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

bool AskContinueAtBreakpoint() {
    unsigned count = Patch.header.stepCount;
    if (count <= 1 || CurrentStep + 1u == count) return false;
    int answer = MessageBoxA(MainDialog, TextSkipQuestion, TextSkipCaption,
                             MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2 | MB_TASKMODAL);
    return answer == IDYES;
}

void SetProgressPosition(int32_t position) {
    SendMessageA(ProgressBar, PBM_SETPOS, (WPARAM)position, 0);
}

void ShowCrcProgress(int32_t done, int32_t total) {
    if (total == 0) return;
    SetProgressPosition(ProgressPercent(done, total));
}

void AdvanceStep() {
    CurrentStep++;
    if (CurrentStep == Patch.header.stepCount) {
        EndDialog(MainDialog, 0);
        return;
    }
    ShowStepInfo(CurrentStep);
    ShowTargetText(Patch.steps[CurrentStep].targetName.bytes);
    if (CurrentStep + 1u == Patch.header.stepCount) SetStartCaption(TextLastStep);
}

static void RestoreStepInfo() { ShowStepInfo(CurrentStep); }

static void ShowResult(const char* path, const StepOutcome* outcome) {
    static char text[TargetTextSize + 256];
    ComposeResultText(path, outcome->written, outcome->truncated, text, sizeof text);
    MessageBoxA(MainDialog, text, TextResultCaption, MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
}

void RunStep() {
    static char path[TargetTextSize];
    ReadTargetText(path);
    RunShell shell = {};
    shell.showError = ShowRunError;
    shell.setStatus = SetStatusText;
    shell.showStepInfo = RestoreStepInfo;
    shell.backupWanted = IsBackupWanted;
    shell.crcProgress = ShowCrcProgress;
    StepOutcome outcome;
    RunStepCore(&Patch.steps[CurrentStep], path, &shell, &outcome);
    if (outcome.error != RunOk) {
        if (AskContinueAtBreakpoint()) AdvanceStep();
        return;
    }
    ShowResult(path, &outcome);
    AdvanceStep();
}
