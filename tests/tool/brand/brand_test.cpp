// Branding the real patcher stub: what is written reads back, every other
// resource stays byte for byte, bad input is refused with the stub left as
// it was, and independent readers (pefile, wrestool) agree. Then the
// signature: a branded patcher signed with a throwaway certificate keeps
// its block, its trailer and every check, and names its signer.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>

#include "patchdata/patcher_file.h"
#include "tests/bytes.h"
#include "tests/core/test_files.h"
#include "tests/ico_bytes.h"
#include "tool/branding.h"
#include "tool/pe_resources.h"
#include "tool/signature.h"

namespace {

// One colour fills every image of the test icons; the checks below look only at each image's
// width, height and bit depth.
const uint32_t BrandColor = 0xFFC02010;

// Each call reads the stub afresh into a new string, so a test that brands its copy leaves later
// calls untouched.
std::string Stub() { return ReadFileBytes(SP_STUB_EXE); }

// Three images in the order 48, 32, 16; ReadsBackWhatItWrote expects that order back at
// icons[0..2], and IndependentReadersAgree compares wrestool's extracted .ico against these same
// bytes.
std::string BrandIco() { return IcoBytes({{48, BrandColor}, {32, BrandColor}, {16, BrandColor}}); }

// Fills the icon, the run-as-admin flag and all five version texts, so icon, version and manifest
// resources are all rewritten; the refusal cases start from it and break one field each.
Branding FullBranding() {
    Branding b;
    // The path shows up only in error text: the "not an icon" case expects "the icon brand.ico" in
    // the message.
    b.iconPath = "brand.ico";
    b.iconBytes = BrandIco();
    b.runAsAdmin = true;
    b.product = "Brand Product";
    b.company = "Brand Co.";
    b.description = "Brand fix \xE8\xA1\xA5\xE4\xB8\x81"; // "补丁": UTF-16 beyond Latin-1
    b.version = "1.2.3.4";
    b.copyright = "(c) Brand";
    return b;
}

// A nonempty error fails the calling test, but the copy is still returned, so later expectations
// run on whatever BrandStub left in it.
std::string Branded(const Branding& b) {
    std::string stub = Stub();
    std::string error = BrandStub(b, &stub);
    EXPECT_EQ(error, "");
    return stub;
}

// On a read failure the problem text goes with the failed expectation, and whatever entries were
// gathered, possibly none, are returned.
std::vector<ResourceEntry> Resources(const std::string& pe) {
    std::vector<ResourceEntry> entries;
    std::string problem;
    EXPECT_TRUE(ReadResources(pe, &entries, &problem)) << problem;
    return entries;
}

// Counts only numeric type keys, where the name is empty; a type given by name is never treated as
// rewritten, even with one of these ids.
bool Rewritten(const ResourceEntry& e) {
    return e.type.name.empty() && (e.type.id == ResourceIcon || e.type.id == ResourceGroupIcon ||
                                   e.type.id == ResourceVersion || e.type.id == ResourceManifest);
}

// Returns the first manifest entry's data, or an empty string when there is none, on which the
// later search for asInvoker fails.
std::string Manifest(const std::vector<ResourceEntry>& entries) {
    for (const ResourceEntry& e : entries)
        if (e.type.name.empty() && e.type.id == ResourceManifest) return e.data;
    return std::string();
}

// Output is thrown away; system() gives a raw status, so callers only compare it with 0, which
// holds when the command exits 0.
int Shell(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()); }

TEST(PeResources, RewritingTheSectionKeepsEveryResource) {
    std::string stub = Stub(), copy = stub;
    std::vector<ResourceEntry> before = Resources(stub);
    // The floor of 8 makes the comparison cover a real resource tree rather than an empty one.
    ASSERT_GE(before.size(), 8u); // dialogs, icons, groups, strings, manifest
    std::string problem;
    ASSERT_TRUE(WriteResources(&copy, before, &problem)) << problem;
    std::vector<ResourceEntry> after = Resources(copy);
    ASSERT_EQ(after.size(), before.size());
    // Entries are paired by index, so WriteResources must keep the order ReadResources gives,
    // besides each entry's type, name, language and bytes.
    for (size_t i = 0; i < before.size(); i++) {
        EXPECT_TRUE(SameKey(after[i].type, before[i].type)) << i;
        EXPECT_TRUE(SameKey(after[i].name, before[i].name)) << i;
        EXPECT_EQ(after[i].language, before[i].language) << i;
        EXPECT_TRUE(SameBytes(after[i].data, before[i].data)) << i;
    }
}

