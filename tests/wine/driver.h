// Drives a running patcher the way a person at the screen would: it finds
// the patcher's dialogs among the desktop's windows, reads what they show,
// types into the target field, presses buttons and keys, answers message
// boxes and waits for the process to end. Built for Windows and run under
// Wine in a virtual display, by the end-to-end tests and by the demo's
// driver (examples/demo_driver.cpp).
//
// Every wait is bounded: a function that waits takes a limit in
// milliseconds and reports failure when it passes, so a stuck patcher fails
// its test instead of hanging the suite. StopPatcher kills what is left.
//
// Texts are the ANSI bytes the windows hold (GBK under code page 936), read
// and written with the 8-bit messages, so they compare byte for byte with
// the patcher's own texts.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// Every wait ends as soon as what it waits for is there, so the limit only
// costs time when a test fails; it is generous for a slow or busy machine,
// where Wine may take seconds to start a process.
enum { DefaultWaitMs = 20000, DefaultPollMs = 20 };

// Control ids of the patcher's dialogs, as a person's test script names
// them; kept here rather than taken from the program's own header so that a
// wrong id there shows.
enum {
    IdStart = 1,
    IdCancel = 2,
    IdAbout = 3,
    IdProgress = 1000,
    IdStepIcon = 1010,
    IdCaption = 1110,
    IdNotes = 1111,
    IdStepInfo = 1112,
    IdStatus = 1113,
    IdTarget = 2222,
    IdBrowse = 3333,
    IdBackup = 4444,
    IdLink1 = 2000,
    IdLink2 = 2001,
};

struct Patcher {
    PROCESS_INFORMATION process;
    HWND main; // the main dialog once WaitMainDialog has found it
    bool running;
};

// Starts exe with the given argument text (appended to the quoted exe name
// as the whole command line) in the folder dir. Returns false and an
// explanation when the process cannot be started.
bool StartPatcher(const std::string& exe, const std::string& arguments, const std::string& dir,
                  Patcher* patcher, std::string* error);

// Ends the process if it still runs (TerminateProcess) and closes its
// handles. Safe to call twice.
void StopPatcher(Patcher* patcher);

// Waits for the process to end; true with its exit code when it did.
bool WaitExit(Patcher* patcher, int limitMs, DWORD* exitCode);
bool HasExited(Patcher* patcher);

// The process's visible top-level windows, in z-order.
std::vector<HWND> ProcessWindows(const Patcher* patcher);

// The process's visible top-level dialogs (class "#32770"), in z-order.
std::vector<HWND> ProcessDialogs(const Patcher* patcher);

// Waits for the main dialog: the process's visible dialog that has no
// owner. Stores it in patcher->main.
HWND WaitMainDialog(Patcher* patcher, int limitMs = DefaultWaitMs);

// Waits for a visible dialog of the process other than the main dialog
// (a message box, the About box, the open-file dialog). With a title given,
// only a window with that title counts. Returns null when none came. It
// looks every pollMs: a timing wants a finer look than a test does.
HWND WaitOtherDialog(const Patcher* patcher, int limitMs = DefaultWaitMs,
                     const char* title = nullptr, int pollMs = DefaultPollMs);

// Waits until window is gone (destroyed or hidden).
bool WaitGone(HWND window, int limitMs = DefaultWaitMs);

// Waits until the main dialog takes input again: enabled, with no other
// dialog of the process open. This is how a test knows that a handler has
// run to its end.
bool WaitIdle(const Patcher* patcher, int limitMs = DefaultWaitMs);

// Texts, through WM_GETTEXT so that edit controls of another process answer
// with their contents.
std::string WindowText(HWND window);
std::string ControlText(HWND dialog, int id);
std::string ClassName(HWND window);

// Puts text into an edit control with WM_SETTEXT, as a paste would.
void SetControlText(HWND dialog, int id, const std::string& text);

// Clicks a button: BM_CLICK, posted so that a handler which opens a modal
// box does not block the driver; the button itself then sends its
// BN_CLICKED as a mouse click would.
void ClickButton(HWND dialog, int id);

// Presses and releases a key at the control that has the keyboard focus in
// the window's thread, as a keyboard would deliver it: WM_KEYDOWN and
// WM_KEYUP posted to the focused control, so the dialog manager's own
// keyboard handling (default button, Esc) decides what happens.
bool PressKey(HWND window, WORD key);

// The close button of the title bar: WM_SYSCOMMAND SC_CLOSE.
void CloseFromTitleBar(HWND window);

// Button state, progress position, visibility.
int CheckState(HWND dialog, int id);
void SetCheck(HWND dialog, int id, bool ticked); // a click when it differs
int ProgressPosition(HWND dialog, int id);
bool IsControlVisible(HWND dialog, int id);
HWND FocusedControl(HWND window);

enum BoxIcon { IconNone, IconError, IconWarning, IconInformation, IconQuestion, IconUnknown };
const char* BoxIconName(BoxIcon icon);

// What a message box shows.
struct MessageBoxView {
    HWND window;
    std::string caption;
    std::string text;
    std::vector<int> buttons; // ids of the visible buttons (IDOK, IDYES, ...)
    int defaultButton;        // the id of the default push button, 0 if none
    BoxIcon icon;
    HWND owner;
    bool topmost;
};

MessageBoxView ReadMessageBox(HWND box);

// Waits for the next message box of the process and reads it.
bool WaitMessageBox(const Patcher* patcher, MessageBoxView* view, int limitMs = DefaultWaitMs);

// Answers a box by clicking the button with that id, and waits for the box
// to go away.
bool AnswerBox(HWND box, int id, int limitMs = DefaultWaitMs);

// Hands the process a drop of files on window: a DROPFILES block with the
// 8-bit names is written into the patcher's memory and WM_DROPFILES posted
// with its address as the drop handle. The shell's DragQueryFileA reads
// the block through GlobalLock, which passes such a plain pointer through.
bool DropFiles(Patcher* patcher, HWND window, const std::vector<std::string>& names);

// Waits until the messages posted to the dialog's thread so far have been
// handled: the edit control editId gets its modified flag cleared at once
// and set again by a posted EM_SETMODIFY, which the thread takes only after
// everything posted before it. This is how a test knows that a posted
// message which shows nothing (an ignored drop, a key that does nothing)
// has been dealt with.
bool FlushPosted(HWND dialog, int editId, int limitMs = DefaultWaitMs);

// Alt together with key at the focused control (WM_SYSKEYDOWN, WM_SYSKEYUP),
// as Alt+F4 reaches a window from the keyboard.
bool PressAltKey(HWND window, WORD key);

// A control's rectangle in the client coordinates of its dialog.
RECT ControlRect(HWND dialog, int id);

// The low or high limit of a progress bar (PBM_GETRANGE answers either one
// as its result, so nothing needs to cross into the other process).
int ProgressLimit(HWND dialog, int id, bool high);

// The texts of a combo box's items, as GBK.
std::vector<std::string> ComboItems(HWND combo);

// The child windows of window, all levels, in z-order.
std::vector<HWND> ChildWindows(HWND window);

// One line per child: id, class, visibility and text; for failure messages.
std::string DescribeChildren(HWND window);

// Clicks into a control with the left mouse button (posted button down and
// up at its centre), which gives an edit control the focus as a click does.
void ClickInto(HWND dialog, int id);
