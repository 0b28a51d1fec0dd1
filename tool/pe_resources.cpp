/*
 * Reads and rewrites the resource tree of a PE32 or PE32+ image held in a string. ReadImage
 * collects header fields and the section table, and FileOffset turns an RVA range into a file
 * offset within one section's raw data. ReadResources walks the three-level directory (type, name,
 * language) into a flat list of entries that each carry their full key path and data.
 * WriteResources does the reverse: BuildSection lays out a new directory from such a list, the
 * last section is replaced with it, and the section header, image size, directory size and
 * checksum are updated to match.
 */
#include "tool/pe_resources.h"

#include <algorithm>

namespace {

// Little-endian readers and writers; callers check that the bytes lie inside the string before
// calling.
uint32_t Get16(const std::string& b, size_t at) {
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8;
}
uint32_t Get32(const std::string& b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }
void Put16(std::string* b, size_t at, uint32_t v) {
    (*b)[at] = (char)(v & 0xFF);
    (*b)[at + 1] = (char)(v >> 8 & 0xFF);
}
void Put32(std::string* b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
// Rounds up to a multiple: AlignUp(1000, 512) is 1024; an alignment of 0 leaves the value
// unchanged.
uint32_t AlignUp(uint32_t v, uint32_t to) { return to ? (v + to - 1) / to * to : v; }

struct Section {
    size_t header; // where its 40-byte header lies in the file
    // VirtualSize, VirtualAddress, SizeOfRawData and PointerToRawData, read from header bytes 8,
    // 12, 16 and 20.
    uint32_t virtualSize, virtualAddress, rawSize, rawOffset;
};

// The fields of a PE32 image that the resource section touches.
struct Image {
    size_t optional;    // the optional header's offset
    size_t directories; // the data directories' offset
    uint32_t fileAlign, sectionAlign;
    uint32_t resourceRva, resourceSize;
    std::vector<Section> sections;
};

// Headers, with every offset checked against the file before it is read.
bool ReadImage(const std::string& pe, Image* image, std::string* problem) {
    *problem = "not a Windows program";
    // 0x40 bytes are needed before the pointer at 0x3C can be read.
    if (pe.size() < 0x40 || pe.compare(0, 2, "MZ") != 0) return false;
    size_t at = Get32(pe, 0x3C);
    // Requires the signature and the 20-byte file header to fit; the size test above keeps the
    // subtraction from wrapping.
    if (at > pe.size() - 24 || pe.compare(at, 4, std::string("PE\0\0", 4)) != 0) return false;
    // NumberOfSections at byte 6 and SizeOfOptionalHeader at byte 20 of the file header.
    size_t count = Get16(pe, at + 6), optionalSize = Get16(pe, at + 20);
    image->optional = at + 24;
    if (optionalSize < 2 || image->optional + optionalSize > pe.size()) return false;
    // PE32+ (the x86_64 test build) differs only in where the directories begin.
    uint32_t magic = Get16(pe, image->optional);
    if (magic != 0x10B && magic != 0x20B) return false;
    image->directories = image->optional + (magic == 0x20B ? 112 : 96);
    // The optional header must reach at least the third directory entry, the resource one.
    if (optionalSize < image->directories - image->optional + 3 * 8) return false;
    // NumberOfRvaAndSizes lies in the four bytes just before the directories.
    if (Get32(pe, image->directories - 4) < 3) return false; // no resource directory entry
    image->sectionAlign = Get32(pe, image->optional + 32);
    image->fileAlign = Get32(pe, image->optional + 36);
    // Directory entries are 8 bytes each (RVA, size), and the resource entry is index 2.
    image->resourceRva = Get32(pe, image->directories + 2 * 8);
    image->resourceSize = Get32(pe, image->directories + 2 * 8 + 4);
    size_t table = image->optional + optionalSize;
    // Comparing by division keeps 40 * count from overflowing.
    if (count > (pe.size() - table) / 40) return false;
    image->sections.clear();
    for (size_t i = 0; i < count; i++) {
        size_t h = table + 40 * i;
        image->sections.push_back(
            {h, Get32(pe, h + 8), Get32(pe, h + 12), Get32(pe, h + 16), Get32(pe, h + 20)});
    }
    problem->clear();
    return true;
}

// The file offset of length bytes at rva, or false when they are not all
// in one section's raw data within the file.
bool FileOffset(const std::string& pe, const Image& image, uint32_t rva, uint32_t length,
                size_t* at) {
    for (const Section& s : image.sections) {
        // Only the raw part counts: an RVA in the zero-filled tail past SizeOfRawData has no bytes
        // in the file.
        if (rva < s.virtualAddress || rva - s.virtualAddress >= s.rawSize) continue;
        uint32_t into = rva - s.virtualAddress;
        if (length > s.rawSize - into || s.rawOffset > pe.size() ||
            into + (size_t)length > pe.size() - s.rawOffset)
            return false;
        *at = s.rawOffset + into;
        return true;
    }
    return false;
}

struct TreeReader {
    const std::string& pe;
    const Image& image;
    size_t base;   // the file offset of the resource directory
    size_t length; // its bytes in the file
    std::vector<ResourceEntry>* entries;
    int directories; // read so far: a loop in the tree ends the read
};

bool ReadKey(const TreeReader& r, uint32_t field, ResourceKey* key) {
    key->name.clear();
    key->id = 0;
    // High bit clear: a numeric id, which must fit in 16 bits.
    if (!(field & 0x80000000u)) {
        key->id = (uint16_t)field;
        return field <= 0xFFFF;
    }
    // High bit set: the low bits are an offset into the resource directory of a length-prefixed
    // UTF-16 name, which must be non-empty and lie wholly inside it.
    size_t at = field & 0x7FFFFFFFu;
    if (at > r.length - 2) return false;
    size_t count = Get16(r.pe, r.base + at);
    if (count == 0 || count > (r.length - at - 2) / 2) return false;
    for (size_t i = 0; i < count; i++)
        key->name.push_back((char16_t)Get16(r.pe, r.base + at + 2 + 2 * i));
    return true;
}

// One directory at offset (from the directory's start) of the given level:
// 0 types, 1 names, 2 languages.
bool ReadDirectory(TreeReader* r, size_t offset, int level, ResourceEntry* path) {
    // The counter spans the whole read, so a tree whose entries point back at a directory stops
    // after 4096 directories instead of recursing forever; ReadResources guarantees length is at
    // least 16, so the subtraction cannot wrap.
    if (++r->directories > 4096 || offset > r->length - 16) return false;
    // Named and numbered entry counts sit at bytes 12 and 14; entries of 8 bytes follow the
    // 16-byte header.
    size_t count = Get16(r->pe, r->base + offset + 12) + Get16(r->pe, r->base + offset + 14);
    if (count > (r->length - offset - 16) / 8) return false;
    for (size_t i = 0; i < count; i++) {
        size_t e = r->base + offset + 16 + 8 * i;
        uint32_t nameField = Get32(r->pe, e), target = Get32(r->pe, e + 4);
        bool sub = (target & 0x80000000u) != 0;
        // Levels 0 and 1 must point at subdirectories and level 2 at data entries; any mix makes
        // the tree broken.
        if (sub != (level < 2)) return false;
        if (level == 0 && !ReadKey(*r, nameField, &path->type)) return false;
        if (level == 1 && !ReadKey(*r, nameField, &path->name)) return false;
        // path carries the type and name set above down to the leaves, so each leaf pushes a copy
        // with the full key.
        if (level < 2) {
            if (!ReadDirectory(r, target & 0x7FFFFFFFu, level + 1, path)) return false;
            continue;
        }
        // A data entry holds an image RVA (not an offset into the directory), a size and a code
        // page; the language id must fit in 16 bits.
        if (nameField > 0xFFFF || target > r->length - 16) return false;
        path->language = (uint16_t)nameField;
        uint32_t rva = Get32(r->pe, r->base + target), size = Get32(r->pe, r->base + target + 4);
        path->codePage = Get32(r->pe, r->base + target + 8);
        size_t at = 0;
        if (!FileOffset(r->pe, r->image, rva, size, &at)) return false;
        path->data = r->pe.substr(at, size);
        r->entries->push_back(*path);
    }
    return true;
}

bool KeyLess(const ResourceKey& a, const ResourceKey& b) {
    // Named entries come first, in the order of their upper-cased names,
    // then numbered ones by number: the order the loader's search expects.
    if (a.name.empty() != b.name.empty()) return !a.name.empty();
    if (a.name.empty()) return a.id < b.id;
    // Case folding covers ASCII letters only.
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? (char16_t)(c - 32) : c; };
    return std::lexicographical_compare(
        a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
        [&](char16_t x, char16_t y) { return upper(x) < upper(y); });
}

// The level's key of an entry: 0 type, 1 name.
const ResourceKey& KeyAt(const ResourceEntry& e, int level) { return level == 0 ? e.type : e.name; }

// The section's bytes for entries, sorted as the directory wants them,
// with data addresses counted from rva.
std::string BuildSection(std::vector<ResourceEntry> entries, uint32_t rva) {
    // Sorts by type, then name, then language; stable, so entries whose keys are all equal keep
    // their input order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (!SameKey(a.type, b.type)) return KeyLess(a.type, b.type);
        if (!SameKey(a.name, b.name)) return KeyLess(a.name, b.name);
        return a.language < b.language;
    });
    // Groups: runs of entries with the same type, and the same type and name.
    std::vector<size_t> typeStarts, nameStarts;
    for (size_t i = 0; i < entries.size(); i++) {
        if (i == 0 || !SameKey(entries[i].type, entries[i - 1].type)) typeStarts.push_back(i);
        if (i == 0 || !SameKey(entries[i].type, entries[i - 1].type) ||
            !SameKey(entries[i].name, entries[i - 1].name))
            nameStarts.push_back(i);
    }
    // Sentinels at the end let group n run from starts[n] to starts[n + 1].
    typeStarts.push_back(entries.size());
    nameStarts.push_back(entries.size());
    size_t types = typeStarts.size() - 1, names = nameStarts.size() - 1;
    // Layout: root directory, then one directory per type, one per name, the 16-byte data entries,
    // then names and data; for 2 types, 3 names and 4 entries the offsets are 32, 88, 168 and 232.
    size_t typeDirs = 16 + 8 * types;
    size_t nameDirs = typeDirs + 16 * types + 8 * names;
    size_t dataEntries = nameDirs + 16 * names + 8 * entries.size();
    size_t strings = dataEntries + 16 * entries.size();

    std::string out(strings, '\0');
    // Names are appended past the fixed tables; the returned offset has the high bit set to mark a
    // name.
    auto putString = [&](const std::u16string& name) {
        uint32_t at = (uint32_t)out.size();
        out.resize(out.size() + 2 + 2 * name.size());
        Put16(&out, at, (uint32_t)name.size());
        for (size_t i = 0; i < name.size(); i++) Put16(&out, at + 2 + 2 * i, name[i]);
        return at | 0x80000000u;
    };
    auto keyField = [&](const ResourceKey& k) { return k.name.empty() ? k.id : putString(k.name); };
    // Named keys sort first, so these two counts describe the entry order as written; the other
    // header fields stay zero.
    auto header = [&](size_t at, size_t from, size_t to, int level, const std::vector<size_t>& s) {
        uint32_t named = 0, numbered = 0;
        for (size_t i = from; i < to; i++)
            (KeyAt(entries[s[i]], level).name.empty() ? numbered : named)++;
        Put16(&out, at + 12, named);
        Put16(&out, at + 14, numbered);
    };
    header(0, 0, types, 0, typeStarts);
    size_t typeAt = typeDirs, nameAt = nameDirs, name = 0;
    for (size_t t = 0; t < types; t++) {
        Put32(&out, 16 + 8 * t, keyField(entries[typeStarts[t]].type));
        Put32(&out, 16 + 8 * t + 4, (uint32_t)typeAt | 0x80000000u);
        size_t first = name;
        while (name < names && nameStarts[name] < typeStarts[t + 1]) name++;
        header(typeAt, first, name, 1, nameStarts);
        for (size_t n = first; n < name; n++) {
            size_t slot = typeAt + 16 + 8 * (n - first);
            Put32(&out, slot, keyField(entries[nameStarts[n]].name));
            Put32(&out, slot + 4, (uint32_t)nameAt | 0x80000000u);
            size_t languages = nameStarts[n + 1] - nameStarts[n];
            // Language entries are all numbered, so only the count at byte 14 is set.
            Put16(&out, nameAt + 14, (uint32_t)languages);
            for (size_t l = 0; l < languages; l++) {
                size_t e = nameStarts[n] + l;
                Put32(&out, nameAt + 16 + 8 * l, entries[e].language);
                // A leaf offset has no high bit: it points at the entry's data record, counted
                // from the section start.
                Put32(&out, nameAt + 16 + 8 * l + 4, (uint32_t)(dataEntries + 16 * e));
            }
            nameAt += 16 + 8 * languages;
        }
        typeAt += 16 + 8 * (name - first);
    }
    for (size_t e = 0; e < entries.size(); e++) {
        // Each resource's bytes start on an 8-byte boundary within the section.
        out.resize(AlignUp((uint32_t)out.size(), 8), '\0');
        size_t slot = dataEntries + 16 * e;
        // Data records hold RVAs, so the section's RVA is added to the offset.
        Put32(&out, slot, rva + (uint32_t)out.size());
        Put32(&out, slot + 4, (uint32_t)entries[e].data.size());
        Put32(&out, slot + 8, entries[e].codePage);
        out += entries[e].data;
    }
    return out;
}

} // namespace

