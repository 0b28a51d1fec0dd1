// The Start button: a shell of message boxes, status line and progress bar
// over the portable run of one step, which works on a thread of its own.
#include "ui/patcher.h"

#include <commctrl.h>
#include <string.h>

#include "engine/gbk_texts.h"
#include "engine/run.h"
#include "ui/dialog_texts.h"
#include "resources/resource.h"
#include "ui/wide_text.h"

// The target of the run: as the field holds it, and as the run opens it.
// Each UTF-16 unit makes at most three UTF-8 bytes.
static WCHAR WidePath[ReadTargetSize];
static char Utf8Path[3 * ReadTargetSize];

static bool IsBackupWanted() {
    return SendDlgItemMessageA(MainDialog, IDC_BACKUP, BM_GETCHECK, 0, 0) != 0;
}

// A run's text is the path, as the run spelled it, and then GBK: the box
// shows the field's own path before the rest decoded.
static void ShowRunError(RunError error, const char* text, size_t pathLength) {
    const WCHAR* path = RunErrorInfoOf(error)->pathless ? NULL : WidePath;
    if (path) text += pathLength;
    ShowBox(MainDialog, path, text, TextErrorCaption, MB_OK | MB_ICONERROR | MB_TASKMODAL);
}

static bool AskContinueAtBreakpoint() {
    unsigned count = Patch.header.stepCount;
    if (count <= 1 || CurrentStep + 1u == count) return false;
    int answer = ShowBox(MainDialog, NULL, TextSkipQuestion, TextSkipCaption,
                         MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2 | MB_TASKMODAL);
    return answer == IDYES;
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

// The Start button's handler waits for the run (RunAside) and dispatches
// no input meanwhile: nothing can start a second run, and nothing would
// repaint until the run ends, so the shell has the status line and the bar
// painted as they change.
// Everything the run does with the dialog is the dialog's thread's work:
// the status line, the bar's drawing, the backup checkbox and the boxes.
// The run's thread hands each call over and waits until it is done
// (RunOnDialogThread); it only sets the bar's position itself. The dialog's
// thread takes no message meanwhile but in those calls, as when the run
// worked on it: a question from another program is answered when the bar
// is drawn or a box shows, and never finds the run half-way between two of
// its calls.
struct DialogCall {
    uint32_t error; // and the answer of a question
    const char* text;
    uintptr_t location;
};

static void (*PendingCall)(DialogCall*);
static DialogCall* PendingWhat;
static HANDLE CallReady, CallDone; // made once, at the first run aside
static bool RunIsAside;

static void RunOnDialogThread(void (*call)(DialogCall*), DialogCall* what) {
    if (!RunIsAside) return call(what);
    PendingCall = call;
    PendingWhat = what;
    SetEvent(CallReady);
    WaitForMultipleObjects(1, &CallDone, FALSE, INFINITE);
}

static void DrawBarCall(DialogCall*) { DrawBar(); }

static void OnProgress(void*, int32_t position) {
    // The run sends one position per 1 KiB window of a wildcard search, and
    // most repeat the last: they change nothing, so they are not sent on.
    // The last position plus one: 0 before the first (no initialised data).
    static uint32_t shownPlusOne;
    if ((uint32_t)position + 1u == shownPlusOne) return;
    shownPlusOne = (uint32_t)position + 1u;
    if (SetBarPosition(position)) RunOnDialogThread(DrawBarCall, NULL);
}

// The status line reads as before the run once the run is idle.
// The run is idle between its checks and its patching too, for an instant:
// the line then keeps the last phase's text until the next phase's replaces
// it, rather than being painted twice over (each painting, as each of the
// bar's, waits on the display under Wine).
static bool IdlePending;

static void ShowIdle() {
    if (!IdlePending) return;
    IdlePending = false;
    ShowReadyStatus(CurrentStep);
    UpdateWindow(GetDlgItem(MainDialog, IDC_STATUS));
}

static void ShowPhase(DialogCall* phase) {
    SetStatusText(phase->text);
    UpdateWindow(GetDlgItem(MainDialog, IDC_STATUS));
}

static void OnPhase(void*, RunPhase phase) {
    IdlePending = phase == PhaseIdle;
    if (IdlePending) return;
    DialogCall call = {0, phase == PhasePatching ? TextPatching : TextCheckingCrc, 0};
    RunOnDialogThread(ShowPhase, &call);
}

// What a box during the run sits over: the status line and the bar as they
// stand.
static void ShowRunState() {
    ShowIdle();
    DrawBar();
}

static void ShowErrorBox(DialogCall* box) {
    ShowRunState();
    ShowRunError((RunError)box->error, box->text, strlen(Utf8Path));
}

static void ShowFatalBox(DialogCall* box) {
    ShowRunState();
    ShowFatalReport(box->error, box->location);
}

static void OnError(void*, RunError error, const char* text) {
    DialogCall box = {error, text, 0};
    RunOnDialogThread(ShowErrorBox, &box);
}

static void ReadBackupWanted(DialogCall* answer) { answer->error = IsBackupWanted(); }

static bool OnBackupWanted(void*) {
    DialogCall answer = {0, 0, 0};
    RunOnDialogThread(ReadBackupWanted, &answer);
    return answer.error != 0;
}

static void OnChecksumFailed(void*, uint32_t error, uintptr_t location) {
    DialogCall box = {error, 0, location};
    RunOnDialogThread(ShowFatalBox, &box);
}

// The box that ends a step that went well: what was written, or that the
// file already was the patch's result and nothing was written.
static void ShowResult(const StepOutcome* outcome) {
    static char text[256];
    const char* shown = text;
    if (outcome->verdict == VerdictAlreadyPatched)
        shown = TextAlreadyPatchedSuffix;
    else
        ComposeResultText("", outcome->written, outcome->truncated, BackupMissing(outcome), text,
                          sizeof text);
    ShowBox(MainDialog, WidePath, shown, TextResultCaption,
            MB_OK | MB_ICONINFORMATION | MB_TASKMODAL);
}

// A path longer than the field's 254 UTF-16 units is refused as one that
// does not open: its cut form may name another file, and that one must not
// be touched. So is one with a lone surrogate, which has no UTF-8 spelling.
static void ReportUnusablePath() {
    static char text[256];
    ComposeRunError(RunOpenFailed, "", TargetUnchanged, false, text, sizeof text);
    ShowRunError(RunOpenFailed, text, 0);
}

// The field's path for the run: the placeholder stays the GBK text the run
// knows as no choice, anything else goes as UTF-8. False when it cannot.
static bool TakeTargetPath() {
    bool whole = ReadTargetText(WidePath);
    static WCHAR placeholder[ReadTargetSize];
    DecodeGbk(TextPlaceholder, placeholder, ReadTargetSize);
    if (lstrcmpW(WidePath, placeholder) == 0) {
        lstrcpyA(Utf8Path, TextPlaceholder);
        return true;
    }
    return whole && Utf8FromWide(WidePath, Utf8Path, sizeof Utf8Path);
}

// The run's thread: the step's run, then nothing.
struct RunCall {
    const char* path;
    RunShell shell;
    StepTerms terms;
    StepOutcome outcome;
};

static DWORD WINAPI RunThread(void* context) {
    RunCall* run = (RunCall*)context;
    RunStepCore(&Patch.steps[CurrentStep], run->path, &run->terms, &run->shell, &run->outcome);
    return 0;
}

// The run works on a thread of its own, and this one waits for it, doing
// only the calls the run hands over (RunOnDialogThread). Input waits in the
// queue until the run ends, as it would if the run worked here. The reason
// is the time a box takes to appear: under Wine it asks the server hundreds
// of times, and on Linux a thread that has just been busy for a while gets
// each answer late (the scheduler wakes the two on different processors):
// the result box after a Start on 256 MiB took 25-30 ms rather than 6-8.
// Without a thread the run works here, as before.
static void RunAside(RunCall* run) {
    if (!CallDone) {
        CallReady = CreateEventW(NULL, FALSE, FALSE, NULL);
        CallDone = CreateEventW(NULL, FALSE, FALSE, NULL);
    }
    // Set before the thread starts: its first call must already go through
    // the events, or it would wait on this thread, which takes no messages.
    RunIsAside = CallReady && CallDone;
    HANDLE waits[2] = {RunIsAside ? CreateThread(NULL, 0, RunThread, run, 0, NULL) : NULL,
                       CallReady};
    if (!waits[0]) {
        RunIsAside = false;
        RunThread(run);
        return;
    }
    while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
        PendingCall(PendingWhat);
        SetEvent(CallDone);
    }
    CloseHandle(waits[0]);
}

