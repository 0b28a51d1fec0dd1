// The resources of a Windows program (PE32, or PE32+ for the x86_64 test
// build), read as a flat list and written back as a new resource section. The tool brands the patcher
// stub with it: the stub is linked so that its resources are its last
// section, which can then grow or shrink without moving anything else.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

enum : uint16_t {
    ResourceIcon = 3,
    ResourceGroupIcon = 14,
    ResourceVersion = 16,
    ResourceManifest = 24,
};

// A type or a name: a number, or a UTF-16 name when name is not empty.
struct ResourceKey {
    uint16_t id;
    std::u16string name;
};

struct ResourceEntry {
    ResourceKey type;
    ResourceKey name;
    uint16_t language;
    uint32_t codePage;
    std::string data;
};

bool SameKey(const ResourceKey& a, const ResourceKey& b);

// Every resource of the image in pe, in the order of its directory.
// False with problem when pe is no PE image or its directory is broken.
bool ReadResources(const std::string& pe, std::vector<ResourceEntry>* entries,
                   std::string* problem);

// Replaces the resource section of pe, which must be the image's last
// section and end the file, by one that holds entries; fixes the section's
// sizes, SizeOfImage, SizeOfInitializedData and the resource directory's
// entry, and recomputes the CheckSum. False with problem when pe is not
// laid out that way.
bool WriteResources(std::string* pe, const std::vector<ResourceEntry>& entries,
                    std::string* problem);

// The PE CheckSum of pe, its own CheckSum field counted as zero.
uint32_t PeChecksum(const std::string& pe, uint32_t checksumOffset);
