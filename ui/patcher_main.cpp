// The patcher's entry point: finds the patch block appended to its own file,
// reads it, runs the main dialog until it closes and releases the patch.
#include <windows.h>
#include <commctrl.h>
#include <stdlib.h>
#include <string.h>

#include "patchdata/patcher_file.h"
#include "platform/file.h"
#include "resources/resource.h"
#include "ui/dialog_texts.h"
#include "ui/patcher.h"
#include "ui/texts.h"

static uint8_t Marker[MarkerLength];
PatchTrailer Trailer;

// The marker lives only as UTF-16 string 999, so the program file itself has
// no 8-bit copy that the backward scan could mistake for a block.
static void LoadMarker(HINSTANCE module) {
    WCHAR text[MarkerLength + 1];
    memset(text, 0, sizeof text);
    LoadStringW(module, IDS_MARKER, text, MarkerLength + 1);
    for (int i = 0; i < MarkerLength; i++) Marker[i] = (uint8_t)text[i];
}

// Reads the block after the last marker of the program's own file into
// Patch and Trailer. Returns false when there is none, or the file cannot be
// read.
static bool LoadOwnPatch(HINSTANCE module, PatchReadStatus* status) {
    static char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(module, path, sizeof path);
    if (length == 0 || length >= sizeof path) return false;
    FileBytes image;
    if (!FileReadAll(path, &image)) return false;
    static PatcherFile own;
    *status = ReadPatcherFile(image.bytes, image.size, Marker, &Patch, &own);
    Trailer = own.trailer;
    FileBytesRelease(&image);
    return *status != PatchReadNoMarker;
}

// A one-step patch takes its target from the first command-line argument.
static void TakeCommandLineTarget() {
    const char* commandLine = GetCommandLineA();
    size_t size = strlen(commandLine) + 1;
    char* target = (char*)malloc(size);
    if (!target) return;
    FirstCommandLineArgument(commandLine, target, size);
    TargetPath = target;
}

// The main dialog's progress bar needs its class before the dialog exists.
static void RegisterProgressClass() {
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_PROGRESS_CLASS;
    InitCommonControlsEx(&controls);
}

int WINAPI WinMain(HINSTANCE module, HINSTANCE, LPSTR, int) {
    LoadMarker(module);
    PatchReadStatus status = PatchReadOk;
    if (!LoadOwnPatch(module, &status)) ExitProcess(0);
    // A block that breaks the format is refused as a whole: patching with a
    // part of it could leave the target half changed.
    if (status != PatchReadOk) {
        MessageBoxA(NULL, TextDamagedBlock, TextErrorCaption, MB_OK | MB_ICONERROR | MB_TASKMODAL);
        ExitProcess(1);
    }
    if (Patch.header.stepCount == 1) TakeCommandLineTarget();
    RegisterProgressClass();
    DialogBoxParamA(module, MAKEINTRESOURCEA(IDD_MAIN), NULL, MainDialogProc, 0);
    ReleaseOperations(&Patch);
    ExitProcess(0);
}

// The process starts here rather than in the C run-time's start-up code: the
// program has no constructors, no argv and no atexit work, and leaving that
// code out keeps the file small. msvcrt.dll initialises itself on loading.
extern "C" void PatcherStart() {
    WinMain(GetModuleHandleA(NULL), NULL, GetCommandLineA(), SW_SHOWDEFAULT);
}
