#include "ui/texts.h"

#include <stdlib.h>
#include <string.h>

#include "engine/gbk_texts.h"
#include "ui/dialog_texts.h"
#include "engine/text_append.h"

bool IsQuotedName(const char* text, size_t length) {
    return length >= 1 && text[0] == '"' && text[length - 1] == '"';
}

size_t ComposeStepInfo(const PatchStep* step, bool knownBuilds, char* out, size_t outSize) {
    size_t used = 0;
    if (outSize) out[0] = 0;
    const PatchText* name = &step->targetName;
    AppendText(out, outSize, &used, TextNameLabel);
    if (IsQuotedName(name->bytes, name->length))
        AppendBytes(out, outSize, &used, name->bytes + 1,
                    name->length >= 2 ? name->length - 2u : 0u);
    else
        AppendBytes(out, outSize, &used, name->bytes, name->length);
    AppendText(out, outSize, &used, TextSizeLabel);
    if (knownBuilds) {
        // The builds' sizes as the writer listed them; a date would belong
        // to one build only, so there is none.
        AppendBytes(out, outSize, &used, step->sizeText.bytes, step->sizeText.length);
        return used;
    }
    if (step->checkSize) {
        AppendBytes(out, outSize, &used, step->sizeText.bytes, step->sizeText.length);
        AppendText(out, outSize, &used, "\r\n");
    } else {
        AppendText(out, outSize, &used, TextNoSize);
    }
    AppendText(out, outSize, &used, TextDateLabel);
    if (step->showDate)
        AppendBytes(out, outSize, &used, step->dateText.bytes, step->dateText.length);
    else
        AppendText(out, outSize, &used, TextNoDate);
    return used;
}

size_t ComposeReadyStatus(unsigned step, unsigned stepCount, char* out, size_t outSize) {
    size_t used = 0;
    if (outSize) out[0] = 0;
    AppendText(out, outSize, &used, TextReady);
    if (stepCount <= 1) {
        AppendText(out, outSize, &used, " ");
        return used;
    }
    char number[24];
    AppendText(out, outSize, &used, TextStepCounterOpen);
    FormatDecimal(step + 1, number);
    AppendText(out, outSize, &used, number);
    AppendText(out, outSize, &used, "/");
    FormatDecimal(stepCount, number);
    AppendText(out, outSize, &used, number);
    AppendText(out, outSize, &used, "]");
    return used;
}

size_t ComposeAboutText(const PatchHeader* header, char* out, size_t outSize) {
    size_t used = 0;
    if (outSize) out[0] = 0;
    AppendText(out, outSize, &used, TextWelcome);
    AppendBytes(out, outSize, &used, header->aboutText.bytes, header->aboutText.length);
    return used;
}

size_t ComposeFatalReport(uint32_t error, uint32_t location, char* out, size_t outSize) {
    // "Runtime error" takes columns 0 to 12; the number ends in column 16,
    // just before " at". Up to four digits fit over the blanks; a longer
    // number moves the rest of the text right instead of eating "error".
    static const char Head[] = "Runtime error";
    enum { HeadLength = 13, NumberEnd = 17 };
    char digits[24];
    size_t count = FormatDecimal(error, digits);
    char text[64];
    memcpy(text, Head, HeadLength);
    size_t at = HeadLength;
    while (at + count < NumberEnd) text[at++] = ' ';
    memcpy(text + at, digits, count);
    at += count;
    memcpy(text + at, " at 00000000", 12);
    at += 12;
    static const char Hex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < 8; i++) text[at - 1 - i] = Hex[(location >> (4 * i)) & 0xF];
    size_t used = 0;
    if (outSize) out[0] = 0;
    AppendBytes(out, outSize, &used, text, at);
    return used;
}

char* BuildFilterList(const char* filter) {
    size_t length = strlen(filter);
    if (length == 0) return 0;
    char* list = (char*)malloc(length + 2);
    if (!list) return 0;
    memcpy(list, filter, length + 1);
    // Bytes, not characters: a '|' inside a double-byte character goes too.
    for (size_t i = 0; i < length; i++)
        if (list[i] == '|') list[i] = 0;
    list[length + 1] = 0;
    return list;
}

static bool IsArgumentBlank(char c) {
    unsigned char u = (unsigned char)c;
    return u <= ' ' || u == 127; // the blank and every control character
}

// Copies the argument that starts at *at into out (when out is not null)
// and moves *at past it.
static size_t TakeArgument(const char** at, char* out, size_t outSize) {
    const char* p = *at;
    bool quoted = false;
    size_t used = 0;
    if (out && outSize) out[0] = 0;
    while (*p && (quoted || !IsArgumentBlank(*p))) {
        if (*p == '"')
            quoted = !quoted;
        else if (out)
            AppendBytes(out, outSize, &used, p, 1);
        p++;
    }
    *at = p;
    return used;
}

static const char* SkipBlanks(const char* p) {
    while (*p && IsArgumentBlank(*p)) p++;
    return p;
}

size_t FirstCommandLineArgument(const char* commandLine, char* out, size_t outSize) {
    const char* p = SkipBlanks(commandLine);
    TakeArgument(&p, 0, 0); // the program's own name
    p = SkipBlanks(p);
    return TakeArgument(&p, out, outSize);
}
