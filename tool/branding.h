// The author's marks on a patcher: its icon, its version information as
// Explorer shows it, and whether its manifest asks for administrator
// rights. They go into the stub's resources before the block is appended,
// so the trailer and a later signature cover them.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct Branding {
    std::string iconPath;  // for messages; the icon is iconBytes, a .ico file's bytes
    std::string iconBytes; // empty: the stub's own icons stay
    bool runAsAdmin = false;
    // The version information's strings, UTF-8; all empty: none is added.
    std::string product, company, description, version, copyright;
};

bool HasBranding(const Branding& branding);

// Brands the bare stub in place. Empty when done, or what is wrong (a .ico
// that is not one, a version that is not up to four numbers, a stub whose
// resources cannot be rewritten); stub is then unchanged.
std::string BrandStub(const Branding& branding, std::string* stub);

// "1.2.3.4" as the fixed-size version's two words: false unless one to four
// numbers from 0 to 65535 separated by dots (missing ones are 0).
bool ParseFileVersion(const std::string& text, uint32_t* high, uint32_t* low);

struct BrandIcon {
    int width, height; // 256 where the directory says 0
    int bits;          // bits per pixel as the directory gives them
    uint32_t bytes;
};

// What a patcher shows of its branding, read back from its resources.
struct BrandingInfo {
    bool readable = false;                                    // its resources could be read at all
    std::vector<BrandIcon> icons;                             // the images of its "MAINICON" group
    bool hasVersion = false;                                  // it holds version information
    std::string fixedVersion;                                 // "1.2.3.4" from the fixed-size part
    std::vector<std::pair<std::string, std::string>> strings; // name, value (UTF-8)
    std::string executionLevel; // from the manifest; empty when none is named
};

BrandingInfo ReadBranding(const std::string& patcher);
std::string BrandingText(const BrandingInfo& info);
nlohmann::json BrandingJson(const BrandingInfo& info);

// What inspect says of the patcher file beyond its block: whether it is
// signed and by whom, then its branding. Text lines, or two JSON members:
// "signature" (null when unsigned; else offset, size and signer, null when
// not read) and "branding".
std::string PatcherMarksText(const std::string& image);
void AddPatcherMarks(const std::string& image, nlohmann::json* j);
