// Feeds arbitrary text to the description reader, the way `build` reads a
// file. Whatever the text, the reader must come back (no crash, no stack
// exhausted by deep nesting, no hang), say why when it refuses, and a
// description it reads must be written back out and read again to the same
// block.
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "tool/description.h"
#include "tool/description_writer.h"

namespace {

std::string Body(const PatchData& patch) {
    std::string bytes(PatchBodySize(&patch), '\0');
    WritePatchBody(&patch, (uint8_t*)&bytes[0]);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text((const char*)data, size);
    std::unique_ptr<ToolPatch> patch = NewToolPatch();
    // Originals are looked for in a folder that does not exist, so that no
    // input reads this machine's files.
    DescriptionResult first = ParseDescription(text, "fuzz.toml", "/nonexistent", patch.get());
    if (first.status != DescriptionRead) {
        if (first.errors.empty()) abort();
        return 0;
    }
    if (!first.errors.empty()) abort();
    // The writer knows the block, not the originals or the builds a step
    // lists, which only a description holds.
    for (int i = 0; i < MaxSteps; i++)
        if (!patch->originals[i].empty() || patch->versions[i].count) return 0;
    std::string written = WriteDescription(patch->data, "");
    std::unique_ptr<ToolPatch> again = NewToolPatch();
    DescriptionResult second = ParseDescription(written, "again.toml", "/nonexistent", again.get());
    if (second.status != DescriptionRead) {
        for (const std::string& e : second.errors) fprintf(stderr, "%s\n", e.c_str());
        fprintf(stderr, "the description written back:\n%s", written.c_str());
        abort();
    }
    if (Body(again->data) != Body(patch->data)) abort();
    return 0;
}
