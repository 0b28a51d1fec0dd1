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
#include "ui/wide_text.h"

static uint8_t Marker[MarkerLength];
PatchTrailer Trailer;
const CompactSection* Compact;

// The marker lives only as UTF-16 string 999, so the program file itself has
// no 8-bit copy that the backward scan could mistake for a block.
static void LoadMarker(HINSTANCE module) {
    WCHAR text[MarkerLength + 1];
    memset(text, 0, sizeof text);
    LoadStringW(module, IDS_MARKER, text, MarkerLength + 1);
    for (int i = 0; i < MarkerLength; i++) Marker[i] = (uint8_t)text[i];
}

// The program's own file, whole, through the wide calls: it may lie in a
// folder that the system's code page has no spelling for.
static bool ReadOwnImage(HINSTANCE module, FileBytes* image) {
    enum { PathUnits = 32768 };
    static WCHAR wide[PathUnits];
    static char path[3 * PathUnits];
    DWORD length = GetModuleFileNameW(module, wide, PathUnits);
    if (length == 0 || length >= PathUnits || !Utf8FromWide(wide, path, sizeof path)) return false;
    const FileLayer* f = Utf8FileLayer();
    PlatformFile file;
    if (!f->open(f->context, path, FileReadOnly, &file)) return false;
    int32_t size = 0, got = 0;
    image->bytes = 0;
    bool ok = f->size(f->context, file, &size) &&
              (image->bytes = (uint8_t*)malloc(size > 0 ? (size_t)size : 1)) != 0 &&
              f->read(f->context, file, image->bytes, size, &got) && got == size;
    f->close(f->context, file);
    image->size = size;
    if (!ok) FileBytesRelease(image);
    return ok;
}

// Reads the block after the last marker of the program's own file into
// Patch and Trailer. Returns false when there is none, or the file cannot be
// read.
static bool LoadOwnPatch(HINSTANCE module, PatchReadStatus* status) {
    FileBytes image;
    if (!ReadOwnImage(module, &image)) return false;
    static PatcherFile own;
    *status = ReadPatcherFile(image.bytes, image.size, Marker, &Patch, &own);
    Trailer = own.trailer;
    Compact = &own.compact;
    // The steps' programs are decoded from the image while they run.
    if (!own.compact.stream) FileBytesRelease(&image);
    return *status != PatchReadNoMarker;
}

// A one-step patch takes its target from the first command-line argument.
// The wide command line is split in UTF-8, whose bytes of other scripts are
// never blanks or quotes, and the argument turned back into UTF-16.
static void TakeCommandLineTarget() {
    const WCHAR* commandLine = GetCommandLineW();
    int size = 3 * lstrlenW(commandLine) + 1;
    // The line, then its argument; the argument's UTF-16 form needs no more
    // units than its UTF-8 form has bytes.
    char* line = (char*)malloc((size_t)size * 2);
    if (!line) return;
    char* argument = line + size;
    WCHAR* target = 0;
    if (WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, line, size, NULL, NULL)) {
        int room = (int)FirstCommandLineArgument(line, argument, (size_t)size) + 1;
        target = (WCHAR*)malloc((size_t)room * sizeof(WCHAR));
        if (target) MultiByteToWideChar(CP_UTF8, 0, argument, -1, target, room);
    }
    if (target) TargetPath = target;
    free(line);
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
        ShowBox(NULL, NULL, TextDamagedBlock, TextErrorCaption,
                MB_OK | MB_ICONERROR | MB_TASKMODAL);
        ExitProcess(1);
    }
    if (Patch.header.stepCount == 1) TakeCommandLineTarget();
    RegisterProgressClass();
    // The wide form: the 8-bit one would give the template's texts to the
    // controls in the system's code page, which may have no spelling for them.
    DialogBoxParamW(module, MAKEINTRESOURCEW(IDD_MAIN), NULL, MainDialogProc, 0);
    ReleaseOperations(&Patch);
    ExitProcess(0);
}

// The process starts here rather than in the C run-time's start-up code: the
// program has no constructors, no argv and no atexit work, and leaving that
// code out keeps the file small. msvcrt.dll initialises itself on loading.
extern "C" void PatcherStart() { WinMain(GetModuleHandleA(NULL), NULL, NULL, SW_SHOWDEFAULT); }
