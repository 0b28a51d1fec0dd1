// The texts that the patcher's windows show, composed from the patch data.
// Portable, so that the native tests check them byte for byte; the dialog
// code only hands the results to the 8-bit window functions.
//
// Every Compose function writes into out (outSize bytes, always
// zero-terminated; a text that does not fit is cut) and returns the length
// written.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "patchdata/patchdata.h"

// Room for the longest composition: three labels and three 255-byte texts.
enum { UiTextSize = 1024 };

// A target name whose first and last bytes are double quotes describes the
// file rather than naming it. One quote alone counts; an empty text does not.
bool IsQuotedName(const char* text, size_t length);

// The three lines of the step information: name (without the describing
// quotes), size text or "-", date text or "-". A step that knows several
// builds (knownBuilds: the trailer lists them) shows two: the name and the
// size text, which lists the builds' sizes, whether or not one size is
// checked.
size_t ComposeStepInfo(const PatchStep* step, bool knownBuilds, char* out, size_t outSize);

// The idle status line: "就绪 " for a one-step patch, "就绪 [步进 i/n]" else.
size_t ComposeReadyStatus(unsigned step, unsigned stepCount, char* out, size_t outSize);

// The About box's text: the two welcome lines, then the patch's about text.
size_t ComposeAboutText(const PatchHeader* header, char* out, size_t outSize);

// The fatal report: "Runtime error     at 00000000" with the error number
// right-aligned before " at" and the location in hex over the zeros.
size_t ComposeFatalReport(uint32_t error, uint32_t location, char* out, size_t outSize);

// The open-file dialog's filter list from a "description|pattern|..." text:
// every '|' byte becomes a zero byte and the list ends with two zero bytes.
// Null for an empty text (or when memory runs out); release with free.
char* BuildFilterList(const char* filter);

// The first argument after the program's own name, split as the run-time
// splits a command line: blanks and control characters separate arguments,
// double quotes open and close a quoted stretch and are dropped. out needs
// room for strlen(commandLine) + 1 bytes at most. Returns the length.
size_t FirstCommandLineArgument(const char* commandLine, char* out, size_t outSize);
