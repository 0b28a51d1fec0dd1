#include "tool/description.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>

#include <toml++/toml.h>

#include "tool/files.h"
#include "tool/text_convert.h"

namespace fs = std::filesystem;

namespace {

struct Reader {
    std::string source;
    std::string baseDir;
    std::vector<std::string> errors;
    bool fileError = false;
};

void Error(Reader* r, const toml::node* node, const std::string& where, const std::string& why) {
    std::string at = r->source;
    if (node && node->source().begin.line) at += ":" + std::to_string(node->source().begin.line);
    r->errors.push_back(at + ": " + (where.empty() ? why : where + ": " + why));
}

std::string Field(const std::string& where, const char* key) {
    return where.empty() ? std::string(key) : where + ", " + key;
}

// Every key of t must be one of allowed: a misspelt key is an error, not a
// silent default.
void CheckKeys(Reader* r, const toml::table& t, std::initializer_list<const char*> allowed,
               const std::string& where) {
    for (auto&& [key, value] : t) {
        bool known = false;
        for (const char* a : allowed) known = known || key.str() == a;
        if (!known) {
            std::string list;
            for (const char* a : allowed) list += list.empty() ? a : std::string(", ") + a;
            Error(r, &value, Field(where, std::string(key.str()).c_str()),
                  "unknown key; the keys here are " + list);
        }
    }
}

// A UTF-8 text from the description in its GBK form, as a counted text;
// display texts may hold no zero byte, since the screen would cut them
// there. False when absent or broken (an error is recorded when broken).
bool GetText(Reader* r, const toml::table& t, const char* key, const std::string& where,
             bool display, PatchText* text) {
    const toml::node* node = t.get(key);
    if (!node) return false;
    std::string name = Field(where, key);
    if (!node->is_string()) {
        Error(r, node, name, "must be a text in double quotes");
        return false;
    }
    std::string gbk, problem;
    if (!Utf8ToGbk(node->as_string()->get(), &gbk, &problem) ||
        !SetCountedText(text, gbk, true, &problem)) {
        Error(r, node, name, problem);
        return false;
    }
    if (display && gbk.find('\0') != std::string::npos) {
        Error(r, node, name, "holds a zero byte, where the patcher's screen would cut the text");
        text->length = 0;
        return false;
    }
    return true;
}

void SetDisplayText(Reader* r, const toml::table& t, const char* key, const std::string& where,
                    PatchText* text) {
    PatchText read;
    if (GetText(r, t, key, where, true, &read)) *text = read;
}

bool GetBool(Reader* r, const toml::table& t, const char* key, const std::string& where,
             bool* value) {
    const toml::node* node = t.get(key);
    if (!node) return false;
    if (!node->is_boolean()) {
        Error(r, node, Field(where, key), "must be true or false");
        return false;
    }
    *value = node->as_boolean()->get();
    return true;
}

bool GetInteger(Reader* r, const toml::table& t, const char* key, const std::string& where,
                int64_t* value) {
    const toml::node* node = t.get(key);
    if (!node) return false;
    if (!node->is_integer()) {
        Error(r, node, Field(where, key), "must be a whole number (like 16 or 0x10)");
        return false;
    }
    *value = node->as_integer()->get();
    return true;
}

// "41 42 ?? 43": pairs of hex digits, "??" for the wildcard byte "?",
// blanks between bytes allowed.
bool ParseHex(const std::string& hex, std::string* bytes, std::string* problem) {
    bytes->clear();
    size_t i = 0;
    while (i < hex.size()) {
        char c = hex[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            i++;
            continue;
        }
        if (i + 1 >= hex.size() || strchr(" \t\r\n", hex[i + 1])) {
            *problem = "\"" + std::string(1, c) + "\" at character " + std::to_string(i + 1) +
                       " is half a byte; write each byte as two hex digits";
            return false;
        }
        std::string pair = hex.substr(i, 2);
        if (pair == "??") {
            *bytes += '?';
        } else if (isxdigit((unsigned char)pair[0]) && isxdigit((unsigned char)pair[1])) {
            *bytes += (char)strtoul(pair.c_str(), nullptr, 16);
        } else {
            *problem = "\"" + pair + "\" at character " + std::to_string(i + 1) +
                       " is not a byte; write two hex digits, or ?? for the wildcard";
            return false;
        }
        i += 2;
    }
    return true;
}

// One byte string given either as text (key) or in hex (key_hex).
// Returns false when neither is there or it is broken.
bool GetBytes(Reader* r, const toml::table& t, const char* key, const std::string& where,
              PatchText* bytes, bool* present) {
    std::string hexKey = std::string(key) + "_hex";
    const toml::node* text = t.get(key);
    const toml::node* hex = t.get(hexKey);
    *present = text || hex;
    if (text && hex) {
        Error(r, hex, Field(where, hexKey.c_str()),
              std::string("give either ") + key + " or " + hexKey + ", not both");
        return false;
    }
    if (text) return GetText(r, t, key, where, false, bytes);
    if (!hex) return false;
    std::string name = Field(where, hexKey.c_str());
    if (!hex->is_string()) {
        Error(r, hex, name, "must be a text in double quotes, like \"41 42 ?? 43\"");
        return false;
    }
    std::string parsed, problem;
    if (!ParseHex(hex->as_string()->get(), &parsed, &problem) ||
        !SetCountedText(bytes, parsed, false, &problem)) {
        Error(r, hex, name, problem);
        return false;
    }
    return true;
}

// [patch] icon and run_as_admin, and [patch.version]: the patcher's own
// marks, which go into its resources rather than into the block.
void ReadBrandingKeys(Reader* r, const toml::table& root, Branding* b) {
    const toml::table* t = root.get("patch") ? root.get("patch")->as_table() : nullptr;
    if (!t) return;
    GetBool(r, *t, "run_as_admin", "patch", &b->runAsAdmin);
    if (const toml::node* icon = t->get("icon")) {
        if (!icon->is_string()) {
            Error(r, icon, "patch, icon", "must be a .ico file's name in double quotes");
        } else {
            fs::path path = fs::u8path(icon->as_string()->get());
            if (path.is_relative() && !r->baseDir.empty()) path = fs::u8path(r->baseDir) / path;
            std::string shown = path.u8string();
            ReadOutcome read = ReadInputFile(shown, SmallFileLimit, &b->iconBytes);
            if (read.status != ReadOk) {
                Error(r, icon, "patch, icon", ReadFailureText(shown, read, SmallFileLimit));
                if (read.status != ReadTooLarge) r->fileError = true;
            }
            b->iconPath = shown;
        }
    }
    const toml::node* node = t->get("version");
    if (!node) return;
    const toml::table* v = node->as_table();
    if (!v) {
        Error(r, node, "patch.version", "must be a table: [patch.version]");
        return;
    }
    CheckKeys(r, *v, {"product", "company", "description", "version", "copyright"},
              "patch.version");
    std::pair<const char*, std::string*> keys[] = {{"product", &b->product},
                                                   {"company", &b->company},
                                                   {"description", &b->description},
                                                   {"version", &b->version},
                                                   {"copyright", &b->copyright}};
    for (auto& [key, value] : keys) {
        const toml::node* text = v->get(key);
        if (!text) continue;
        if (!text->is_string() || text->as_string()->get().empty() ||
            text->as_string()->get().find('\0') != std::string::npos)
            Error(r, text, Field("patch.version", key), "must be a text in double quotes");
        else
            *value = text->as_string()->get();
    }
    uint32_t high = 0, low = 0;
    if (!b->version.empty() && !ParseFileVersion(b->version, &high, &low))
        Error(r, v->get("version"), "patch.version, version",
              "must be up to four numbers from 0 to 65535 separated by dots, as in 1.2.3.4");
}

void ReadHeader(Reader* r, const toml::table& root, PatchHeader* h) {
    const toml::node* node = root.get("patch");
    if (!node) return;
    const toml::table* t = node->as_table();
    if (!t) {
        Error(r, node, "patch", "must be a table: [patch]");
        return;
    }
    CheckKeys(r, *t,
              {"title", "headline", "notes", "about", "scramble", "links", "icon", "run_as_admin",
               "version"},
              "patch");
    SetDisplayText(r, *t, "title", "patch", &h->windowTitle);
    SetDisplayText(r, *t, "headline", "patch", &h->headline);
    SetDisplayText(r, *t, "notes", "patch", &h->notes);
    SetDisplayText(r, *t, "about", "patch", &h->aboutText);
    bool scramble = false;
    if (GetBool(r, *t, "scramble", "patch", &scramble)) h->scrambled = scramble ? 1 : 0;
    const toml::node* links = t->get("links");
    if (!links) return;
    const toml::array* list = links->as_array();
    if (!list) {
        Error(r, links, "patch.links", "must be a list of [[patch.links]] tables");
        return;
    }
    if (list->size() > 2) {
        Error(r, links, "patch.links",
              std::to_string(list->size()) + " links; the About box has room for 2");
        return;
    }
    PatchText* fields[2][2] = {{&h->link1Caption, &h->link1Target},
                               {&h->link2Caption, &h->link2Target}};
    for (size_t i = 0; i < list->size(); i++) {
        std::string where = "link " + std::to_string(i + 1);
        const toml::table* link = (*list)[i].as_table();
        if (!link) {
            Error(r, &(*list)[i], where, "must be a table with caption and target");
            continue;
        }
        CheckKeys(r, *link, {"caption", "target"}, where);
        SetDisplayText(r, *link, "caption", where, fields[i][0]);
        SetDisplayText(r, *link, "target", where, fields[i][1]);
    }
}

// In hex a masked pattern spells every byte as meant: a 3F there would act
// as the wildcard "?" (written ??), and in a pattern with a wildcard a 2A
// would act as "*", a run of any bytes.
void CheckMaskHex(Reader* r, const toml::table& t, const std::string& name, const PatchOp& op) {
    const toml::node* hex = t.get("pattern_hex");
    if (!hex || !hex->is_string() || (op.kind != OpMaskReplaceFirst && op.kind != OpMaskReplaceAll))
        return;
    std::string text = hex->as_string()->get(), pairs;
    for (char c : text)
        if (!strchr(" \t\r\n", c)) pairs += (char)toupper((unsigned char)c);
    bool wildcard = memchr(op.pattern.bytes, '?', op.pattern.length) != nullptr;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        std::string pair = pairs.substr(i, 2);
        if (pair == "3F")
            Error(r, hex, Field(name, "pattern_hex"),
                  "the byte 3F is \"?\", which a masked pattern takes as the wildcard for any "
                  "byte; write ?? for a wildcard, or use replace-first or replace-all to find a "
                  "literal 3F");
        else if (pair == "2A" && wildcard)
            Error(r, hex, Field(name, "pattern_hex"),
                  "the byte 2A is \"*\", which a masked pattern with a wildcard takes as a run "
                  "of any bytes; use a plain kind, or write the pattern as text to mean a run");
    }
}

