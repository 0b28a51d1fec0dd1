// The branding through the commands: the description's keys and diff's
// options reach the patcher, inspect shows them, the trailer vouches for
// the branded stub, bad branding is refused with nothing written, and a
// signed stub is refused. On the real patcher stub, which has resources.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "patchdata/patcher_file.h"
#include "tests/ico_bytes.h"
#include "tool_support.h"

namespace {

// One description sets every branding key build takes, namely icon, run_as_admin and the five
// version texts; other tests derive their variants from it with Replaced.
const std::string Toml = "[patch]\n"
                         "title = \"Brand\"\n"
                         "icon = \"brand.ico\"\n"
                         "run_as_admin = true\n"
                         "[patch.version]\n"
                         "product = \"Brand Product\"\n"
                         "company = \"Brand Co.\"\n"
                         "description = \"Brand fix\"\n"
                         "version = \"1.2.3.4\"\n"
                         "copyright = \"(c) Brand\"\n"
                         "[[steps]]\n"
                         "target = \"t.bin\"\n"
                         "[[steps.ops]]\n"
                         "kind = \"write\"\n"
                         "offset = 4\n"
                         "data = \"xyz\"\n";

// Only the first occurrence is replaced; a missing piece fails the test and the text comes back
// unchanged.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The patcher.exe of the build, the stub built into the tool.
std::string RealStubBytes() {
    // Under Wine an absolute Unix path gets a Z: prefix before it is read.
    std::string path = SP_STUB_EXE;
#ifdef _WIN32
    if (!path.empty() && path[0] == '/') path = "Z:" + path; // Wine's view of /
#endif
    return ReadFileBytes(path);
}

struct BrandDir : ToolDir {
    std::string realStub = Write("patcher.exe", RealStubBytes());
    std::string ico = Write("brand.ico", IcoBytes({{32, 0xFFC02010}, {16, 0xFFC02010}}));
    // Writes the description as name.toml and builds name.exe against the real stub; any extra
    // arguments go after --stub.
    ToolRun BuildReal(const std::string& name, const std::string& toml,
                      const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args = {
            "build", Write(name + ".toml", toml), "-o", Join(name + ".exe"), "--stub", realStub};
        args.insert(args.end(), more.begin(), more.end());
        return RunTool(args);
    }
};

// The file as the one reader sees it.
PatcherFile ReadBack(const std::string& file, PatchReadStatus* status, uint8_t* reservedByte) {
    PatchData patch;
    PatcherFile pf;
    *status = ReadPatcherFile((const uint8_t*)file.data(), (int32_t)file.size(), PatchMarkerBytes,
                              &patch, &pf);
    *reservedByte = patch.header.reservedByte;
    // The header byte is copied out before the ops are released, so the caller can see whether a
    // trailer was asked for.
    ReleaseOperations(&patch);
    return pf;
}

TEST(BrandingCommands, BuildBrandsTheStubAndTheTrailerVouchesForIt) {
    BrandDir t;
    ToolRun r = t.BuildReal("brand", Toml);
    ASSERT_EQ(r.code, 0) << r.err;
    std::string file = ReadFileBytes(t.Join("brand.exe"));
    PatchReadStatus status;
    uint8_t reserved = 0;
    PatcherFile pf = ReadBack(file, &status, &reserved);
    ASSERT_EQ(status, PatchReadOk);
    // The header byte holds the trailer mark because build adds a trailer by default.
    EXPECT_EQ(reserved, TrailerFollowsMark);
    // A stubLength equal to markerOffset means the trailer covers exactly the branded stub.
    EXPECT_EQ(pf.trailer.stubLength, (uint32_t)pf.markerOffset);
    // A marker past the size of the unbranded stub shows that the bytes before it are not the stub
    // as read.
    EXPECT_GT(pf.markerOffset, (int32_t)RealStubBytes().size()) << "not branded";

    ToolRun text = RunTool({"inspect", t.Join("brand.exe")});
    ASSERT_EQ(text.code, 0) << text.err;
    for (const char* line :
         {"signature:    none\n", "icon:         2 images: 32x32 32-bit, 16x16 32-bit\n",
          "version info: 1.2.3.4\n", "  ProductName:      \"Brand Product\"\n",
          "  CompanyName:      \"Brand Co.\"\n", "execution level: requireAdministrator\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
    nlohmann::json j = t.InspectJson(t.Join("brand.exe"));
    EXPECT_TRUE(j["signature"].is_null());
    EXPECT_EQ(j["branding"]["version"]["strings"]["LegalCopyright"], "(c) Brand");
    EXPECT_EQ(j["branding"]["icons"].size(), 2u);

    // One byte of the program part changed: the reader refuses the file.
    file[0x600] = (char)(file[0x600] ^ 0x01);
    // The comma operator runs ReadBack for its effect on status, then compares status.
    EXPECT_EQ((ReadBack(file, &status, &reserved), status), PatchReadDamaged);
}

TEST(BrandingCommands, WithoutATrailerTheReservedByteStaysFour) {
    BrandDir t;
    // run_as_admin is dropped and --no-trailer is passed, so the header byte stays 4 and inspect
    // reports the stub's own asInvoker.
    ToolRun r = t.BuildReal("bare", Replaced(Toml, "run_as_admin = true\n", ""), {"--no-trailer"});
    ASSERT_EQ(r.code, 0) << r.err;
    PatchReadStatus status;
    uint8_t reserved = 0;
    PatcherFile pf = ReadBack(ReadFileBytes(t.Join("bare.exe")), &status, &reserved);
    EXPECT_EQ(status, PatchReadOk);
    EXPECT_EQ(reserved, 4);
    EXPECT_EQ(pf.trailerStatus, TrailerAbsent);
    EXPECT_NE(RunTool({"inspect", t.Join("bare.exe")}).out.find("execution level: asInvoker\n"),
              std::string::npos);
}

TEST(BrandingCommands, DiffTakesTheBrandingAsOptions) {
    BrandDir t;
    // The two inputs differ only in bytes 4 to 6, where "456" becomes "xyz".
    std::string a = t.Write("a.bin", "0123456789ABCDEF"), b = t.Write("b.bin", "0123xyz789ABCDEF");
    ToolRun r = RunTool({"diff",
                         a,
                         b,
                         "-o",
                         t.Join("d.exe"),
                         "--stub",
                         t.realStub,
                         "--icon",
                         t.ico,
                         "--run-as-admin",
                         "--product",
                         "P",
                         "--company",
                         "C",
                         "--description",
                         "D",
                         "--file-version",
                         "2.0",
                         "--copyright",
                         "R"});
    ASSERT_EQ(r.code, 0) << r.err;
    nlohmann::json j = t.InspectJson(t.Join("d.exe"));
    nlohmann::json want = {{"CompanyName", "C"},   {"FileDescription", "D"},
                           {"FileVersion", "2.0"}, {"LegalCopyright", "R"},
                           {"ProductName", "P"},   {"ProductVersion", "2.0"}};
    EXPECT_EQ(j["branding"]["version"]["strings"], want);
    // A two-number --file-version is padded with zeros to four numbers in the fixed version, while
    // the strings keep the text as given.
    EXPECT_EQ(j["branding"]["version"]["fixed"], "2.0.0.0");
    EXPECT_EQ(j["branding"]["execution_level"], "requireAdministrator");
    // icons[1] is the icon's second image, the one 16 wide.
    EXPECT_EQ(j["branding"]["icons"][1]["width"], 16);
}

TEST(BrandingCommands, BadBrandingIsRefusedAndNothingWritten) {
    BrandDir t;
    std::string notIco = t.Write("not.ico", "GIF89a, not an icon");
    std::string a = t.Write("a.bin", "0123456789"), b = t.Write("b.bin", "0123x56789");
    std::string out = t.Join("out.exe");
    int descriptions = 0; // each case its own file: the table is made before any runs
    // Each call writes its own bad<n>.toml, because the whole table is built before any case runs;
    // a shared file would hold only the last description.
    auto build = [&](const std::string& toml) {
        std::string name = "bad" + std::to_string(++descriptions) + ".toml";
        return std::vector<std::string>{"build",  t.Write(name, toml), "-o", out,
                                        "--stub", t.realStub};
    };
    auto diff = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"diff", a, b, "-o", out, "--stub", t.realStub};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Exit 4 comes from an icon file that cannot be read, and exit 3 from content that is read but
    // refused.
    const CommandFailure cases[] = {
        {"icon missing", build(Replaced(Toml, "brand.ico", "none.ico")), 4, "patch, icon: "},
        {"icon not one", build(Replaced(Toml, "brand.ico", "not.ico")), 3, "not a .ico file"},
        {"version five numbers", build(Replaced(Toml, "1.2.3.4", "1.2.3.4.5")), 3,
         "patch.version, version: must be up to four numbers from 0 to 65535"},
        {"unknown version key", build(Replaced(Toml, "product =", "produkt =")), 3,
         "patch.version, produkt: unknown key"},
        {"admin not a bool", build(Replaced(Toml, "run_as_admin = true", "run_as_admin = 1")), 3,
         "patch, run_as_admin: must be true or false"},
        {"diff icon not one", diff({"--icon", notIco}), 3,
         "the icon " + notIco + " not a .ico file"},
        {"diff bad version", diff({"--file-version", "1.x"}), 3,
         "the version \"1.x\" is not a file version"},
    };
    for (const CommandFailure& c : cases) {
        ExpectFailure(c);
        // Every case writes to the same out path, so each refusal must leave no file there at all.
        EXPECT_FALSE(FileExists(out)) << c.name;
    }
}

#ifndef _WIN32
// Signed with osslsigncode and a throwaway certificate: inspect names the
// signer and still finds the trailer, which refuses damage in the block or
// in the program part.
TEST(BrandingCommands, InspectNamesTheSigner) {
    BrandDir t;
    ASSERT_EQ(t.BuildReal("brand", Toml).code, 0);
    std::string dir = t.dir.path;
    // The commands run in the temp dir so key, certificate and output use short relative names;
    // the group's output is discarded as one.
    std::string commands = "cd '" + dir +
                           "' && openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "
                           "'/CN=Brand Co.' -keyout key.pem -out cert.pem && osslsigncode sign "
                           "-certs cert.pem -key key.pem -in brand.exe -out signed.exe";
    ASSERT_EQ(system(("(" + commands + ") >/dev/null 2>&1").c_str()), 0);
    ToolRun r = RunTool({"inspect", t.Join("signed.exe")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("signature:    signed by CN=Brand Co.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("execution level: requireAdministrator\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("trailer: intact"), std::string::npos) << r.out;
    // One flipped bit in the block, one flipped byte in the program: damaged.
    std::string file = ReadFileBytes(t.Join("signed.exe"));
    std::string block = file, program = file;
    // rfind finds the last marker, the one the block starts after; 30 bytes past its end lies
    // inside the block.
    block[file.rfind(MarkerBytes()) + MarkerBytes().size() + 30] ^= 0x04;
    program[0x600] ^= (char)0xFF;
    for (const std::string& damaged : {block, program}) {
        ToolRun d = RunTool({"inspect", t.Write("damaged.exe", damaged)});
        // inspect exits 3 on a damaged block, whether the damage is in the block or in the stub.
        EXPECT_EQ(d.code, 3) << d.out;
        EXPECT_NE(d.err.find("the patch block is damaged"), std::string::npos) << d.err;
    }
    nlohmann::json j = t.InspectJson(t.Join("signed.exe"));
    EXPECT_EQ(j["signature"]["signer"], "CN=Brand Co.");
    // The signature table must end at the file's last byte.
    EXPECT_EQ(j["signature"]["offset"].get<int64_t>() + j["signature"]["size"].get<int64_t>(),
              (int64_t)ReadFileBytes(t.Join("signed.exe")).size());
}
#endif

// A stub with a certificate table (its security directory entry pointing
// at the bytes after it) is refused; so is a patcher given as the stub.
TEST(BrandingCommands, BuildRefusesASignedStub) {
    ToolDir t;
    std::string stub = FakeStubBytes();
    // Assumes FakeStubBytes puts its PE signature at 0x40; the 4 signature bytes and the 20-byte
    // file header give the 24.
    const size_t optional = 0x40 + 24;
    // At offset 92 of a PE32 optional header; a value of 16 makes every data directory entry
    // present.
    stub[optional + 92] = 16; // NumberOfRvaAndSizes
    uint32_t at = (uint32_t)stub.size(), size = 16;
    // The directories start at 96, and the security entry is the fifth, 4 * 8 = 32 bytes in, with
    // its offset at 32 and its size at 36, each written little-endian one byte at a time.
    for (int i = 0; i < 4; i++) {
        stub[optional + 96 + 32 + i] = (char)(at >> (8 * i));
        stub[optional + 96 + 36 + i] = (char)(size >> (8 * i));
    }
    // The 16 filler bytes put a table of the claimed size right after the old end of the file.
    stub += std::string(16, '\x30');
    std::string signedStub = t.Write("signed.exe", stub);
    // The icon line is dropped because this plain ToolDir has no brand.ico; the refusal must give
    // exit 2 and name the table's byte offset.
    ExpectFailure({"signed stub",
                   {"build", t.Write("p.toml", Replaced(Toml, "icon = \"brand.ico\"\n", "")), "-o",
                    t.Join("out.exe"), "--stub", signedStub},
                   2,
                   "the stub " + signedStub + ": is signed (a certificate table at byte " +
                       std::to_string(at) + ")"});
    EXPECT_FALSE(FileExists(t.Join("out.exe")));
}

} // namespace
