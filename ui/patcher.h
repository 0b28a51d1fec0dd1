// The patcher's windows: the main dialog, target selection, the step texts,
// the patch run and the About box, with the process-wide state they share.
// Everything here runs on the one GUI thread.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <stdint.h>

#include "patchdata/compact.h"
#include "patchdata/trailer.h"
#include "patchdata/patchdata.h"

// --- process-wide state -------------------------------------------------------

extern PatchData Patch;      // filled by start-up, read-only afterwards
extern PatchTrailer Trailer; // the block's trailer; stepCount 0 when it has none
extern const CompactSection*
    Compact;                // the block's compact section; its stream lies in the own image
extern uint8_t CurrentStep; // the step that Start runs; only AdvanceStep moves it
extern WCHAR* TargetPath;   // the command-line target of a one-step patch, or null
extern HWND MainDialog;     // owner of every other window and message box
extern HWND ProgressBar;    // IDC_PROGRESS, range 0 to 100

// --- main dialog ----------------------------------------------------------------

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void SetStartCaption(const char* text);

// --- target selection -----------------------------------------------------------

// A step's targetName (GBK), or the placeholder for a describing one.
void ShowTargetText(const char* text);
void BrowseForTarget(uint8_t step);
void OnDropFiles(HWND window, HDROP drop);
// The target field's text, at most 254 UTF-16 units, into buffer
// (ReadTargetSize units). False when the field held more than that and the
// text was cut.
enum { ReadTargetSize = 255 };
bool ReadTargetText(WCHAR* buffer);

// --- step texts -----------------------------------------------------------------

// The step's texts: caption line, notes, step information and status line.
void ShowStepInfo(uint8_t step);
// The status line alone, as it reads while the step waits for Start: what a
// run puts back when it ends (the other texts stay as they were, and
// setting them again would only repaint them).
void ShowReadyStatus(uint8_t step);
void SetStatusText(const char* text);

// --- progress bar ---------------------------------------------------------------

// Puts the bar's own window procedure in front of the control's: it answers
// PBM_GETPOS with the last position, drawn or not.
void HoldBarPositions();
// A position of the run: the bar takes it at once. True when the bar is to
// be drawn (DrawBar): about 33 ms have passed since the last drawing, or
// the position is 100.
bool SetBarPosition(int32_t position);
// Draws the bar at its position now, and peeks at the queue.
void DrawBar();

// --- patch run ------------------------------------------------------------------

void RunStep();

// --- About box ------------------------------------------------------------------

void ShowAbout();

// --- fatal report ---------------------------------------------------------------

// A file failure while the checksum reads the target: shows the runtime
// error report and ends the process with error as its exit code.
void ShowFatalReport(uint32_t error, uintptr_t location);