void ReadOp(Reader* r, const toml::table& t, const std::string& where, PatchOp* op, int64_t* expect,
            int64_t* minimum) {
    CheckKeys(r, t,
              {"kind", "offset", "data", "data_hex", "pattern", "pattern_hex", "expect", "minimum"},
              where);
    const toml::node* kindNode = t.get("kind");
    if (!kindNode || !kindNode->is_string() ||
        !OpKindFromName(kindNode->as_string()->get(), &op->kind)) {
        Error(r, kindNode ? kindNode : &t, Field(where, "kind"),
              "must be one of \"write\", \"replace-first\", \"replace-all\", "
              "\"mask-replace-first\", \"mask-replace-all\", \"truncate\"");
        return;
    }
    std::string name = where + " (" + OpKindName(op->kind) + ")";
    int64_t offset = 0;
    bool hasOffset = GetInteger(r, t, "offset", name, &offset);
    if (!hasOffset && !IsSearchKind(op->kind) && !t.get("offset"))
        Error(r, &t, Field(name, "offset"), "missing; say where in the file");
    // Only what the record cannot hold is refused here; the rules about
    // the value are CheckOpRules', below.
    if (offset > INT32_MAX)
        Error(r, t.get("offset"), Field(name, "offset"),
              std::to_string(offset) + " lies beyond 2 GiB, outside any file the patcher handles");
    else
        op->offset = (int32_t)(offset < INT32_MIN ? INT32_MIN : offset);

    bool hasData = false, hasPattern = false;
    bool dataOk = GetBytes(r, t, "data", name, &op->data, &hasData);
    bool patternOk = GetBytes(r, t, "pattern", name, &op->pattern, &hasPattern);
    bool whole = true; // every field is there and well formed
    if (op->kind == OpTruncate) {
        if (hasData || hasPattern)
            Error(r, &t, name, "truncate takes only an offset, no data or pattern");
    } else {
        if (!hasData) Error(r, &t, Field(name, "data"), "missing; give data or data_hex");
        if (op->kind == OpWrite && hasPattern)
            Error(r, &t, Field(name, "pattern"), "write takes no pattern; it writes at the offset");
        if (IsSearchKind(op->kind)) {
            if (!hasPattern)
                Error(r, &t, Field(name, "pattern"), "missing; give pattern or pattern_hex");
            else if (patternOk && op->pattern.length == 0)
                Error(r, &t, Field(name, "pattern"), "empty; an empty pattern is never found");
        }
        whole = dataOk && (patternOk || !IsSearchKind(op->kind));
        if (patternOk) CheckMaskHex(r, t, name, *op);
        if (GetInteger(r, t, "expect", name, expect)) {
            if (!IsSearchKind(op->kind))
                Error(r, t.get("expect"), Field(name, "expect"),
                      "only a search op has a count of replacements to expect");
            else if (*expect < 0)
                Error(r, t.get("expect"), Field(name, "expect"), "must be 0 or more replacements");
        }
        // The fewest replacements on a build outside a step's list, for a
        // step that takes any version.
        if (GetInteger(r, t, "minimum", name, minimum)) {
            if (!IsSearchKind(op->kind))
                Error(r, t.get("minimum"), Field(name, "minimum"),
                      "only a search op has a count of replacements to make");
            else if (*minimum < 1 || *minimum > UINT32_MAX)
                Error(r, t.get("minimum"), Field(name, "minimum"),
                      "must be 1 or more replacements");
        }
    }
    // With a field missing or broken, only the offset's rule can be judged.
    std::vector<std::string> rules;
    if (whole)
        CheckOpRules(*op, name, &rules);
    else
        CheckOffsetRule(*op, name, &rules);
    // Each rule names the field it is about; its line is that field's, or
    // the op's own when the field was left out.
    for (const std::string& e : rules) {
        const toml::node* at = &t;
        for (const char* key : {"offset", "data", "data_hex", "pattern", "pattern_hex"}) {
            std::string field = key;
            size_t cut = field.find('_');
            if (cut != std::string::npos) field.resize(cut);
            if (t.get(key) && e.find(", " + field + ": ") != std::string::npos) {
                at = t.get(key);
                break;
            }
        }
        Error(r, at, "", e);
    }
}