bool SameKey(const ResourceKey& a, const ResourceKey& b) {
    // Named keys compare only by name; ids matter only when both keys are numbered.
    return a.name == b.name && (a.name.empty() ? a.id == b.id : true);
}

bool ReadResources(const std::string& pe, std::vector<ResourceEntry>* entries,
                   std::string* problem) {
    entries->clear();
    Image image;
    if (!ReadImage(pe, &image, problem)) return false;
    size_t base = 0;
    // A resource directory under 16 bytes cannot hold its root header.
    if (image.resourceRva == 0 || image.resourceSize < 16 ||
        !FileOffset(pe, image, image.resourceRva, image.resourceSize, &base)) {
        *problem = "no resource section";
        return false;
    }
    TreeReader r = {pe, image, base, image.resourceSize, entries, 0};
    ResourceEntry path = {};
    if (!ReadDirectory(&r, 0, 0, &path)) {
        // Drops entries read before the failure, so a false return leaves the list empty.
        entries->clear();
        *problem = "its resource directory is broken";
        return false;
    }
    return true;
}

bool WriteResources(std::string* pe, const std::vector<ResourceEntry>& entries,
                    std::string* problem) {
    Image image;
    if (!ReadImage(*pe, &image, problem)) return false;
    const Section* last = nullptr;
    for (const Section& s : image.sections)
        if (!last || s.virtualAddress > last->virtualAddress) last = &s;
    // The resource section must be last by address and its raw data must run exactly to the end of
    // the file, so it can grow or shrink without moving anything else.
    if (!last || last->virtualAddress != image.resourceRva || last->rawSize == 0 ||
        last->rawOffset > pe->size() || pe->size() - last->rawOffset != last->rawSize) {
        *problem = "its resources are not its last section at the end of the file, so they "
                   "cannot be rewritten";
        return false;
    }
    for (const Section& s : image.sections)
        if (&s != last && s.rawSize && s.rawOffset >= last->rawOffset) {
            *problem = "a section's bytes follow its resources in the file";
            return false;
        }
    // Windows takes a file alignment that is a power of two from 512 to
    // 64 KiB, and a section alignment no smaller; others would size the
    // rewritten section from numbers nobody checked.
    auto powerOfTwo = [](uint32_t v) { return v && (v & (v - 1)) == 0; };
    // Powers of two are required because AlignUp and the section sizes below are computed from
    // these values.
    if (!powerOfTwo(image.fileAlign) || image.fileAlign < 512 || image.fileAlign > 65536 ||
        !powerOfTwo(image.sectionAlign) || image.sectionAlign < image.fileAlign ||
        image.sectionAlign > (1u << 24)) {
        *problem = "its header's alignments are not ones Windows accepts";
        return false;
    }
    Section section = *last;
    std::string bytes = BuildSection(entries, section.virtualAddress);
    // size is the unpadded length, kept as VirtualSize and the directory size; raw is padded to
    // the file alignment, so 1000 bytes at 512 become 1024.
    uint32_t size = (uint32_t)bytes.size(), raw = AlignUp(size, image.fileAlign);
    bytes.resize(raw, '\0');
    // Replaces everything from the section's raw start to the end of the file.
    pe->replace(section.rawOffset, std::string::npos, bytes);
    size_t opt = image.optional;
    Put32(pe, section.header + 8, size);
    Put32(pe, section.header + 16, raw);
    Put32(pe, opt + 8, Get32(*pe, opt + 8) - section.rawSize + raw); // SizeOfInitializedData
    // SizeOfImage ends at the last section's end rounded up: address 0x5000 with size 0x1200 at
    // alignment 0x1000 gives 0x7000.
    Put32(pe, opt + 56, AlignUp(section.virtualAddress + size, image.sectionAlign));
    Put32(pe, image.directories + 2 * 8 + 4, size);
    // Computed last, after every other field has been written, skipping the checksum field itself.
    Put32(pe, opt + 64, PeChecksum(*pe, (uint32_t)opt + 64));
    return true;
}

// The loader's sum: 16-bit words added with the carry folded back in, then
// the file's length.
uint32_t PeChecksum(const std::string& pe, uint32_t checksumOffset) {
    uint64_t sum = 0;
    for (size_t i = 0; i < pe.size(); i += 2) {
        // The four-byte checksum field is skipped as its two 16-bit words.
        if (i == checksumOffset || i == checksumOffset + 2) continue;
        uint32_t word =
            (uint8_t)pe[i] | (i + 1 < pe.size() ? (uint32_t)(uint8_t)pe[i + 1] << 8 : 0);
        sum += word;
        // Folding the carry in after each word keeps the sum within 17 bits.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return (uint32_t)sum + (uint32_t)pe.size();
}
