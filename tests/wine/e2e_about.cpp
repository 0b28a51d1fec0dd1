// The About box: its texts, which link buttons show and where, the keys it
// ignores and the one that closes it, and the links handed to the shell.
#include "harness.h"

namespace {

PatchSpec WithLinks(const std::string& about, const std::string& caption1,
                    const std::string& target1, const std::string& caption2,
                    const std::string& target2) {
    PatchSpec spec;
    spec.aboutText = about;
    spec.link1Caption = caption1;
    spec.link1Target = target1;
    spec.link2Caption = caption2;
    spec.link2Target = target2;
    StepSpec step;
    step.targetName = "t.bin";
    step.checkSize = false;
    step.expectedSize = 0;
    step.checkCrc = false;
    step.expectedCrc = 0;
    spec.steps.push_back(step);
    return spec;
}

class AboutTest : public E2e {
protected:
    // Presses About and waits for the box.
    HWND OpenAbout() {
        ClickButton(main, IdAbout);
        HWND about = WaitOtherDialog(&patcher, DefaultWaitMs, texts::AboutTitle().c_str());
        EXPECT_TRUE(about) << "no About box";
        return about;
    }
    void CloseAbout(HWND about) {
        ClickButton(about, IDOK);
        EXPECT_TRUE(WaitGone(about)) << "OK did not close the About box";
        ExpectIdle();
    }
};

// A control's top edge in dialog units, told from the text box and the OK
// button, whose rows the template fixes at 6 and 82.
int RowOf(HWND about, int id) {
    RECT text = ControlRect(about, IdNotes), ok = ControlRect(about, IDOK),
         control = ControlRect(about, id);
    double pixelsPerUnit = (ok.top - text.top) / 76.0;
    return (int)((control.top - text.top) / pixelsPerUnit + 6 + 0.5);
}

struct LinkCase {
    const char* name;
    const char* about; // UTF-8
    const char *caption1, *target1, *caption2, *target2;
    bool shows1, shows2;
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class AboutLinks : public AboutTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(AboutLinks, ShowTheTextsAndOnlyCompleteLinks) {
    const LinkCase& c = GetParam();
    PatchSpec spec =
        WithLinks(Gbk(c.about), Gbk(c.caption1), c.target1, Gbk(c.caption2), c.target2);
    Launch(spec);
    HWND about = OpenAbout();
    ASSERT_TRUE(about);
    EXPECT_EQ(WindowText(about), texts::AboutTitle());
    EXPECT_EQ(GetWindow(about, GW_OWNER), main);
    EXPECT_FALSE(IsWindowEnabled(main))
        << "the main dialog takes input while the About box is open";
    EXPECT_EQ(ControlText(about, IdNotes), texts::Welcome() + spec.aboutText);
    EXPECT_EQ(ControlText(about, IDOK), texts::AboutOk());
    EXPECT_TRUE(IsControlVisible(about, IDOK));
    EXPECT_EQ(IsControlVisible(about, IdLink1), c.shows1);
    EXPECT_EQ(IsControlVisible(about, IdLink2), c.shows2);
    if (c.shows1) {
        EXPECT_EQ(ControlText(about, IdLink1), spec.link1Caption);
    }
    if (c.shows2) {
        EXPECT_EQ(ControlText(about, IdLink2), spec.link2Caption);
    }
    // A hidden button leaves its row empty: nothing moves up.
    EXPECT_EQ(RowOf(about, IdLink1), 49);
    EXPECT_EQ(RowOf(about, IdLink2), 65);

    // Esc does nothing here; OK closes the box and the main dialog takes
    // input again.
    ASSERT_TRUE(PressKey(about, VK_ESCAPE));
    ASSERT_TRUE(FlushPosted(about, IdNotes));
    EXPECT_TRUE(IsWindow(about) && IsWindowVisible(about)) << "Esc closed the About box";
    CloseAbout(about);
    EXPECT_TRUE(IsWindowEnabled(main));

    // The box is built anew each time, with the same texts; Enter closes it
    // too, as OK is its default button.
    about = OpenAbout();
    ASSERT_TRUE(about);
    EXPECT_EQ(ControlText(about, IdNotes), texts::Welcome() + spec.aboutText);
    EXPECT_EQ(IsControlVisible(about, IdLink1), c.shows1);
    EXPECT_EQ(IsControlVisible(about, IdLink2), c.shows2);
    ASSERT_TRUE(PressKey(about, VK_RETURN));
    EXPECT_TRUE(WaitGone(about)) << "Enter did not close the About box";
    ExpectIdle();
    ClickButton(main, IdCancel);
    EXPECT_EQ(ExpectExit(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Links, AboutLinks,
    ::testing::Values(
        LinkCase{"NoLinksNoText", "", "", "", "", "", false, false},
        LinkCase{"NoLinks", "作者：某人\r\n第二行", "", "", "", "", false, false},
        LinkCase{"FirstOnly", "about", "主页", "http://example.invalid/", "", "", true, false},
        LinkCase{"SecondOnly", "about", "", "", "论坛", "forum.bat", false, true},
        LinkCase{"Both", "about", "主页", "home.bat", "论坛", "forum.bat", true, true},
        LinkCase{"CaptionWithoutTarget", "about", "主页", "", "论坛", "forum.bat", false, true},
        LinkCase{"TargetWithoutCaption", "about", "", "home.bat", "", "forum.bat", false, false}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return info.param.name; });

// The links' effect is watched through batch files of the test: the shell
// runs a .bat by its default action, and each one appends a line to its own
// file.
TEST_F(AboutTest, ALinkOpensItsTargetThroughTheShellAndTheBoxStays) {
    std::string clicks1 = At("clicks1.txt"), clicks2 = At("clicks2.txt");
    ASSERT_TRUE(WriteFileA8(At("link1.bat"), "@echo one>>\"" + clicks1 + "\"\r\n"));
    ASSERT_TRUE(WriteFileA8(At("link2.bat"), "@echo two>>\"" + clicks2 + "\"\r\n"));
    Launch(WithLinks("about", "first", At("link1.bat"), "second", At("link2.bat")));
    HWND about = OpenAbout();
    ASSERT_TRUE(about);

    // Waits until file has lines lines (the batch runs in its own process).
    auto waitLines = [](const std::string& file, size_t lines) {
        for (int waited = 0; waited < 20000; waited += 50) {
            std::string text = ReadFileA8(file);
            size_t count = 0;
            for (char ch : text) count += ch == '\n';
            if (count >= lines) return count;
            Sleep(50);
        }
        return (size_t)0;
    };

    ClickButton(about, IdLink1);
    EXPECT_EQ(waitLines(clicks1, 1), 1u) << "the first link did not run its target";
    EXPECT_TRUE(IsWindowVisible(about));
    ClickButton(about, IdLink1);
    EXPECT_EQ(waitLines(clicks1, 2), 2u) << "a second click did not run the target again";
    ClickButton(about, IdLink2);
    EXPECT_EQ(waitLines(clicks2, 1), 1u) << "the second link did not run its target";
    EXPECT_EQ(ReadFileA8(clicks1), "one\r\none\r\n");
    EXPECT_EQ(ReadFileA8(clicks2), "two\r\n");
    EXPECT_TRUE(IsWindowVisible(about));
    EXPECT_EQ(ProcessDialogs(&patcher).size(), 2u) << "a box came with the links";
    CloseAbout(about);
}

TEST_F(AboutTest, ALinkTheShellCannotOpenShowsNothingAndTheBoxStays) {
    Launch(WithLinks("about", "missing", At("no such file.bat"), "", ""));
    HWND about = OpenAbout();
    ASSERT_TRUE(about);
    ClickButton(about, IdLink1);
    ASSERT_TRUE(FlushPosted(about, IdNotes));
    // Give a message box of the shell's a moment to show, if one came.
    Sleep(1500);
    EXPECT_EQ(ProcessDialogs(&patcher).size(), 2u) << "a box came with the link";
    EXPECT_TRUE(IsWindowVisible(about));
    CloseAbout(about);
}

} // namespace