// Size, CRC-32 and the texts from the original file a step names.
struct Original {
    bool given = false;
    std::string path; // UTF-8
    int64_t size = 0;
    uint32_t crc = 0;
    std::string sizeText, dateText; // GBK
};

void ReadOriginal(Reader* r, const toml::table& t, const std::string& where, Original* o) {
    const toml::node* node = t.get("original");
    if (!node) return;
    if (!node->is_string()) {
        Error(r, node, Field(where, "original"), "must be a file name in double quotes");
        return;
    }
    std::string name = node->as_string()->get();
    fs::path path = fs::u8path(name);
    if (path.is_relative() && !r->baseDir.empty()) path = fs::u8path(r->baseDir) / path;
    std::string bytes;
    std::string shown = path.u8string();
    ReadOutcome read = ReadInputFile(shown, PatchableFileLimit, &bytes);
    if (read.status != ReadOk) {
        Error(r, node, Field(where, "original"), ReadFailureText(shown, read, PatchableFileLimit));
        if (read.status != ReadTooLarge) r->fileError = true;
        return;
    }
    o->given = true;
    o->path = shown;
    o->size = (int64_t)bytes.size();
    o->crc = Crc32Of(bytes);
    std::string problem;
    Utf8ToGbk(SizeTextFor(o->size), &o->sizeText, &problem);
    Utf8ToGbk(ModifiedTimeText(shown), &o->dateText, &problem);
}

