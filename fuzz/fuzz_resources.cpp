// The resource reader on any bytes: inspect reads the resources of
// whatever file it is given. Whatever ReadResources accepts must also be
// written back and read again to the same entries, and branding it must
// either fail with a reason or give a file whose branding reads back.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tool/branding.h"
#include "tool/pe_resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string pe((const char*)data, size);
    ReadBranding(pe);
    PatcherMarksText(pe);
    std::vector<ResourceEntry> entries, again;
    std::string problem;
    if (!ReadResources(pe, &entries, &problem)) return 0;
    // Written, the entries come back in the directory's sorted order (the
    // input's may be any): a second round must then change nothing.
    std::string copy = pe;
    if (!WriteResources(&copy, entries, &problem)) return 0;
    if (!ReadResources(copy, &again, &problem) || again.size() != entries.size()) abort();
    std::vector<ResourceEntry> third;
    std::string second = copy;
    if (!WriteResources(&second, again, &problem) || second != copy) abort();
    if (!ReadResources(second, &third, &problem) || third.size() != again.size()) abort();
    for (size_t i = 0; i < again.size(); i++)
        if (third[i].data != again[i].data || !SameKey(third[i].name, again[i].name)) abort();
    Branding b;
    b.runAsAdmin = true;
    b.product = "P";
    b.version = "1.2";
    std::string branded = pe;
    if (BrandStub(b, &branded).empty() && ReadBranding(branded).fixedVersion != "1.2.0.0") abort();
    return 0;
}