TEST(Branding, ReadsBackWhatItWrote) {
    // The round trip goes through ReadBranding alone; the six strings must come back sorted by
    // key, with FileVersion and ProductVersion both taken from the single version field.
    BrandingInfo info = ReadBranding(Branded(FullBranding()));
    ASSERT_TRUE(info.readable);
    ASSERT_EQ(info.icons.size(), 3u);
    EXPECT_EQ(info.icons[0].width, 48);
    EXPECT_EQ(info.icons[2].height, 16);
    EXPECT_EQ(info.icons[1].bits, 32);
    EXPECT_TRUE(info.hasVersion);
    EXPECT_EQ(info.fixedVersion, "1.2.3.4");
    std::vector<std::pair<std::string, std::string>> want = {
        {"CompanyName", "Brand Co."},     {"FileDescription", FullBranding().description},
        {"FileVersion", "1.2.3.4"},       {"LegalCopyright", "(c) Brand"},
        {"ProductName", "Brand Product"}, {"ProductVersion", "1.2.3.4"}};
    EXPECT_EQ(info.strings, want);
    EXPECT_EQ(info.executionLevel, "requireAdministrator");
}

TEST(Branding, EveryOtherResourceStaysByteForByte) {
    std::vector<ResourceEntry> bare = Resources(Stub()),
                               branded = Resources(Branded(FullBranding()));
    // Entries of the four rewritten types are dropped from both lists; pairing the rest by index
    // works only if branding keeps their relative order.
    std::vector<const ResourceEntry*> kept, keptBranded;
    for (const ResourceEntry& e : bare)
        if (!Rewritten(e)) kept.push_back(&e);
    for (const ResourceEntry& e : branded)
        if (!Rewritten(e)) keptBranded.push_back(&e);
    ASSERT_EQ(kept.size(), keptBranded.size());
    for (size_t i = 0; i < kept.size(); i++) {
        EXPECT_TRUE(SameKey(kept[i]->name, keptBranded[i]->name));
        EXPECT_TRUE(SameBytes(keptBranded[i]->data, kept[i]->data)) << i;
    }
    // The manifest differs in the level's value alone.
    std::string manifest = Manifest(bare);
    // The quotes keep the match on the attribute value; at + 1 skips the opening quote and 9 is
    // the length of asInvoker, so only the word is swapped and both quotes stay.
    size_t at = manifest.find("\"asInvoker\"");
    ASSERT_NE(at, std::string::npos);
    // replace also changes manifest in place; it is not used after this line.
    EXPECT_TRUE(SameBytes(Manifest(branded), manifest.replace(at + 1, 9, "requireAdministrator")));
}

// With only icon bytes set, no version resource appears and the manifest keeps asInvoker, the
// level the unbranded stub also reports.
TEST(Branding, AnIconAloneAddsNoVersionAndKeepsTheLevel) {
    Branding b;
    b.iconBytes = IcoBytes({{32, BrandColor}});
    BrandingInfo info = ReadBranding(Branded(b));
    EXPECT_EQ(info.icons.size(), 1u);
    EXPECT_FALSE(info.hasVersion);
    EXPECT_EQ(info.executionLevel, "asInvoker");
    EXPECT_EQ(ReadBranding(Stub()).executionLevel, "asInvoker");
}

TEST(Branding, NoBrandingLeavesTheStubAsItIs) {
    std::string stub = Stub(), copy = stub;
    // A default Branding has nothing to change, so every byte of the file, not just the resources,
    // must stay as it was.
    EXPECT_EQ(BrandStub(Branding(), &copy), "");
    EXPECT_TRUE(SameBytes(copy, stub));
}