bool GetCrc(Reader* r, const toml::table& t, const std::string& where, uint32_t* crc,
            const char* key = "crc") {
    const toml::node* node = t.get(key);
    if (!node) return false;
    std::string name = Field(where, key);
    if (node->is_integer()) {
        int64_t v = node->as_integer()->get();
        if (v < 0 || v > 0xFFFFFFFFLL) {
            Error(r, node, name, "must fit in 32 bits");
            return false;
        }
        *crc = (uint32_t)v;
        return true;
    }
    std::string hex = node->is_string() ? node->as_string()->get() : std::string();
    if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex = hex.substr(2);
    bool ok = node->is_string() && !hex.empty() && hex.size() <= 8 &&
              hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (!ok) {
        Error(r, node, name, "must be 8 hex digits in double quotes, like \"1A2B3C4D\"");
        return false;
    }
    *crc = (uint32_t)strtoul(hex.c_str(), nullptr, 16);
    return true;
}

// The builds a step knows ([[steps.versions]], any_version): a patch that
// diff made for several builds.
void ReadVersions(Reader* r, const toml::table& t, const std::string& where, StepVersions* v) {
    bool any = false;
    if (GetBool(r, t, "any_version", where, &any)) v->anyVersion = any ? 1 : 0;
    const toml::node* node = t.get("versions");
    if (!node) {
        if (t.get("any_version"))
            Error(r, t.get("any_version"), Field(where, "any_version"),
                  "says what to do with builds outside a list of [[steps.versions]], and the "
                  "step has none");
        return;
    }
    const toml::array* list = node->as_array();
    if (!list || list->size() > MaxKnownVersions) {
        Error(r, node, Field(where, "versions"),
              list ? std::to_string(list->size()) + " builds; a step knows at most " +
                         std::to_string(MaxKnownVersions)
                   : std::string("must be a list of [[steps.versions]] tables"));
        return;
    }
    for (size_t j = 0; j < list->size(); j++) {
        std::string at = where + ", version " + std::to_string(j + 1);
        const toml::table* e = (*list)[j].as_table();
        if (!e) {
            Error(r, &(*list)[j], at, "must be a [[steps.versions]] table");
            continue;
        }
        CheckKeys(r, *e, {"original_size", "original_crc", "result_size", "result_crc"}, at);
        KnownVersion& k = v->list[v->count++];
        int64_t sizes[2] = {-1, -1};
        const char* sizeKeys[2] = {"original_size", "result_size"};
        for (int i = 0; i < 2; i++)
            if (!GetInteger(r, *e, sizeKeys[i], at, &sizes[i]) || sizes[i] < 0 ||
                sizes[i] > INT32_MAX)
                Error(r, e->get(sizeKeys[i]) ? e->get(sizeKeys[i]) : e, Field(at, sizeKeys[i]),
                      "must be given, 0 to 2147483647 bytes");
        k.size = (uint32_t)sizes[0];
        k.resultSize = (uint32_t)sizes[1];
        if (!GetCrc(r, *e, at, &k.crc, "original_crc"))
            Error(r, e, Field(at, "original_crc"), "missing; 8 hex digits in double quotes");
        if (!GetCrc(r, *e, at, &k.resultCrc, "result_crc"))
            Error(r, e, Field(at, "result_crc"), "missing; 8 hex digits in double quotes");
    }
}

