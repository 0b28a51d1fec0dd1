/*
 * Rewrites a stub's Windows resources to carry an author's icon, version information and an
 * administrator execution level, and reads those same resources back from a built patcher for
 * display as text or JSON. BrandStub reads the resource list once and changes the entries in a
 * fixed order: first ReplaceIcons, then VersionInfo, then the manifest edit. It writes the list
 * back into a copy, which replaces the stub only when writing succeeds. ReadBranding walks the
 * list the other way, decoding the icon group, the version tree through ReadNode and Children, and
 * the manifest's level; BrandingText and BrandingJson only format the BrandingInfo it fills. The
 * little-endian Get and Add helpers check no bounds, so every caller tests sizes first.
 */
#include "tool/branding.h"

#include <algorithm>
#include <set>

#include "patchdata/patcher_file.h"
#include "tool/pe_resources.h"
#include "tool/signature.h"
#include "tool/utf8.h"

namespace {

// Little-endian read of two bytes; at + 1 must lie inside b, as nothing here checks it.
uint32_t Get16(const std::string& b, size_t at) {
    return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8;
}
// Two 16-bit halves, low first: bytes 78 56 34 12 give 0x12345678.
uint32_t Get32(const std::string& b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }
void Add16(std::string* b, uint32_t v) {
    b->push_back((char)(v & 0xFF));
    b->push_back((char)(v >> 8 & 0xFF));
}
void Add32(std::string* b, uint32_t v) {
    Add16(b, v & 0xFFFF);
    Add16(b, v >> 16);
}
// Zero-fills up to the next multiple of four, so a 10-byte node grows to 12 and a 12-byte one
// stays; version nodes need each value and child on such a boundary.
void Pad4(std::string* b) { b->resize((b->size() + 3) / 4 * 4, '\0'); }

// MAINICON is a named key and the step icon a numbered one, 101 with an empty name; these two
// group keys are the ones IsReplacedGroup picks and ReplaceIcons rewrites.
const ResourceKey MainIconKey = {0, u"MAINICON"};
const ResourceKey StepIconKey = {101, u""};

// UTF-8 to UTF-16; a malformed byte becomes U+FFFD.
std::u16string Utf16(const std::string& s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        unsigned long cp = 0;
        // Each failed decode puts one U+FFFD and then steps i one further, so a bad byte never
        // ends the conversion.
        if (!DecodeUtf8(s, &i, &cp)) {
            out.push_back(u'\xFFFD');
            i++;
        } else if (cp >= 0x10000) {
            // Code points above the BMP become a surrogate pair: U+1F600 gives 0xF600 after the
            // subtraction, 0x3D above bit 10 and 0x200 below it, so D83D DE00.
            out.push_back((char16_t)(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back((char16_t)(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back((char16_t)cp);
        }
    }
    return out;
}

std::string Utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        uint32_t cp = s[i];
        // A high surrogate followed by a low one is joined back into one code point; any other
        // unit is encoded by its value alone.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (cp < 0x80)
            out += (char)cp;
        else if (cp < 0x800)
            out += {(char)(0xC0 | cp >> 6), (char)(0x80 | (cp & 0x3F))};
        else if (cp < 0x10000)
            out += {(char)(0xE0 | cp >> 12), (char)(0x80 | (cp >> 6 & 0x3F)),
                    (char)(0x80 | (cp & 0x3F))};
        else
            out += {(char)(0xF0 | cp >> 18), (char)(0x80 | (cp >> 12 & 0x3F)),
                    (char)(0x80 | (cp >> 6 & 0x3F)), (char)(0x80 | (cp & 0x3F))};
    }
    return out;
}

// --- the icon -----------------------------------------------------------------

struct IconImage {
    // Width, height, colours, reserved, planes, bits and byte count; the .ico's 4-byte file offset
    // is dropped, since a group entry puts a 2-byte resource id in its place.
    std::string entry; // the directory entry's first 12 bytes
    std::string data;
};

// A .ico file: reserved 0, type 1, a count, then per image a 16-byte entry
// (width, height, colours, reserved, planes, bits, byte count, offset).
std::string ReadIco(const std::string& ico, std::vector<IconImage>* images) {
    if (ico.size() < 6 || Get16(ico, 0) != 0 || Get16(ico, 2) != 1)
        return "not a .ico file (it does not begin as an icon directory)";
    size_t count = Get16(ico, 4);
    if (count == 0) return "holds no image";
    // Checks that the directory fits before reading it: 6 header bytes plus 16 per image, so a
    // 38-byte file may list at most two images. Dividing instead of computing 6 + 16 * count
    // cannot overflow.
    if (count > (ico.size() - 6) / 16)
        return "is cut short: its directory lists more images than it holds";
    for (size_t i = 0; i < count; i++) {
        size_t e = 6 + 16 * i;
        uint32_t size = Get32(ico, e + 8), at = Get32(ico, e + 12);
        // The size is compared with what remains after at, rather than comparing at + size with
        // the file size, so a huge size cannot wrap around; an empty image is refused as well.
        if (size == 0 || at > ico.size() || size > ico.size() - at)
            return "is cut short: image " + std::to_string(i + 1) + " lies outside the file";
        images->push_back({ico.substr(e, 12), ico.substr(at, size)});
    }
    return std::string();
}

// Builds a group-icon resource: the same 6-byte header as a .ico, then for each image its 12 kept
// entry bytes and the id of the icon resource that holds it, 14 bytes in all, numbered firstId,
// firstId + 1 and on.
std::string GroupData(const std::vector<IconImage>& images, uint16_t firstId) {
    std::string g;
    Add16(&g, 0);
    Add16(&g, 1);
    Add16(&g, (uint32_t)images.size());
    for (size_t i = 0; i < images.size(); i++) {
        g += images[i].entry;
        Add16(&g, firstId + (uint32_t)i);
    }
    return g;
}

std::vector<uint16_t> GroupIds(const std::string& group) {
    std::vector<uint16_t> ids;
    if (group.size() < 6) return ids;
    // Reads at most as many 14-byte entries as the data holds, whatever count the header claims;
    // the id is the last two bytes of each entry.
    size_t count = std::min<size_t>(Get16(group, 4), (group.size() - 6) / 14);
    for (size_t i = 0; i < count; i++) ids.push_back((uint16_t)Get16(group, 6 + 14 * i + 12));
    return ids;
}

bool IsReplacedGroup(const ResourceEntry& e) {
    return e.type.name.empty() && e.type.id == ResourceGroupIcon &&
           (SameKey(e.name, MainIconKey) || SameKey(e.name, StepIconKey));
}

// A resource of a numbered type. (Built member by member: GCC 12 takes the
// empty names of a braced temporary for uninitialised at -O3.)
ResourceEntry Entry(uint16_t type, const ResourceKey& name, uint16_t language,
                    const std::string& data) {
    ResourceEntry e;
    e.type.id = type;
    e.name = name;
    e.language = language;
    e.codePage = 0;
    e.data = data;
    return e;
}

// Both groups get every image of the .ico; the images they alone used go.
void ReplaceIcons(const std::vector<IconImage>& images, std::vector<ResourceEntry>* entries) {
    // Ids named by a replaced group go into dropped, and ids named by any other group into kept,
    // so an image shared with an untouched group survives: with MAINICON on 1 and 2 and another
    // group on 2 and 3, only icon 1 is removed.
    std::set<uint16_t> dropped, kept;
    // The new resources take the old MAINICON group's language, or 0 when the stub has none.
    uint16_t language = 0;
    for (const ResourceEntry& e : *entries) {
        if (!e.type.name.empty() || e.type.id != ResourceGroupIcon) continue;
        for (uint16_t id : GroupIds(e.data)) (IsReplacedGroup(e) ? dropped : kept).insert(id);
        if (SameKey(e.name, MainIconKey)) language = e.language;
    }
    std::vector<ResourceEntry> out;
    uint16_t lastId = 0;
    for (const ResourceEntry& e : *entries) {
        bool icon = e.type.name.empty() && e.type.id == ResourceIcon;
        if (icon && dropped.count(e.name.id) && !kept.count(e.name.id)) continue;
        if (IsReplacedGroup(e)) continue;
        // The highest numbered icon id left after removal sets where new ids start: with icons 2
        // to 5 kept, the .ico's images get 6, 7 and on; with none left they start at 1.
        if (icon && e.name.name.empty()) lastId = std::max(lastId, e.name.id);
        out.push_back(e);
    }
    uint16_t first = (uint16_t)(lastId + 1);
    for (size_t i = 0; i < images.size(); i++)
        out.push_back(
            Entry(ResourceIcon, ResourceKey{(uint16_t)(first + i), u""}, language, images[i].data));
    std::string group = GroupData(images, first);
    // Both groups point at the same icon resources, so the images are stored once.
    out.push_back(Entry(ResourceGroupIcon, MainIconKey, language, group));
    out.push_back(Entry(ResourceGroupIcon, StepIconKey, language, group));
    *entries = out;
}

// --- the version information ---------------------------------------------------

// One node of the version tree: length, value length, type, key, then the
// value and the children, each on a 4-byte boundary. valueLength counts
// bytes for binary values and UTF-16 units for text.
std::string Node(const std::u16string& key, const std::string& value, uint32_t valueLength,
                 bool text, const std::vector<std::string>& children) {
    // The first six bytes hold places for the length, the value length and the type, filled in
    // once the node's full size is known below.
    std::string n(6, '\0');
    for (char16_t c : key) Add16(&n, c);
    Add16(&n, 0);
    Pad4(&n);
    n += value;
    for (const std::string& c : children) {
        Pad4(&n);
        n += c;
    }
    // The length counts the key, the value, the children and the padding between them, but no
    // padding after the node itself; callers pad between siblings.
    n[0] = (char)(n.size() & 0xFF);
    n[1] = (char)(n.size() >> 8 & 0xFF);
    n[2] = (char)(valueLength & 0xFF);
    n[3] = (char)(valueLength >> 8 & 0xFF);
    n[4] = text ? 1 : 0;
    return n;
}

// NUL-terminated UTF-16 text, which is why its length is counted as text.size() + 1 units.
std::string TextValue(const std::u16string& s) {
    std::string v;
    for (char16_t c : s) Add16(&v, c);
    Add16(&v, 0);
    return v;
}

// The strings go under one table for the neutral language and Unicode
// (code page 1200), the pair the translation list names.
std::string VersionInfo(const Branding& b, uint32_t high, uint32_t low) {
    // The file and product versions both take the same two words from ParseFileVersion, which are
    // 0 and 0 when no version is given.
    std::string fixed;
    for (uint32_t v : {0xFEEF04BDu, 0x00010000u, high, low, high, low, 0x3Fu, 0u,
                       0x00040004u /* VOS_NT_WINDOWS32 */, 1u /* VFT_APP */, 0u, 0u, 0u})
        Add32(&fixed, v);
    std::vector<std::string> strings;
    const std::pair<const char16_t*, const std::string*> named[] = {
        {u"CompanyName", &b.company}, {u"FileDescription", &b.description},
        {u"FileVersion", &b.version}, {u"LegalCopyright", &b.copyright},
        {u"ProductName", &b.product}, {u"ProductVersion", &b.version}};
    for (const auto& [key, value] : named) {
        // Empty strings get no node, so a branding with only a company holds just the CompanyName
        // entry.
        if (value->empty()) continue;
        std::u16string text = Utf16(*value);
        strings.push_back(Node(key, TextValue(text), (uint32_t)text.size() + 1, true, {}));
    }
    std::string table = Node(u"000004b0", "", 0, true, strings);
    std::string translation;
    Add16(&translation, 0x0000);
    Add16(&translation, 0x04B0);
    // The translation value is one pair of 16-bit words, 4 bytes, counted in bytes because the
    // node is binary.
    std::string var = Node(u"Translation", translation, 4, false, {});
    return Node(
        u"VS_VERSION_INFO", fixed, (uint32_t)fixed.size(), false,
        {Node(u"StringFileInfo", "", 0, true, {table}), Node(u"VarFileInfo", "", 0, true, {var})});
}

// --- the manifest --------------------------------------------------------------

// Where the level's value lies in the manifest: after requestedExecutionLevel,
// level=, then a quote, up to the matching quote.
bool FindLevel(const std::string& manifest, size_t* at, size_t* length) {
    // Example: in <requestedExecutionLevel level="asInvoker" uiAccess="false"/> the value found
    // starts at the a of asInvoker and is 9 bytes long.
    size_t element = manifest.find("requestedExecutionLevel");
    if (element == std::string::npos) return false;
    size_t end = manifest.find('>', element);
    // The search starts past the 23 letters of the element name so that its own "Level" is not
    // taken for the attribute; the loop then skips any "level" not followed by = before the
    // element's closing >.
    size_t key = manifest.find("level", element + 23);
    while (key != std::string::npos && key < end) {
        size_t eq = manifest.find_first_not_of(" \t\r\n", key + 5);
        if (eq < end && manifest[eq] == '=') {
            size_t quote = manifest.find_first_not_of(" \t\r\n", eq + 1);
            // Only a quoted value is accepted; a missing quote, or one that closes after the >,
            // makes the manifest count as naming no level.
            if (quote >= end || (manifest[quote] != '"' && manifest[quote] != '\'')) return false;
            size_t close = manifest.find(manifest[quote], quote + 1);
            if (close >= end) return false;
            *at = quote + 1;
            *length = close - quote - 1;
            return true;
        }
        key = manifest.find("level", key + 5);
    }
    return false;
}

ResourceEntry* FindEntry(std::vector<ResourceEntry>* entries, uint16_t type) {
    for (ResourceEntry& e : *entries)
        if (e.type.name.empty() && e.type.id == type) return &e;
    return nullptr;
}

// --- reading back ----------------------------------------------------------------

struct VersionNode {
    std::u16string key;
    // value and valueLength are clipped to the node, so a bad value length in the data cannot
    // reach past the node's end.
    size_t value, valueLength; // the value's offset and bytes
    size_t childrenAt, end;
};

bool ReadNode(const std::string& v, size_t at, size_t limit, VersionNode* n) {
    // limit is the parent's end, so a child can never claim bytes beyond the node that holds it; a
    // length below the 6-byte header is refused.
    if (at + 6 > limit) return false;
    size_t length = Get16(v, at);
    if (length < 6 || length > limit - at) return false;
    n->end = at + length;
    n->key.clear();
    size_t k = at + 6;
    for (; k + 2 <= n->end && Get16(v, k) != 0; k += 2) n->key.push_back((char16_t)Get16(v, k));
    // A key with no terminator inside the node makes the node unreadable.
    if (k + 2 > n->end) return false;
    n->value = std::min(n->end, (k + 2 + 3) / 4 * 4);
    bool text = Get16(v, at + 4) == 1;
    // The header's value length counts UTF-16 units for text nodes (type 1) and bytes otherwise,
    // so it is doubled for text.
    size_t valueBytes = Get16(v, at + 2) * (text ? 2 : 1);
    n->valueLength = std::min(valueBytes, n->end - n->value);
    n->childrenAt = std::min(n->end, (n->value + n->valueLength + 3) / 4 * 4);
    return true;
}

std::vector<VersionNode> Children(const std::string& v, const VersionNode& parent) {
    std::vector<VersionNode> out;
    VersionNode n;
    // Children follow one another on 4-byte boundaries; the walk stops at the first one that does
    // not read, and that includes reaching the parent's end.
    for (size_t at = parent.childrenAt; ReadNode(v, at, parent.end, &n); at = (n.end + 3) / 4 * 4)
        out.push_back(n);
    return out;
}

void ReadVersion(const std::string& v, BrandingInfo* info) {
    VersionNode root;
    if (!ReadNode(v, 0, v.size(), &root) || root.key != u"VS_VERSION_INFO") return;
    info->hasVersion = true;
    // The fixed part is the 13 32-bit words, 52 bytes, that VersionInfo writes; words 2 and 3 hold
    // the file version, so 0x00010002 and 0x00030004 read back as 1.2.3.4.
    if (root.valueLength >= 52 && Get32(v, root.value) == 0xFEEF04BD) {
        uint32_t high = Get32(v, root.value + 8), low = Get32(v, root.value + 12);
        info->fixedVersion = std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) +
                             "." + std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
    }
    for (const VersionNode& file : Children(v, root)) {
        if (file.key != u"StringFileInfo") continue;
        for (const VersionNode& table : Children(v, file))
            for (const VersionNode& s : Children(v, table)) {
                std::u16string value;
                // A string value stops at its first NUL unit or at the value's end, whichever
                // comes first.
                for (size_t i = 0; i + 1 < s.valueLength; i += 2)
                    if (char16_t c = (char16_t)Get16(v, s.value + i))
                        value.push_back(c);
                    else
                        break;
                info->strings.push_back({Utf8(s.key), Utf8(value)});
            }
    }
}

std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        // Backslash and double quote are escaped so that a value holding either still reads as one
        // quoted string.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

bool HasBranding(const Branding& b) {
    return !b.iconBytes.empty() || b.runAsAdmin || !b.product.empty() || !b.company.empty() ||
           !b.description.empty() || !b.version.empty() || !b.copyright.empty();
}

// Example: "1.2" gives parts 1, 2, 0, 0, so high is 0x00010002 and low is 0. "1..2", a trailing
// dot, a fifth part, a sign or a six-digit part is refused.
bool ParseFileVersion(const std::string& text, uint32_t* high, uint32_t* low) {
    uint32_t parts[4] = {0, 0, 0, 0};
    size_t count = 0, at = 0;
    while (true) {
        size_t end = text.find('.', at);
        std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Limiting a part to five digits keeps stoul from overflowing, and the 0xFFFF test below
        // then refuses 65536 to 99999.
        if (count == 4 || part.empty() || part.size() > 5 ||
            part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        parts[count] = (uint32_t)std::stoul(part);
        if (parts[count++] > 0xFFFF) return false;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    *high = parts[0] << 16 | parts[1];
    *low = parts[2] << 16 | parts[3];
    return true;
}

std::string BrandStub(const Branding& branding, std::string* stub) {
    // A branding with nothing in it leaves the stub untouched without even reading its resources.
    if (!HasBranding(branding)) return std::string();
    std::vector<ResourceEntry> entries;
    std::string problem;
    if (!ReadResources(*stub, &entries, &problem)) return "the stub cannot be branded: " + problem;
    if (!branding.iconBytes.empty()) {
        std::vector<IconImage> images;
        problem = ReadIco(branding.iconBytes, &images);
        if (!problem.empty()) return "the icon " + branding.iconPath + " " + problem;
        ReplaceIcons(images, &entries);
    }
    bool versioned = !branding.product.empty() || !branding.company.empty() ||
                     !branding.description.empty() || !branding.version.empty() ||
                     !branding.copyright.empty();
    if (versioned) {
        uint32_t high = 0, low = 0;
        if (!branding.version.empty() && !ParseFileVersion(branding.version, &high, &low))
            return "the version \"" + branding.version +
                   "\" is not a file version: up to four numbers from 0 to 65535 separated by "
                   "dots, as in 1.2.3.4";
        // The version resource takes the language of the last entry named MAINICON, which is the
        // new group when an icon was given, or 0 when there is none.
        uint16_t language = 0;
        for (const ResourceEntry& e : entries)
            if (SameKey(e.name, MainIconKey)) language = e.language;
        // Every numbered version resource is removed, whatever its name or language, so the stub
        // holds only the one added below with id 1.
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [](const ResourceEntry& e) {
                                         return e.type.name.empty() && e.type.id == ResourceVersion;
                                     }),
                      entries.end());
        entries.push_back(
            {{ResourceVersion, u""}, {1, u""}, language, 0, VersionInfo(branding, high, low)});
    }
    if (branding.runAsAdmin) {
        // Only the first manifest resource is changed.
        ResourceEntry* manifest = FindEntry(&entries, ResourceManifest);
        size_t at = 0, length = 0;
        if (!manifest || !FindLevel(manifest->data, &at, &length))
            return "the stub cannot be branded: its manifest names no requestedExecutionLevel";
        // The value between the quotes is replaced whatever it was, so asInvoker and
        // highestAvailable both become requireAdministrator.
        manifest->data.replace(at, length, "requireAdministrator");
    }
    // Resources are written into a copy, so a failure here leaves the stub as it came in.
    std::string branded = *stub;
    if (!WriteResources(&branded, entries, &problem))
        return "the stub cannot be branded: " + problem;
    *stub = branded;
    return std::string();
}

BrandingInfo ReadBranding(const std::string& patcher) {
    BrandingInfo info;
    std::vector<ResourceEntry> entries;
    std::string problem;
    if (!ReadResources(patcher, &entries, &problem)) return info;
    info.readable = true;
    for (const ResourceEntry& e : entries) {
        // Each 14-byte group entry is read only while it lies wholly inside the data and below the
        // header's count.
        if (e.type.name.empty() && e.type.id == ResourceGroupIcon && SameKey(e.name, MainIconKey))
            for (size_t i = 0;
                 e.data.size() >= 6 && i < Get16(e.data, 4) && 6 + 14 * (i + 1) <= e.data.size();
                 i++) {
                size_t at = 6 + 14 * i;
                // A width or height of 0 stands for 256 pixels; the bits are at entry offset 6 and
                // the byte count at offset 8.
                int w = (uint8_t)e.data[at], h = (uint8_t)e.data[at + 1];
                info.icons.push_back(
                    {w ? w : 256, h ? h : 256, (int)Get16(e.data, at + 6), Get32(e.data, at + 8)});
            }
        // Only the first version resource is decoded; once hasVersion is set, later ones are
        // skipped.
        if (e.type.name.empty() && e.type.id == ResourceVersion && !info.hasVersion)
            ReadVersion(e.data, &info);
        size_t at = 0, length = 0;
        // Each manifest that names a level overwrites executionLevel, so the last one read is the
        // one shown.
        if (e.type.name.empty() && e.type.id == ResourceManifest && FindLevel(e.data, &at, &length))
            info.executionLevel = e.data.substr(at, length);
    }
    return info;
}

std::string BrandingText(const BrandingInfo& info) {
    if (!info.readable) return "branding:     (its resources cannot be read)\n";
    std::string out = "icon:         " +
                      (info.icons.empty() ? std::string("none")
                                          : std::to_string(info.icons.size()) +
                                                (info.icons.size() == 1 ? " image" : " images"));
    for (size_t i = 0; i < info.icons.size(); i++) {
        const BrandIcon& icon = info.icons[i];
        out += std::string(i ? ", " : ": ") + std::to_string(icon.width) + "x" +
               std::to_string(icon.height) + " " + std::to_string(icon.bits) + "-bit";
    }
    out += "\nversion info: " + (info.hasVersion ? info.fixedVersion : std::string("none")) + "\n";
    for (const auto& [name, value] : info.strings) {
        std::string label = "  " + name + ":";
        // Names are padded to column 20: "  CompanyName:" is 14 characters and gets 6 spaces,
        // while a label of 20 or more gets one.
        out += label + std::string(label.size() < 20 ? 20 - label.size() : 1, ' ') + Quoted(value) +
               "\n";
    }
    out += "execution level: " +
           (info.executionLevel.empty() ? std::string("(not named)") : info.executionLevel) + "\n";
    return out;
}

nlohmann::json BrandingJson(const BrandingInfo& info) {
    // An unreadable resource section gives null rather than an object, so the JSON tells it apart
    // from a patcher that has no branding.
    if (!info.readable) return nullptr;
    nlohmann::json j;
    j["icons"] = nlohmann::json::array();
    for (const BrandIcon& icon : info.icons)
        j["icons"].push_back({{"width", icon.width},
                              {"height", icon.height},
                              {"bits", icon.bits},
                              {"bytes", icon.bytes}});
    if (info.hasVersion) {
        nlohmann::json strings = nlohmann::json::object();
        for (const auto& [name, value] : info.strings) strings[name] = value;
        j["version"] = {{"fixed", info.fixedVersion}, {"strings", strings}};
    } else
        j["version"] = nullptr;
    j["execution_level"] =
        info.executionLevel.empty() ? nlohmann::json(nullptr) : nlohmann::json(info.executionLevel);
    return j;
}

std::string PatcherMarksText(const std::string& image) {
    int32_t at = 0, length = 0;
    std::string signature = "signature:    none\n";
    // The signature line comes first and the branding lines follow; a signer that could not be
    // read still counts as signed.
    if (FindCertificateTable((const uint8_t*)image.data(), (int32_t)image.size(), &at, &length)) {
        SignerInfo signer = ReadSigner(image, at, length);
        signature =
            "signature:    " +
            (signer.read              ? "signed by " + signer.subject
             : signer.problem.empty() ? std::string("signed (signer not read on this build)")
                                      : "signed (signer not read: " + signer.problem + ")") +
            "\n";
    }
    return signature + BrandingText(ReadBranding(image));
}

void AddPatcherMarks(const std::string& image, nlohmann::json* j) {
    int32_t at = 0, length = 0;
    (*j)["signature"] = nullptr;
    if (FindCertificateTable((const uint8_t*)image.data(), (int32_t)image.size(), &at, &length)) {
        SignerInfo signer = ReadSigner(image, at, length);
        (*j)["signature"] = {
            {"offset", at},
            {"size", length},
            {"signer", signer.read ? nlohmann::json(signer.subject) : nlohmann::json(nullptr)}};
        // signer_problem is added only when the signer was not read, with a fixed text when no
        // reason was given.
        if (!signer.read)
            (*j)["signature"]["signer_problem"] =
                signer.problem.empty() ? "not read on this build" : signer.problem;
    }
    (*j)["branding"] = BrandingJson(ReadBranding(image));
}
