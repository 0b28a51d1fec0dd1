// The progress bar during a run: every position reaches it, and it is drawn
// at most about 30 times a second, and always at a pass's end.
//
// Under Wine the progress control repaints at once on every PBM_SETPOS, and
// even with its drawing turned off each one still asks the server and the
// display about its window: 0.4 ms and more a position, as much as the
// run's own work on a hundredth of a large file. So the bar keeps the
// position itself: the run's thread sets it, the bar's window procedure put
// in front of the control's answers PBM_GETPOS with it, and the control
// gets it when the bar is drawn.
#include "ui/patcher.h"

#include <commctrl.h>

enum { BarDrawMs = 33 }; // about 30 drawings a second

static WNDPROC ControlProc;
// The bar's position, drawn or not: set by the run's thread, read here.
static volatile LRESULT Position;

static LRESULT CALLBACK BarProc(HWND bar, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == PBM_GETPOS) return Position;
    return CallWindowProcW(ControlProc, bar, message, wParam, lParam);
}

void HoldBarPositions() {
    ControlProc = (WNDPROC)SetWindowLongPtrW(ProgressBar, GWLP_WNDPROC, (LONG_PTR)BarProc);
}

void DrawBar() {
    SendMessageA(ProgressBar, PBM_SETPOS, (WPARAM)Position, 0); // paints at once when it moved
    // The dialog's thread takes no messages during a run but in the calls
    // the run hands it: a peek (which takes nothing from the queue) tells
    // Windows that the program is alive, and answers the messages other
    // programs send, a PBM_GETPOS among them.
    MSG message;
    PeekMessageA(&message, NULL, 0, 0, PM_NOREMOVE);
}

bool SetBarPosition(int32_t position) {
    static DWORD drawnAt;
    // Taken at once, without a message: the run's thread would wait for the
    // dialog's to answer each one.
    Position = position;
    DWORD now = GetTickCount();
    // A pass's end is always drawn; the 0 of the next pass, like any other
    // position, when its time comes (the run's end draws the bar too).
    if (position != 100 && now - drawnAt < BarDrawMs) return false;
    drawnAt = now;
    return true;
}