void ReadStep(Reader* r, const toml::table& t, int index, PatchStep* s, std::vector<PatchOp>* ops,
              std::string* originalPath, std::vector<int64_t>* expects, StepVersions* versions,
              std::vector<uint32_t>* minimums) {
    std::string where = "step " + std::to_string(index + 1);
    CheckKeys(r, t,
              {"target", "original", "size", "crc", "check_size", "check_crc", "size_text",
               "date_text", "show_date", "filter", "any_version", "versions", "ops"},
              where);
    ReadVersions(r, t, where, versions);
    SetDisplayText(r, t, "target", where, &s->targetName);
    Original original;
    ReadOriginal(r, t, where, &original);
    *originalPath = original.path;

    int64_t size = original.size;
    bool hasSize = GetInteger(r, t, "size", where, &size) || original.given;
    if (size < 0 || size > INT32_MAX) {
        Error(r, t.get("size"), Field(where, "size"), "must be 0 to 2147483647 bytes");
        hasSize = false;
    }
    s->expectedSize = (uint32_t)size;
    uint32_t crc = original.crc;
    bool hasCrc = GetCrc(r, t, where, &crc) || original.given;
    s->expectedCrc = crc;

    bool check = hasSize;
    if (GetBool(r, t, "check_size", where, &check) && check && !hasSize)
        Error(r, t.get("check_size"), Field(where, "check_size"),
              "true, but neither size nor original gives the size");
    s->checkSize = check && hasSize ? 1 : 0;
    check = hasCrc;
    if (GetBool(r, t, "check_crc", where, &check) && check && !hasCrc)
        Error(r, t.get("check_crc"), Field(where, "check_crc"),
              "true, but neither crc nor original gives the CRC-32");
    s->checkCrc = check && hasCrc ? 1 : 0;

    SetText(&s->sizeText, original.sizeText.data(), original.sizeText.size());
    SetText(&s->dateText, original.dateText.data(), original.dateText.size());
    SetDisplayText(r, t, "size_text", where, &s->sizeText);
    SetDisplayText(r, t, "date_text", where, &s->dateText);
    bool showDate = s->dateText.length > 0;
    GetBool(r, t, "show_date", where, &showDate);
    s->showDate = showDate ? 1 : 0;
    SetDisplayText(r, t, "filter", where, &s->filter);
    std::string split = FilterSplitProblem(TextOf(s->filter));
    if (!split.empty())
        Error(r, t.get("filter"), Field(where, "filter"), split + "; use another word for it");

    const toml::node* opsNode = t.get("ops");
    if (!opsNode) return;
    const toml::array* list = opsNode->as_array();
    if (!list) {
        Error(r, opsNode, Field(where, "ops"), "must be a list of [[steps.ops]] tables");
        return;
    }
    for (size_t j = 0; j < list->size(); j++) {
        std::string opWhere = where + ", op " + std::to_string(j + 1);
        const toml::table* opTable = (*list)[j].as_table();
        PatchOp op;
        memset(&op, 0, sizeof op);
        int64_t expect = -1, minimum = 0;
        if (!opTable)
            Error(r, &(*list)[j], opWhere, "must be a [[steps.ops]] table");
        else
            ReadOp(r, *opTable, opWhere, &op, &expect, &minimum);
        ops->push_back(op);
        expects->push_back(expect);
        minimums->push_back(minimum > 0 && minimum <= UINT32_MAX ? (uint32_t)minimum : 0);
    }
}