// change breaks one field of FullBranding; error is a piece that must appear somewhere in
// BrandStub's message, not the whole message.
struct BadBranding {
    const char* name;
    void (*change)(Branding*);
    const char* error;
};

// The icon cases cut BrandIco at different points: 30 bytes is too short for a directory listing
// three images, and dropping the last byte leaves the third image's data past the end. The version
// cases cover a fifth number, an empty number, 65536 (one past 16 bits) and a letter.
const BadBranding BadBrandings[] = {
    {"not an icon", [](Branding* b) { b->iconBytes = "\x89PNG\r\n\x1a\n...."; },
     "the icon brand.ico not a .ico file"},
    {"no image", [](Branding* b) { b->iconBytes = std::string("\0\0\1\0\0\0", 6); },
     "holds no image"},
    {"directory cut", [](Branding* b) { b->iconBytes.resize(30); }, "directory lists more images"},
    {"image cut", [](Branding* b) { b->iconBytes.resize(b->iconBytes.size() - 1); },
     "image 3 lies outside the file"},
    {"five numbers", [](Branding* b) { b->version = "1.2.3.4.5"; },
     "the version \"1.2.3.4.5\" is not a file version"},
    {"empty number", [](Branding* b) { b->version = "1..2"; },
     "up to four numbers from 0 to 65535"},
    {"too large", [](Branding* b) { b->version = "65536"; }, "is not a file version"},
    {"letters", [](Branding* b) { b->version = "1.2b"; }, "is not a file version"},
};

TEST(Branding, RefusesBadInputAndLeavesTheStub) {
    // Each case gets a fresh FullBranding and a fresh stub copy; the copy must compare equal
    // afterwards, so a refusal may leave no partial change behind.
    for (const BadBranding& c : BadBrandings) {
        SCOPED_TRACE(c.name);
        Branding b = FullBranding();
        c.change(&b);
        std::string stub = Stub(), copy = stub;
        std::string error = BrandStub(b, &copy);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_TRUE(SameBytes(copy, stub));
    }
    // Input that starts with MZ yet holds no program is refused with a message about the stub
    // rather than about the branding.
    std::string fake = "MZ not a program";
    EXPECT_NE(BrandStub(FullBranding(), &fake).find("the stub cannot be branded"),
              std::string::npos);
}

TEST(Branding, FileVersions) {
    struct Case {
        const char* text;
        uint32_t high, low;
    } cases[] = {
        {"1.2.3.4", 0x10002, 0x30004}, {"7", 0x70000, 0}, {"65535.0.0.65535", 0xFFFF0000, 0xFFFF}};
    for (const Case& c : cases) {
        // Both outputs start at 1, so a parse that leaves them unset cannot pass a case that
        // expects 0.
        uint32_t high = 1, low = 1;
        EXPECT_TRUE(ParseFileVersion(c.text, &high, &low)) << c.text;
        EXPECT_EQ(high, c.high) << c.text;
        EXPECT_EQ(low, c.low) << c.text;
    }
}

// pefile (Python) and wrestool (icoutils) read the branded stub on their own.
TEST(Branding, IndependentReadersAgree) {
    TempDir dir;
    // Needs python3 at /usr/bin and wrestool on the PATH; the script gets the bare stub, the
    // branded stub and the icon so it can compare all three.
    std::string bare = dir.Write("bare.exe", Stub());
    std::string branded = dir.Write("branded.exe", Branded(FullBranding()));
    std::string ico = dir.Write("brand.ico", BrandIco());
    EXPECT_EQ(Shell("/usr/bin/python3 " SP_SOURCE_DIR "/tests/tool/brand/check_branded.py " + bare +
                    " " + branded + " " + ico),
              0)
        << "rerun the script by hand to see what it says";
    // wrestool puts the group and its images back together as a .ico: the
    // very file the author gave, with a few bytes after its last image that
    // it adds to the .ico of any program (windres's stub too).
    for (const char* name : {"MAINICON", "101"}) {
        std::string out = dir.Join(std::string("group-") + name + ".ico");
        // Type 14 is the group icon resource type; extracting both groups checks that the brand
        // icon replaced each group the stub carries.
        ASSERT_EQ(Shell("wrestool -x --type=14 --name=" + std::string(name) + " -o " + out + " " +
                        branded),
                  0);
        std::string ico = ReadFileBytes(out);
        // Only a prefix of BrandIco's length is compared, because wrestool adds bytes after the
        // last image.
        EXPECT_TRUE(SameBytes(ico.substr(0, BrandIco().size()), BrandIco())) << name;
    }
}

