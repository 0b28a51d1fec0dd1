// A branded patcher as Windows sees it: its version information through
// GetFileVersionInfoW and VerQueryValueW, the author's icon on its dialogs
// (read back from the screen), and a run from end to end. Then the same
// patcher signed with a throwaway certificate by osslsigncode, which Wine
// starts as the Unix program it is: it runs with every check, and damage
// to its block or to its program part shows the damaged-block box.
#include "harness.h"

#include "patchdata/patcher_file.h"
#include "tests/ico_bytes.h"
#include "tool/branding.h"

namespace {

const uint32_t BrandColor = 0xFFC02010; // red C0, green 20, blue 10
const std::string Patched = "0123xyz789ABCDEF";

Branding TheBranding() {
    Branding b;
    b.iconPath = "brand.ico";
    b.iconBytes = IcoBytes({{48, BrandColor}, {32, BrandColor}, {16, BrandColor}});
    b.runAsAdmin = true;
    b.product = "Brand Product";
    b.company = "Brand Co.";
    b.description = "Brand fix \xE8\xA1\xA5\xE4\xB8\x81";
    b.version = "1.2.3.4";
    b.copyright = "(c) Brand";
    return b;
}

// The branded stub, the marker, a body whose header says a trailer follows,
// and the trailer promising Patched and vouching for the stub: what
// selfpatch build writes.
std::string BrandedPatcher() {
    std::string stub = ReadFileA8(PatcherExe());
    EXPECT_EQ(BrandStub(TheBranding(), &stub), "");
    StepSpec step = WriteStep("t.bin", Original, 4, "xyz");
    step.checkSize = step.checkCrc = true;
    std::string body = PatchBody(OneStep(step));
    body[0] = (char)TrailerFollowsMark; // the header's first byte
    PatchTrailer t = {};
    t.bodyLength = (uint32_t)body.size();
    t.bodyCrc = Crc32Of(body);
    t.stepCount = 1;
    t.results[0] = {1, (uint32_t)Patched.size(), Crc32Of(Patched)};
    t.stubLength = (uint32_t)stub.size();
    t.stubCrc = StubCrc32((const uint8_t*)stub.data(), (int32_t)stub.size());
    std::string trailer(TrailerSize(1), '\0');
    WriteTrailer(&t, (uint8_t*)&trailer[0]);
    return stub + MarkerBytes() + body + trailer;
}

std::wstring Wide(const std::string& s) {
    std::wstring w(s.size() * 2 + 1, L'\0');
    w.resize(
        (size_t)MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), &w[0], (int)w.size()));
    return w;
}

// A file of the test folder as the Unix programs see it.
std::string UnixPath(const std::string& windowsPath) {
    typedef char*(CDECL * ToUnix)(const WCHAR*);
    ToUnix toUnix =
        (ToUnix)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name");
    if (!toUnix) return std::string();
    char* unix = toUnix(Wide(windowsPath).c_str());
    if (!unix) return std::string();
    std::string path = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return path;
}

// Runs a Unix command line in dir through sh and returns its exit code,
// -1 when it did not end within a minute. Wine execs what is not a Windows
// program but does not wait for it, so the script leaves its exit code in
// a file that is polled for.
int RunUnix(const TempDir& dir, const std::string& command) {
    std::string status = dir.Join("status");
    DeleteFileA(WindowsPath(status).c_str());
    std::string script =
        dir.Write("run.sh", command + "\necho $? > status.tmp && mv status.tmp status\n");
    std::string line =
        "Z:\\bin\\sh -c \"cd '" + UnixPath(WindowsPath(dir.path)) + "' && . ./run.sh\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return -1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    for (int waited = 0; waited < 60000; waited += 50) {
        std::string text = ReadFileA8(WindowsPath(status));
        if (!text.empty()) return atoi(text.c_str());
        Sleep(50);
    }
    return -1;
}

// One string of the version information, through the translation it lists.
std::wstring VersionString(const std::vector<char>& info, const wchar_t* name) {
    WORD* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", (void**)&translation,
                        &length) ||
        length < 4)
        return L"(no translation)";
    wchar_t query[128];
    swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], name);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(info.data(), query, (void**)&value, &length)) return L"(none)";
    return value;
}

// Whether the middle of the control's client area comes to show the brand
// colour on the screen: polled, as the dialog may not have painted yet.
bool ShowsBrandColor(HWND control, std::string* seen) {
    RECT r;
    if (!control || !GetClientRect(control, &r)) return false;
    POINT middle = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(control, &middle);
    for (int waited = 0;; waited += 50) {
        HDC screen = GetDC(nullptr);
        COLORREF c = GetPixel(screen, middle.x, middle.y);
        ReleaseDC(nullptr, screen);
        char text[32];
        snprintf(text, sizeof text, "RGB(%02X,%02X,%02X)", GetRValue(c), GetGValue(c),
                 GetBValue(c));
        *seen = text;
        if (c == RGB(0xC0, 0x20, 0x10)) return true;
        if (waited >= DefaultWaitMs / 4) return false;
        Sleep(50);
    }
}