// The first place where the raw text is beyond what the TOML reader should
// be given: nesting deeper than DescriptionDepthLimit (arrays and inline
// tables within each other, or a key or table header of that many dotted
// parts: "a.b.c" has three), a control character, or a character other
// than ASCII outside a string or a comment. It reads TOML's
// strings and comments only far enough to skip them, so a bracket or dot
// inside them counts for nothing. Returns "" when there is none.
std::string LexicalProblem(const std::string& text, const std::string& sourceName) {
    int line = 1, depth = 0, parts = 1;
    char last = '\n';   // the last character outside strings and comments, blanks aside
    bool value = false; // after an "=" on this line: a dot is a number's, not a key's
    size_t i = 0, n = text.size();
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3; // the byte order mark some editors write
    auto at = [&](size_t k, const char* s) { return text.compare(k, strlen(s), s) == 0; };
    auto problem = [&](const std::string& what) {
        return sourceName + ":" + std::to_string(line) + ": more than " +
               std::to_string(DescriptionDepthLimit) + " " + what +
               "; no description needs that many";
    };
    while (i < n) {
        char c = text[i];
        unsigned char u = (unsigned char)c;
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7F) {
            // TOML has none of them anywhere, strings included (they are
            // written as escapes there); the reader would stumble on them.
            char code[8];
            snprintf(code, sizeof code, "U+%04X", u);
            return sourceName + ":" + std::to_string(line) + ": the control character " + code +
                   "; TOML allows none, not even in a string, where it is written as an escape "
                   "such as \\u0001";
        }
        // A quote opens a string only where TOML has one: a key at the
        // start of a line or after a key's dot, a value after "=", "[", "{"
        // or ",". Elsewhere (12'3, 0."") it is a stray character like any
        // other.
        bool opens = (c == '"' || c == '\'') &&
                     (strchr("\n=[{,", last) != nullptr || (last == '.' && !value));
        if (c == '\n') {
            line++;
            parts = 1;
            last = '\n';
            value = false;
            i++;
        } else if (c == '#') {
            while (i < n && text[i] != '\n') i++;
        } else if (opens) {
            // A string: basic ones take backslash escapes, literal ones
            // none; tripled quotes may span lines.
            bool multi = at(i, c == '"' ? "\"\"\"" : "'''");
            const char* close = multi ? (c == '"' ? "\"\"\"" : "'''") : (c == '"' ? "\"" : "'");
            size_t length = multi ? 3 : 1;
            i += length;
            while (i < n && !at(i, close)) {
                if (text[i] == '\n') {
                    if (!multi) break; // unterminated: the parser says so
                    line++;
                } else if (c == '"' && text[i] == '\\' && i + 1 < n) {
                    if (text[++i] == '\n') line++;
                    // An escape is a letter of TOML's few; the TOML reader
                    // stumbles on one that is not even ASCII.
                    if ((unsigned char)text[i] >= 0x80)
                        return sourceName + ":" + std::to_string(line) +
                               ": a backslash before a character other than ASCII; TOML's "
                               "escapes are \\b \\t \\n \\f \\r \\\" \\\\ \\uXXXX and "
                               "\\UXXXXXXXX";
                }
                i++;
            }
            if (i < n && at(i, close)) {
                i += length;
                // """a"""" ends in two quotes of its own: up to two more.
                for (int extra = 0; multi && extra < 2 && i < n && text[i] == c; extra++) i++;
            }
            last = c;
        } else if (u >= 0x80) {
            // Keys, numbers and the rest are ASCII in TOML; other letters
            // stand only in strings and comments. The TOML reader is not
            // to be trusted with them elsewhere.
            return sourceName + ":" + std::to_string(line) +
                   ": a character other than ASCII outside a string or a comment; in TOML it "
                   "may stand only in a string (in quotes) or after a #";
        } else {
            if (c == '[' || c == '{') {
                if (++depth > DescriptionDepthLimit)
                    return problem("arrays and inline tables within each other");
            } else if (c == ']' || c == '}') {
                if (depth > 0) depth--;
            }
            if (c == '.') {
                if (++parts > DescriptionDepthLimit)
                    return problem("dotted parts in a key or table name");
            } else if (c == '=' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}') {
                parts = 1;
            }
            if (c == '=') value = true;
            if (c != ' ' && c != '\t' && c != '\r') last = c;
            i++;
        }
    }
    return std::string();
}

} // namespace