// --- signed ----------------------------------------------------------------------

// The branded stub, the marker, a one-step body whose header asks for a
// trailer, and the trailer vouching for both.
std::string PatcherOf(const std::string& stub) {
    // One static op is reused by every call; kind, offset and data are set again each time before
    // the body is written.
    static PatchOp op = {};
    op.kind = OpWrite;
    op.offset = 0;
    SetTextZ(&op.data, "fix");
    PatchData patch = {};
    // The header's reservedByte marks that a trailer follows the body; a build without a trailer
    // leaves 4 there, as the CLI test shows.
    patch.header.reservedByte = TrailerFollowsMark;
    SetTextZ(&patch.header.windowTitle, "Brand");
    patch.header.stepCount = 1;
    patch.steps[0].opCount = 1;
    patch.steps[0].ops = &op;
    SetTextZ(&patch.steps[0].targetName, "target.bin");
    // PatchBodySize sizes the buffer and WritePatchBody then fills it in place.
    std::string body(PatchBodySize(&patch), '\0');
    WritePatchBody(&patch, (uint8_t*)&body[0]);
    PatchTrailer t = {};
    t.stepCount = 1;
    t.bodyLength = (uint32_t)body.size();
    // The trailer vouches for both parts, the body by length and CRC-32 and the stub by length and
    // StubCrc32, so changing either makes ReadPatcherFile report damage.
    t.bodyCrc = Crc32OfBytes((const uint8_t*)body.data(), (int32_t)body.size());
    t.stubLength = (uint32_t)stub.size();
    t.stubCrc = StubCrc32((const uint8_t*)stub.data(), (int32_t)stub.size());
    // Sized by the step count, which matches t.stepCount of 1.
    std::string trailer(TrailerSize(1), '\0');
    WriteTrailer(&t, (uint8_t*)&trailer[0]);
    // Layout is stub, marker, body, trailer, so the marker offset equals stub.size(), which the
    // signed test compares with trailer.stubLength.
    return stub + std::string((const char*)PatchMarkerBytes, MarkerLength) + body + trailer;
}

// Only the status is returned; the parsed ops are freed at once, and the positions land in out.
PatchReadStatus ReadBack(const std::string& file, PatcherFile* out) {
    PatchData patch;
    PatchReadStatus status = ReadPatcherFile((const uint8_t*)file.data(), (int32_t)file.size(),
                                             PatchMarkerBytes, &patch, out);
    ReleaseOperations(&patch);
    return status;
}

// On construction it makes a self-signed RSA key and certificate in its own temp dir; Sign and
// Verifies run osslsigncode with them.
struct Signer {
    TempDir dir;
    std::string key = dir.Join("key.pem"), cert = dir.Join("cert.pem");
    Signer() {
        // The subject lists CN before O; the tests expect ReadSigner to report it as
        // O=Brand,CN=Brand Co.
        EXPECT_EQ(Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=Brand "
                        "Co./O=Brand' -keyout " +
                        key + " -out " + cert),
                  0);
    }
    std::string Sign(const std::string& unsigned_) {
        std::string in = dir.Write("in.exe", unsigned_), out = dir.Join("out.exe");
        // The earlier output is removed first, so a failed signing cannot leave an older signed
        // file to be read back.
        remove(out.c_str());
        EXPECT_EQ(Shell("osslsigncode sign -certs " + cert + " -key " + key + " -in " + in +
                        " -out " + out),
                  0);
        return ReadFileBytes(out);
    }
    bool Verifies(const std::string& file) {
        // The certificate serves as its own CA; each call writes v.exe again, so calls overwrite
        // one another's input.
        return Shell("osslsigncode verify -CAfile " + cert + " -in " + dir.Write("v.exe", file)) ==
               0;
    }
};

