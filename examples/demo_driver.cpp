// Drives a patcher where no one can: the demo's run through every step, and
// the poses that docs/screenshots.sh photographs.
//
//   demo_driver PATCHER.EXE TARGET [SHOT-REQUEST-FILE]
//
// Runs the patch as a user who accepts each proposal would: press Start,
// read each message box, print its caption and text and answer it (Yes to a
// skip question, OK otherwise), until the patcher ends. When a shot request
// file is named, the driver creates it while the first result box is open
// and waits (up to 10 s) for the file to disappear, so that a screenshot can
// be taken from outside.
//
//   demo_driver --pose main|about PATCHER.EXE SHOT-REQUEST-FILE [TARGET]
//
// Opens the patcher (with TARGET as its argument when given), and for
// "about" its About box, then asks for a screenshot the same way; the
// request file holds the window's rectangle as X geometry (WxH+X+Y, screen
// pixels) so that the picture can be cut to it. Then closes everything.
#include <windows.h>

#include <stdio.h>
#include <string.h>

namespace {

struct Found {
    DWORD process;
    HWND window;
    HWND owner; // for boxes: the one owned by this window, or 0 for any
};

BOOL CALLBACK FindDialogOfProcess(HWND window, LPARAM param) {
    Found* found = (Found*)param;
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    char cls[32];
    if (process != found->process || !IsWindowVisible(window)) return TRUE;
    if (!GetClassNameA(window, cls, sizeof cls) || strcmp(cls, "#32770") != 0) return TRUE;
    if (found->owner && GetWindow(window, GW_OWNER) != found->owner) return TRUE;
    found->window = window;
    return FALSE;
}

HWND WaitForWindow(DWORD process, HWND owner, HANDLE processHandle, int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 50) {
        Found found = {process, 0, owner};
        EnumWindows(FindDialogOfProcess, (LPARAM)&found);
        if (found.window) return found.window;
        if (WaitForSingleObject(processHandle, 50) == WAIT_OBJECT_0) return 0;
    }
    return 0;
}

void PrintWindowText(const char* label, HWND window) {
    char text[2048] = "";
    GetWindowTextA(window, text, sizeof text);
    printf("%s%s\n", label, text);
}

// Prints a message box as: its caption in quotes, then its text, each line
// indented (the text's CR LF become plain line ends).
void PrintBox(HWND box) {
    char caption[512] = "";
    GetWindowTextA(box, caption, sizeof caption);
    printf("message box \"%s\":\n  ", caption);
    char text[4096] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    for (const char* c = text; *c; c++) {
        if (*c == '\r') continue;
        if (*c == '\n') printf("\n  ");
        else putchar(*c);
    }
    printf("\n");
    fflush(stdout);
}

// Creates the request file, holding geometry (may be empty), and waits up
// to 10 s for the photographer to remove it.
void AwaitScreenshot(const char* request, const char* geometry) {
    HANDLE f = CreateFileA(request, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD done = 0;
    WriteFile(f, geometry, (DWORD)strlen(geometry), &done, NULL);
    CloseHandle(f);
    for (int waited = 0; waited < 10000 && GetFileAttributesA(request) != INVALID_FILE_ATTRIBUTES;
         waited += 100)
        Sleep(100);
}

bool StartPatcher(const char* patcher, const char* target, PROCESS_INFORMATION* pi) {
    char command[4096];
    if (target) snprintf(command, sizeof command, "\"%s\" \"%s\"", patcher, target);
    else snprintf(command, sizeof command, "\"%s\"", patcher);
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    if (CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, pi)) return true;
    fprintf(stderr, "cannot start %s (error %lu)\n", patcher, GetLastError());
    return false;
}

// Waits for the patcher to end and returns its exit code, or 1 when it does
// not end in time.
int AwaitExit(const PROCESS_INFORMATION& pi) {
    if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) {
        fprintf(stderr, "the patcher did not end\n");
        TerminateProcess(pi.hProcess, 1);
        return 1;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return (int)code;
}

enum { IdAbout = 3 }; // the main dialog's About button

int Pose(const char* what, const char* patcher, const char* request, const char* target) {
    bool about = strcmp(what, "about") == 0;
    if (!about && strcmp(what, "main") != 0) {
        fprintf(stderr, "pose main or about, not %s\n", what);
        return 2;
    }
    PROCESS_INFORMATION pi;
    if (!StartPatcher(patcher, target, &pi)) return 4;
    HWND dialog = WaitForWindow(pi.dwProcessId, 0, pi.hProcess, 20000);
    HWND shown = dialog;
    if (dialog && about) {
        PostMessageA(dialog, WM_COMMAND, IdAbout, 0);
        shown = WaitForWindow(pi.dwProcessId, dialog, pi.hProcess, 20000);
    }
    if (!shown) {
        fprintf(stderr, "the patcher showed no %s\n", about ? "About box" : "dialog");
        TerminateProcess(pi.hProcess, 1);
        return 1;
    }
    Sleep(1000); // let the window and its controls finish painting
    RECT r;
    GetWindowRect(shown, &r);
    char geometry[64];
    snprintf(geometry, sizeof geometry, "%ldx%ld+%ld+%ld", r.right - r.left, r.bottom - r.top,
             r.left, r.top);
    AwaitScreenshot(request, geometry);
    if (about) {
        PostMessageA(shown, WM_COMMAND, IDOK, 0);
        for (int waited = 0; waited < 5000 && IsWindow(shown); waited += 50) Sleep(50);
    }
    PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    return AwaitExit(pi);
}

// Answers a message box: Yes where there is a Yes button, OK otherwise.
void AnswerBox(HWND box) {
    HWND yes = GetDlgItem(box, IDYES);
    PostMessageA(box, WM_COMMAND, yes ? IDYES : IDOK, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && strcmp(argv[1], "--pose") == 0)
        return Pose(argv[2], argv[3], argv[4], argc >= 6 ? argv[5] : NULL);
    if (argc < 3 || argv[1][0] == '-') {
        fprintf(stderr, "usage: demo_driver PATCHER.EXE TARGET [SHOT-REQUEST-FILE]\n"
                        "       demo_driver --pose main|about PATCHER.EXE SHOT-REQUEST-FILE [TARGET]\n");
        return 2;
    }
    PROCESS_INFORMATION pi;
    if (!StartPatcher(argv[1], argv[2], &pi)) return 4;
    HWND dialog = WaitForWindow(pi.dwProcessId, 0, pi.hProcess, 20000);
    if (!dialog) {
        fprintf(stderr, "the patcher showed no dialog\n");
        TerminateProcess(pi.hProcess, 1);
        return 1;
    }
    PrintWindowText("window: ", dialog);
    bool shotTaken = argc < 4;
    for (int step = 0; step < 64; step++) {
        PostMessageA(dialog, WM_COMMAND, IDOK, 0); // the Start button
        // Each press brings one box or two (an error, then the skip
        // question); Start is pressed again only once no box follows.
        int wait = 20000;
        while (HWND box = WaitForWindow(pi.dwProcessId, dialog, pi.hProcess, wait)) {
            PrintBox(box);
            if (!shotTaken) {
                AwaitScreenshot(argv[3], "");
                shotTaken = true;
            }
            AnswerBox(box);
            for (int waited = 0; waited < 5000 && IsWindow(box); waited += 50) Sleep(50);
            wait = 700;
        }
        if (WaitForSingleObject(pi.hProcess, 200) == WAIT_OBJECT_0) break;
    }
    int code = AwaitExit(pi);
    printf("exit code: %d\n", code);
    return code;
}