DescriptionResult ParseDescription(const std::string& text, const std::string& sourceName,
                                   const std::string& baseDir, ToolPatch* patch) {
    Reader r;
    r.source = sourceName;
    r.baseDir = baseDir;
    if (text.size() > DescriptionSizeLimit)
        return {DescriptionBroken,
                {sourceName + ": " + std::to_string(text.size()) +
                 " bytes; a description holds at most 1 MiB (1048576 bytes)"}};
    std::string problem = LexicalProblem(text, sourceName);
    if (!problem.empty()) return {DescriptionBroken, {problem}};
    toml::table root;
    try {
        // The TOML library reaches undefined behaviour on some letters
        // other than ASCII where TOML allows none. So the text is first
        // read with each such byte as an "x" (the byte order mark as
        // blanks): only a text that is valid TOML so, with those letters
        // where a letter may stand, is read as it is.
        std::string ascii = text;
        if (ascii.compare(0, 3, "\xEF\xBB\xBF") == 0) ascii.replace(0, 3, "   ");
        for (char& ch : ascii)
            if ((unsigned char)ch >= 0x80) ch = 'x';
        // No source path for the library: it copies one inside a noexcept
        // constructor, where running out of memory would end the program.
        // The messages name the file themselves.
        if (ascii != text) (void)toml::parse(ascii);
        root = toml::parse(text);
    } catch (const toml::parse_error& e) {
        std::string at = sourceName + ":" + std::to_string(e.source().begin.line) + ":" +
                         std::to_string(e.source().begin.column);
        return {DescriptionBroken, {at + ": not valid TOML: " + std::string(e.description())}};
    }
    CheckKeys(&r, root, {"patch", "steps"}, "");
    ReadHeader(&r, root, &patch->data.header);
    ReadBrandingKeys(&r, root, &patch->branding);
    const toml::node* stepsNode = root.get("steps");
    const toml::array* steps = stepsNode ? stepsNode->as_array() : nullptr;
    size_t count = steps ? steps->size() : 0;
    if (count < 1 || count > MaxSteps) {
        Error(&r, stepsNode, "steps",
              std::to_string(count) + " steps; a patch has 1 to 16 [[steps]]");
    } else {
        patch->data.header.stepCount = (uint8_t)count;
        for (size_t i = 0; i < count; i++) {
            const toml::table* step = (*steps)[i].as_table();
            if (!step)
                Error(&r, &(*steps)[i], "step " + std::to_string(i + 1), "must be a table");
            else
                ReadStep(&r, *step, (int)i, &patch->data.steps[i], &patch->ops[i],
                         &patch->originals[i], &patch->expects[i], &patch->versions[i],
                         &patch->minimums[i]);
        }
    }
    LinkOps(patch);
    DescriptionStatus status = r.fileError        ? DescriptionUnreadable
                               : r.errors.empty() ? DescriptionRead
                                                  : DescriptionBroken;
    return {status, r.errors};
}

DescriptionResult LoadDescription(const std::string& path, ToolPatch* patch) {
    // Every name is UTF-8, the originals' names included.
    const std::string& utf8 = path;
    std::string text;
    // Refused at its size, before a byte of it is read.
    ReadOutcome read = ReadInputFile(utf8, DescriptionSizeLimit + 1, &text);
    if (read.status == ReadTooLarge)
        return {
            DescriptionBroken,
            {utf8 + ": " + read.reason + "; a description holds at most 1 MiB (1048576 bytes)"}};
    if (read.status != ReadOk)
        return {DescriptionUnreadable, {ReadFailureText(utf8, read, SmallFileLimit)}};
    std::string base = fs::u8path(utf8).parent_path().u8string();
    return ParseDescription(text, utf8, base, patch);
}
