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
#include <stdio.h>
#include <string.h>

#include <string>

#include "wine/driver.h"

namespace {

// Prints a message box as: its caption in quotes, then its text, each line
// indented (the text's CR LF become plain line ends).
void PrintBox(HWND box) {
    printf("message box \"%s\":\n  ", WindowText(box).c_str());
    for (char c : ControlText(box, 0xFFFF)) {
        if (c == '\r') continue;
        if (c == '\n')
            printf("\n  ");
        else
            putchar(c);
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

// Starts the patcher, with target as its argument when given, and waits for
// its main dialog; when either fails, says that the patcher showed no what
// and returns the exit code for main, else 0.
int Open(const char* exe, const char* target, Patcher* patcher, const char* what) {
    std::string arguments = target ? "\"" + std::string(target) + "\"" : "";
    std::string error;
    if (!StartPatcher(exe, arguments, "", patcher, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 4;
    }
    if (WaitMainDialog(patcher)) return 0;
    fprintf(stderr, "the patcher showed no %s\n", what);
    StopPatcher(patcher);
    return 1;
}

// Waits for the patcher to end and returns its exit code, or 1 when it does
// not end in time.
int AwaitExit(Patcher* patcher) {
    DWORD code = 0;
    bool ended = WaitExit(patcher, DefaultWaitMs, &code);
    if (!ended) fprintf(stderr, "the patcher did not end\n");
    StopPatcher(patcher);
    return ended ? (int)code : 1;
}

int Pose(const char* what, const char* exe, const char* request, const char* target) {
    bool about = strcmp(what, "about") == 0;
    if (!about && strcmp(what, "main") != 0) {
        fprintf(stderr, "pose main or about, not %s\n", what);
        return 2;
    }
    Patcher patcher;
    if (int failed = Open(exe, target, &patcher, about ? "About box" : "dialog")) return failed;
    HWND shown = patcher.main;
    if (about) {
        ClickButton(patcher.main, IdAbout);
        shown = WaitOtherDialog(&patcher);
        if (!shown) {
            fprintf(stderr, "the patcher showed no About box\n");
            StopPatcher(&patcher);
            return 1;
        }
    }
    Sleep(1000); // let the window and its controls finish painting
    RECT r;
    GetWindowRect(shown, &r);
    char geometry[64];
    snprintf(geometry, sizeof geometry, "%ldx%ld+%ld+%ld", r.right - r.left, r.bottom - r.top,
             r.left, r.top);
    AwaitScreenshot(request, geometry);
    if (about) AnswerBox(shown, IDOK, 5000);
    ClickButton(patcher.main, IdCancel);
    return AwaitExit(&patcher);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 5 && strcmp(argv[1], "--pose") == 0)
        return Pose(argv[2], argv[3], argv[4], argc >= 6 ? argv[5] : NULL);
    if (argc < 3 || argv[1][0] == '-') {
        fprintf(stderr,
                "usage: demo_driver PATCHER.EXE TARGET [SHOT-REQUEST-FILE]\n"
                "       demo_driver --pose main|about PATCHER.EXE SHOT-REQUEST-FILE [TARGET]\n");
        return 2;
    }
    Patcher patcher;
    if (int failed = Open(argv[1], argv[2], &patcher, "dialog")) return failed;
    printf("window: %s\n", WindowText(patcher.main).c_str());
    bool shotTaken = argc < 4;
    for (int step = 0; step < 64; step++) {
        ClickButton(patcher.main, IdStart);
        // Each press brings one box or two (an error, then the skip
        // question); Start is pressed again only once no box follows.
        int wait = DefaultWaitMs;
        while (HWND box = WaitOtherDialog(&patcher, wait)) {
            PrintBox(box);
            if (!shotTaken) {
                AwaitScreenshot(argv[3], "");
                shotTaken = true;
            }
            // Yes to a skip question, OK otherwise.
            AnswerBox(box, GetDlgItem(box, IDYES) ? IDYES : IDOK, 5000);
            wait = 700;
        }
        DWORD code;
        if (WaitExit(&patcher, 200, &code)) break;
    }
    int code = AwaitExit(&patcher);
    printf("exit code: %d\n", code);
    return code;
}
