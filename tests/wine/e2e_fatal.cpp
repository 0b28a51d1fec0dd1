// The one fatal path: a file call of the checksum fails after the run's open
// check has passed. A file that vanishes in that instant cannot be arranged
// reliably from outside, and no sharing mode tells the two opens apart (the
// check asks for more than the checksum does). A device that fails while it
// is read can be: under Wine, Z:\proc\self\mem opens for reading and writing
// (the open check passes) and its size is 0, but a read at offset 0 fails
// with an I/O error, since no memory is mapped there.
#include "harness.h"

#include <stdio.h>

namespace {

const char FailingDevice[] = "Z:\\proc\\self\\mem";

// The report's text for an error number and a location: the number ends just
// before " at", the location fills the eight hex digits.
std::string FatalText(unsigned error, unsigned location) {
    std::string number = std::to_string(error);
    std::string text =
        "Runtime error" + std::string(number.size() < 4 ? 4 - number.size() : 0, ' ') + number;
    char hex[16];
    snprintf(hex, sizeof hex, " at %08X", location);
    return text + hex;
}

TEST_F(E2e, AReadFailureInTheChecksumShowsTheRuntimeErrorReportAndEndsWithItsNumber) {
    HANDLE probe = CreateFileA(FailingDevice, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        GTEST_SKIP() << FailingDevice << " does not open here: not under Wine on Linux";
    CloseHandle(probe);

    StepSpec step = Passing(FailingDevice);
    step.checkCrc = true;
    step.ops.push_back({OpWrite, 0, "x", ""});
    Launch(OneStep(step));
    ClickButton(main, IdStart);

    MessageBoxView box = {};
    ASSERT_TRUE(WaitMessageBox(&patcher, &box)) << "no box after Start";
    EXPECT_EQ(box.caption, "Error") << Describe(box);
    EXPECT_EQ(box.buttons, std::vector<int>{IDOK}) << Describe(box);
    // Style 0 asks for no icon; Wine leaves an empty icon place, which the
    // driver reads as unknown.
    EXPECT_TRUE(box.icon == IconNone || box.icon == IconUnknown) << Describe(box);
    EXPECT_EQ(box.owner, (HWND) nullptr) << Describe(box);
    // The run stopped inside the checksum: its status is still shown.
    EXPECT_EQ(ControlText(main, IdStatus), texts::CheckingCrc());

    Answer(box, IDOK);
    DWORD code = ExpectExit();
    EXPECT_NE(code, 0u);
    // The location is a place in the patcher's own code, relative to its
    // load address; the number is the exit code.
    unsigned location = 0;
    const std::string prefix = FatalText(code, 0).substr(0, FatalText(code, 0).size() - 8);
    ASSERT_EQ(box.text.size(), prefix.size() + 8) << Describe(box);
    EXPECT_EQ(box.text.substr(0, prefix.size()), prefix) << Describe(box);
    EXPECT_EQ(sscanf(box.text.c_str() + prefix.size(), "%8X", &location), 1) << Describe(box);
    EXPECT_EQ(box.text, FatalText(code, location))
        << "the location is not eight upper-case hex digits";
    EXPECT_NE(location, 0u);
    EXPECT_LT(location, 0x100000u) << "not inside the patcher's image";
}

} // namespace