static void RunStepOnce() {
    if (!TakeTargetPath()) {
        ReportUnusablePath();
        if (AskContinueAtBreakpoint()) AdvanceStep();
        return;
    }
    RunCall run = {};
    run.path = Utf8Path;
    RunShell& shell = run.shell;
    shell.files = Utf8FileLayer();
    shell.progress = OnProgress;
    shell.phase = OnPhase;
    shell.reportError = OnError;
    shell.backupWanted = OnBackupWanted;
    shell.checksumFailed = OnChecksumFailed;
    StepTerms& terms = run.terms;
    if (CurrentStep < Trailer.stepCount) {
        terms.result = &Trailer.results[CurrentStep];
        terms.versions = &Trailer.versions[CurrentStep];
        StepMinimums(&Trailer, CurrentStep, &terms.minimums, &terms.minimumCount);
    }
    terms.compact = Compact;
    terms.step = CurrentStep;
    RunAside(&run);
    ShowRunState();
    if (run.outcome.error != RunOk) {
        if (AskContinueAtBreakpoint()) AdvanceStep();
        return;
    }
    ShowResult(&run.outcome);
    AdvanceStep();
}

void RunStep() {
    // A Start sent while a run works or its boxes show (another program may
    // send one; a click waits in the queue) is taken when the bar is drawn
    // or a box shows: it is not a second run inside the first.
    static bool running;
    if (running) return;
    running = true;
    RunStepOnce();
    running = false;
}
