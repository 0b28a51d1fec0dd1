// The one fatal path: a file failure while the checksum reads the target.
#include "ui/patcher.h"

#include "ui/texts.h"
#include "ui/wide_text.h"

void ShowFatalReport(uint32_t error, uintptr_t location) {
    // The location is shown relative to the program's load address, so the
    // same build reports the same place wherever the loader put it.
    uintptr_t base = (uintptr_t)GetModuleHandleA(NULL);
    char text[64];
    ComposeFatalReport(error, (uint32_t)(location - base), text, sizeof text);
    ShowBox(NULL, NULL, text, "Error", 0);
    ExitProcess(error);
}
