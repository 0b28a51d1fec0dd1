// The Start button: a shell of message boxes, status line and progress bar
// over the portable run of one step.
#include "ui/patcher.h"

#include <commctrl.h>

#include "engine/run.h"
#include "ui/dialog_texts.h"
#include "resources/resource.h"

static bool IsBackupWanted() {
    return SendDlgItemMessageA(MainDialog, IDC_BACKUP, BM_GETCHECK, 0, 0) != 0;
}

static void ShowRunError(const char* text) {
    MessageBoxA(MainDialog, text, TextErrorCaption, MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

static bool AskContinueAtBreakpoint() {
    unsigned count = Patch.header.stepCount;
    if (count <= 1 || CurrentStep + 1u == count) return false;
    int answer = MessageBoxA(MainDialog, TextSkipQuestion, TextSkipCaption,
                             MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2 | MB_TASKMODAL);
    return answer == IDYES;
}

static void SetProgressPosition(int32_t position) {
    SendMessageA(ProgressBar, PBM_SETPOS, (WPARAM)position, 0);
}

static void AdvanceStep() {
    CurrentStep++;
    if (CurrentStep == Patch.header.stepCount) {
        EndDialog(MainDialog, 0);
        return;
    }
    ShowStepInfo(CurrentStep);
    ShowTargetText(Patch.steps[CurrentStep].targetName.bytes);
    if (CurrentStep + 1u == Patch.header.stepCount) SetStartCaption(TextLastStep);
}

// --- the shell the run core works through -------------------------------------

// The run works inside the Start button's handler and takes no messages
// meanwhile, so nothing would repaint until it ends: the status line would
// still say it is ready while a large file is read. The shell paints the
// status line and the bar itself as they change, and peeks at the queue every
// so often (without taking anything from it), which tells Windows that the
// program is alive. No input is dispatched: nothing can start a second run.
static void PaintNow(int control) {
    UpdateWindow(GetDlgItem(MainDialog, control));
    static unsigned calls;
    if (calls++ % 64) return; // a peek is cheap, but not free per 1 KiB window
    MSG message;
    PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE);
}

static void OnProgress(void*, int32_t position) {
    // The bar takes each new position. The run sends one per 1 KiB window
    // of a wildcard search, and most repeat the last: sent again, they would
    // change nothing on the screen yet cost Wine half the pass's time.
    static int32_t shown = -1, painted = -1;
    if (position == shown) return;
    shown = position;
    SetProgressPosition(position);
    // A repaint goes to the display and back (under Wine, to the X server):
    // once per tenth of the file is enough to see the bar move.
    if (position / 10 == painted / 10 && position != 0) return;
    painted = position;
    PaintNow(IDC_PROGRESS);
}

static void OnPhase(void*, RunPhase phase) {
    switch (phase) {
    case PhaseCheckingCrc:
    case PhaseVerifying: SetStatusText(TextCheckingCrc); break;
    case PhasePatching: SetStatusText(TextPatching); break;
    case PhaseIdle: ShowStepInfo(CurrentStep); break;
    }
    PaintNow(IDC_STATUS);
}

static void OnError(void*, RunError, const char* text) { ShowRunError(text); }

static bool OnBackupWanted(void*) { return IsBackupWanted(); }

static void OnChecksumFailed(void*, uint32_t error, uintptr_t location) {
    ShowFatalReport(error, location);
}

// The box that ends a step that went well: what was written, or that the
// file already was the patch's result and nothing was written.
static void ShowResult(const char* path, const StepOutcome* outcome) {
    static char text[ReadTargetSize + 256];
    if (outcome->verdict == VerdictAlreadyPatched)
        ComposeAlreadyPatchedText(path, text, sizeof text);
    else
        ComposeResultText(path, outcome->written, outcome->truncated, BackupMissing(outcome), text,
                          sizeof text);
    MessageBoxA(MainDialog, text, TextResultCaption, MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
}

// A path longer than the field's 254 bytes is refused as one that does not
// open: its cut form may name another file, and that one must not be touched.
static void ReportCutPath(const char* path) {
    static char text[ReadTargetSize + 256];
    ComposeRunError(RunOpenFailed, path, TargetUnchanged, false, text, sizeof text);
    ShowRunError(text);
}

void RunStep() {
    static char path[ReadTargetSize];
    if (!ReadTargetText(path) && !IsNoFileChosen(path)) {
        ReportCutPath(path);
        if (AskContinueAtBreakpoint()) AdvanceStep();
        return;
    }
    RunShell shell = {};
    shell.progress = OnProgress;
    shell.phase = OnPhase;
    shell.reportError = OnError;
    shell.backupWanted = OnBackupWanted;
    shell.checksumFailed = OnChecksumFailed;
    StepTerms terms = {};
    if (CurrentStep < Trailer.stepCount) {
        terms.result = &Trailer.results[CurrentStep];
        terms.versions = &Trailer.versions[CurrentStep];
    }
    StepOutcome outcome;
    RunStepCore(&Patch.steps[CurrentStep], path, &terms, &shell, &outcome);
    if (outcome.error != RunOk) {
        if (AskContinueAtBreakpoint()) AdvanceStep();
        return;
    }
    ShowResult(path, &outcome);
    AdvanceStep();
}