TEST(Signed, KeepsBlockTrailerAndChecksAndNamesItsSigner) {
    Signer signer;
    std::string patcher = PatcherOf(Branded(FullBranding()));
    std::string file = signer.Sign(patcher);
    // The signature is appended, so the signed file must be longer than the unsigned patcher.
    ASSERT_GT(file.size(), patcher.size());
    EXPECT_TRUE(signer.Verifies(file));

    PatcherFile pf;
    ASSERT_EQ(ReadBack(file, &pf), PatchReadOk);
    EXPECT_EQ(pf.trailerStatus, TrailerValid);
    // end marks where the patch data stops: at the unsigned patcher's length, before the bytes the
    // signer added.
    EXPECT_EQ(pf.end, (int32_t)patcher.size());
    // The stub length in the trailer still equals the marker position, because signing leaves
    // everything before the marker as it was.
    EXPECT_EQ(pf.trailer.stubLength, (uint32_t)pf.markerOffset);
    ASSERT_GT(pf.signatureStart, 0);
    SignerInfo who = ReadSigner(file, pf.signatureStart, pf.signatureSize);
    EXPECT_TRUE(who.read) << who.problem;
    EXPECT_EQ(who.subject, "O=Brand,CN=Brand Co.");
    EXPECT_EQ(ReadBranding(file).executionLevel, "requireAdministrator");
    // What inspect shows of it.
    std::string text = PatcherMarksText(file);
    EXPECT_NE(text.find("signature:    signed by O=Brand,CN=Brand Co.\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("icon:         3 images: 48x48 32-bit, 32x32 32-bit, 16x16 32-bit\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("execution level: requireAdministrator\n"), std::string::npos) << text;
    nlohmann::json j;
    AddPatcherMarks(file, &j);
    EXPECT_EQ(j["signature"]["signer"], "O=Brand,CN=Brand Co.");
    EXPECT_EQ(j["signature"]["offset"], pf.signatureStart);
    EXPECT_EQ(j["branding"]["version"]["strings"]["ProductName"], "Brand Product");
    EXPECT_EQ(j["branding"]["execution_level"], "requireAdministrator");
    nlohmann::json bare;
    AddPatcherMarks(patcher, &bare);
    EXPECT_TRUE(bare["signature"].is_null());
    EXPECT_NE(PatcherMarksText(patcher).find("signature:    none\n"), std::string::npos);

    // One flipped bit in the block: the signature and our check both fail.
    std::string block = file;
    // A bit flipped 20 bytes into the block breaks both the Authenticode digest and the trailer's
    // body check.
    block[(size_t)pf.blockOffset + 20] ^= 0x10;
    EXPECT_FALSE(signer.Verifies(block));
    EXPECT_EQ(ReadBack(block, &pf), PatchReadDamaged);
    // One flipped byte in the program part (its code): ours fails.
    std::string program = file;
    // Byte 0x600 lies in the stub, before the marker; only the trailer's stub CRC can catch this
    // change.
    program[0x600] ^= 0xFF;
    EXPECT_EQ(ReadBack(program, &pf), PatchReadDamaged);
}

TEST(Signed, AnUnreadableTableIsSaidSo) {
    // Sixteen filler bytes after a patcher are given to ReadSigner as the signature table; it must
    // say it could not read them and give a reason.
    std::string file = PatcherOf(Stub()) + std::string(16, '\x11');
    SignerInfo who = ReadSigner(file, (int32_t)file.size() - 16, 16);
    EXPECT_FALSE(who.read);
    EXPECT_NE(who.problem, "");
}

} // namespace
