// Drives a patcher through every step as a user who accepts each proposal
// would: press Start, read each message box, print its caption and text and
// answer it (Yes to a skip question, OK otherwise), until the patcher ends.
// Used by the demo where there is no display to show the dialog on.
//
//   demo_driver PATCHER.EXE TARGET [SHOT-REQUEST-FILE]
//
// When a shot request file is named, the driver creates it while the first
// result box is open and waits (up to 10 s) for the file to disappear, so
// that a screenshot can be taken from outside.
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

void PrintBox(HWND box) {
    PrintWindowText("[", box);
    char text[4096] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    printf("%s\n", text);
    fflush(stdout);
}

void AwaitScreenshot(const char* request) {
    HANDLE f = CreateFileA(request, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) return;
    CloseHandle(f);
    for (int waited = 0; waited < 10000 && GetFileAttributesA(request) != INVALID_FILE_ATTRIBUTES;
         waited += 100)
        Sleep(100);
}

// Answers a message box: Yes where there is a Yes button, OK otherwise.
void AnswerBox(HWND box) {
    HWND yes = GetDlgItem(box, IDYES);
    PostMessageA(box, WM_COMMAND, yes ? IDYES : IDOK, 0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: demo_driver PATCHER.EXE TARGET [SHOT-REQUEST-FILE]\n");
        return 2;
    }
    char command[4096];
    snprintf(command, sizeof command, "\"%s\" \"%s\"", argv[1], argv[2]);
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
        fprintf(stderr, "cannot start %s (error %lu)\n", argv[1], GetLastError());
        return 4;
    }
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
                AwaitScreenshot(argv[3]);
                shotTaken = true;
            }
            AnswerBox(box);
            for (int waited = 0; waited < 5000 && IsWindow(box); waited += 50) Sleep(50);
            wait = 700;
        }
        if (WaitForSingleObject(pi.hProcess, 200) == WAIT_OBJECT_0) break;
    }
    if (WaitForSingleObject(pi.hProcess, 20000) != WAIT_OBJECT_0) {
        fprintf(stderr, "the patcher did not end\n");
        TerminateProcess(pi.hProcess, 1);
        return 1;
    }
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    printf("exit code: %lu\n", code);
    return (int)code;
}