// The About box's icon: its static control with the SS_ICON style.
HWND IconControl(HWND dialog) {
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (ClassName(child) == "Static" &&
            (GetWindowLongA(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
            return child;
    return nullptr;
}

class Branded : public E2e {
protected:
    void SetUp() override {
        dir.Write("t.bin", Original);
        ASSERT_TRUE(WriteFileA8(At("brand.exe"), BrandedPatcher()));
    }
    // Starts name on t.bin, presses Start and expects the patched file.
    void PatchesEndToEnd(const std::string& name) {
        StartOnly(name, "t.bin");
        main = WaitMainDialog(&patcher);
        ASSERT_TRUE(main) << "the main dialog did not appear";
        MessageBoxView box = PressStart();
        EXPECT_EQ(box.text, texts::Result("t.bin", 3, false)) << Describe(box);
        EXPECT_EQ(ReadFileA8(At("t.bin")), Patched);
        Answer(box, IDOK);
        EXPECT_EQ(ExpectExit(), 0u);
    }
    void ShowsTheDamagedBlockBox(const std::string& name) {
        StartOnly(name, "t.bin");
        MessageBoxView box =
            ExpectBox(texts::ErrorCaption(), texts::DamagedBlock(), {IDOK}, IconError);
        Answer(box, IDOK);
        EXPECT_EQ(ExpectExit(), 1u);
        EXPECT_EQ(ReadFileA8(At("t.bin")), Original);
    }
};

TEST_F(Branded, VersionInformationReadsBackThroughTheVersionApi) {
    std::wstring path = Wide(At("brand.exe"));
    DWORD handle = 0, size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", (void**)&fixed, &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x10002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x30004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x10002u);
    EXPECT_TRUE(VersionString(info, L"ProductName") == L"Brand Product");
    EXPECT_TRUE(VersionString(info, L"CompanyName") == L"Brand Co.");
    EXPECT_TRUE(VersionString(info, L"FileDescription") == L"Brand fix \x8865\x4E01");
    EXPECT_TRUE(VersionString(info, L"FileVersion") == L"1.2.3.4");
    EXPECT_TRUE(VersionString(info, L"ProductVersion") == L"1.2.3.4");
    EXPECT_TRUE(VersionString(info, L"LegalCopyright") == L"(c) Brand");
}

TEST_F(Branded, DialogsShowTheAuthorsIconAndItPatches) {
    StartOnly("brand.exe", "t.bin");
    main = WaitMainDialog(&patcher);
    ASSERT_TRUE(main) << "the main dialog did not appear";
    std::string seen;
    EXPECT_TRUE(ShowsBrandColor(GetDlgItem(main, IdStepIcon), &seen))
        << "the step icon shows " << seen;
    ClickButton(main, IdAbout);
    HWND about = WaitOtherDialog(&patcher, DefaultWaitMs, texts::AboutTitle().c_str());
    ASSERT_TRUE(about) << "no About box";
    EXPECT_TRUE(ShowsBrandColor(IconControl(about), &seen))
        << "the About box's icon shows " << seen;
    PressKey(about, VK_RETURN);
    ASSERT_TRUE(WaitGone(about));
    ExpectIdle();
    MessageBoxView box = PressStart();
    EXPECT_EQ(box.text, texts::Result("t.bin", 3, false)) << Describe(box);
    EXPECT_EQ(ReadFileA8(At("t.bin")), Patched);
    Answer(box, IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
}

// --- signed ------------------------------------------------------------------

class Signed : public Branded {
protected:
    void SetUp() override {
        Branded::SetUp();
        ASSERT_NE(UnixPath(WinDir()), "") << "no Unix path for the test folder";
        ASSERT_EQ(RunUnix(dir, "openssl req -x509 -newkey rsa:2048 -nodes -days 2 "
                               "-subj '/CN=Brand Co.' -keyout key.pem -out cert.pem 2>/dev/null"),
                  0);
        ASSERT_EQ(RunUnix(dir, "osslsigncode sign -certs cert.pem -key key.pem -in brand.exe "
                               "-out signed.exe >/dev/null"),
                  0);
    }
    bool Verifies(const std::string& name) {
        return RunUnix(dir, "osslsigncode verify -CAfile cert.pem -in " + name +
                                " >/dev/null 2>&1") == 0;
    }
};

TEST_F(Signed, VerifiesAndPatchesWithEveryCheck) {
    EXPECT_TRUE(Verifies("signed.exe"));
    std::string file = ReadFileA8(At("signed.exe"));
    EXPECT_GT(file.size(), ReadFileA8(At("brand.exe")).size());
    PatchesEndToEnd("signed.exe");
}

// One flipped bit in the block fails the signature and our check; one
// flipped byte in the program part fails ours too.
TEST_F(Signed, DamageShowsTheDamagedBlockBox) {
    std::string file = ReadFileA8(At("signed.exe"));
    size_t block = file.find(MarkerBytes()) + MarkerBytes().size();
    ASSERT_NE(block, std::string::npos);
    std::string flipped = file;
    flipped[block + 40] ^= 0x04;
    ASSERT_TRUE(WriteFileA8(At("block.exe"), flipped));
    EXPECT_FALSE(Verifies("block.exe"));
    ShowsTheDamagedBlockBox("block.exe");

    std::string program = file;
    // In the DOS stub's message: the program's own bytes, which the check
    // covers, but never run, so the damage cannot crash the program before
    // its check sees it (a flipped instruction may).
    ASSERT_EQ(program.compare(0x4E, 8, "This pro"), 0);
    program[0x50] ^= 0xFF;
    ASSERT_TRUE(WriteFileA8(At("program.exe"), program));
    StopPatcher(&patcher);
    patcher = {};
    ShowsTheDamagedBlockBox("program.exe");
}

} // namespace
