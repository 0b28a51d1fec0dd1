// Naming the target besides typing: files dropped on the dialog and the
// browse button's open-file dialog.
#include "harness.h"

namespace {

// --- Dropped files ---------------------------------------------------------------

// A path of exactly length characters.
std::string PathOfLength(size_t length) { return "C:\\" + std::string(length - 3, 'n'); }

struct DropCase {
    const char* name;
    std::vector<std::string> names;
    bool taken; // the first name lands in the field; else the field keeps its text
};

// Failure messages name the case rather than dump its bytes.
void PrintTo(const DropCase& c, std::ostream* os) { *os << c.name; }

class Drop : public E2e, public ::testing::WithParamInterface<DropCase> {};

TEST_P(Drop, TheFirstNameLandsInTheFieldWhenShortEnough) {
    const DropCase& c = GetParam();
    Launch(OneStep(Passing("start.bin")));
    for (const std::string& before : {std::string("start.bin"), std::string("typed.bin")}) {
        SCOPED_TRACE("field before: " + before);
        SetControlText(main, IdTarget, before);
        ASSERT_TRUE(DropFiles(&patcher, main, c.names));
        ASSERT_TRUE(FlushPosted(main, IdTarget)) << "the drop was not handled";
        EXPECT_EQ(ControlText(main, IdTarget), c.taken ? c.names[0] : before);
    }
    EXPECT_FALSE(HasExited(&patcher));
    ExpectIdle();
}

INSTANTIATE_TEST_SUITE_P(
    Names, Drop,
    ::testing::Values(
        DropCase{"One", {"C:\\games\\one.bin"}, true},
        DropCase{"FirstOfThree", {"C:\\one.bin", "C:\\two.bin", "C:\\three.bin"}, true},
        DropCase{"Chinese", {Gbk(u8"C:\\我的 游戏\\存档 文件.sav"), "C:\\b.bin"}, true},
        DropCase{"QuotesStay", {"\"C:\\quoted.bin\""}, true},
        DropCase{"Length254", {PathOfLength(254)}, true},
        DropCase{"Length255", {PathOfLength(255)}, false},
        DropCase{"Length300", {PathOfLength(300)}, false},
        DropCase{"LongFirstShortSecond", {PathOfLength(255), "C:\\short.bin"}, false}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return info.param.name; });

TEST_F(E2e, ADroppedFileIsTheOneStartPatches) {
    dir.Write("dropped.bin", Original);
    dir.Write("t.bin", Original);
    Launch(OneStep(WriteStep("t.bin", Original, 0, "D")));
    ASSERT_TRUE(DropFiles(&patcher, main, {At("dropped.bin"), At("t.bin")}));
    ASSERT_TRUE(FlushPosted(main, IdTarget));
    EXPECT_EQ(ControlText(main, IdTarget), At("dropped.bin"));
    ClickButton(main, IdStart);
    Answer(ExpectBox(texts::ResultCaption(), texts::Result(At("dropped.bin"), 1, false), {IDOK},
                     IconInformation),
           IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_EQ(ReadFileA8(At("dropped.bin")), "D123456789ABCDEF");
    EXPECT_EQ(ReadFileA8(At("t.bin")), Original);
}

// --- The browse button ---------------------------------------------------------------

// Controls of the open-file dialog, by their common-dialog ids.
enum { FileNameBox = 1148 /* cmb13 */, FileTypeBox = 1136 /* cmb1 */ };

// The child of window with that id and class, at any depth.
HWND FindControl(HWND window, int id, const char* className) {
    for (HWND child : ChildWindows(window))
        if (GetDlgCtrlID(child) == id && ClassName(child) == className) return child;
    return nullptr;
}

struct BrowseCase {
    const char* name;
    const char* targetName; // UTF-8
    const char* filter;     // UTF-8
    const char* typed;      // typed into the field before browsing; null for none
    const char* initialName;
    std::vector<std::string> types; // the filter's descriptions, UTF-8
};

void PrintTo(const BrowseCase& c, std::ostream* os) { *os << c.name; }

class Browse : public E2e, public ::testing::WithParamInterface<BrowseCase> {
protected:
    HWND OpenBrowse() {
        ClickButton(main, IdBrowse);
        HWND box = WaitOtherDialog(&patcher, DefaultWaitMs, texts::BrowseTitle().c_str());
        EXPECT_TRUE(box) << "no open-file dialog with the browse title";
        return box;
    }
};

TEST_P(Browse, OpensWithTheStepsNameAndFilterAndCancelKeepsTheField) {
    const BrowseCase& c = GetParam();
    dir.Write("t.bin", Original);
    StepSpec step = Passing(Gbk(c.targetName));
    step.filter = Gbk(c.filter);
    Launch(OneStep(step));
    if (c.typed) SetControlText(main, IdTarget, Gbk(c.typed));
    std::string field = ControlText(main, IdTarget);

    HWND box = OpenBrowse();
    ASSERT_TRUE(box);
    EXPECT_EQ(WindowText(box), texts::BrowseTitle());
    EXPECT_EQ(GetWindow(box, GW_OWNER), main);
    EXPECT_FALSE(IsWindowEnabled(main))
        << "the main dialog takes input while the open-file dialog is open";
    HWND name = GetDlgItem(box, FileNameBox);
    ASSERT_TRUE(name) << DescribeChildren(box);
    EXPECT_EQ(WindowText(name), Gbk(c.initialName)) << DescribeChildren(box);
    std::vector<std::string> types;
    for (const std::string& t : c.types) types.push_back(Gbk(t.c_str()));
    HWND typeBox = GetDlgItem(box, FileTypeBox);
    ASSERT_TRUE(typeBox) << DescribeChildren(box);
    EXPECT_EQ(ComboItems(typeBox), types) << DescribeChildren(box);

    ClickButton(box, IDCANCEL);
    EXPECT_TRUE(WaitGone(box)) << "Cancel did not close the open-file dialog";
    ExpectIdle();
    EXPECT_EQ(ControlText(main, IdTarget), field);
    EXPECT_FALSE(HasExited(&patcher));
}

INSTANTIATE_TEST_SUITE_P(
    Steps, Browse,
    ::testing::Values(
        BrowseCase{"PlainNameWithFilter",
                   "t.bin",
                   "Binary (*.bin)|*.bin|All files|*.*",
                   nullptr,
                   "t.bin",
                   {"Binary (*.bin)", "All files"}},
        BrowseCase{"QuotedNameNoFilter", "\"the game file\"", "", nullptr, "", {}},
        BrowseCase{"ChineseNameAndFilter",
                   "游戏.exe",
                   "游戏程序 (*.exe)|*.exe",
                   nullptr,
                   "游戏.exe",
                   {"游戏程序 (*.exe)"}},
        BrowseCase{"TypedTextKept",
                   "t.bin",
                   "Binary|*.bin",
                   "C:\\elsewhere\\typed.bin",
                   "t.bin",
                   {"Binary"}},
        BrowseCase{
            "PlaceholderKept", "\"the game file\"", "Binary|*.bin", nullptr, "", {"Binary"}}),
    [](const ::testing::TestParamInfo<BrowseCase>& info) { return info.param.name; });

TEST_F(E2e, AFileChosenInTheBrowseDialogIsTheOneStartPatches) {
    dir.Write("t.bin", Original);
    dir.Write("chosen.bin", Original);
    Launch(OneStep(WriteStep("t.bin", Original, 0, "B")));
    ClickButton(main, IdBrowse);
    HWND box = WaitOtherDialog(&patcher, DefaultWaitMs, texts::BrowseTitle().c_str());
    ASSERT_TRUE(box);
    HWND edit = FindControl(box, FileNameBox, "Edit");
    HWND open = FindControl(box, IDOK, "Button");
    ASSERT_TRUE(edit && open) << DescribeChildren(box);
    SendMessageA(edit, WM_SETTEXT, 0, (LPARAM) "chosen.bin");
    PostMessageA(open, BM_CLICK, 0, 0);
    EXPECT_TRUE(WaitGone(box));
    ExpectIdle();
    std::string field = ControlText(main, IdTarget);
    EXPECT_EQ(ReadFileA8(field), Original) << "the field holds " << field;
    const std::string tail = "\\chosen.bin";
    ASSERT_GE(field.size(), tail.size());
    EXPECT_EQ(field.substr(field.size() - tail.size()), tail);
    ClickButton(main, IdStart);
    Answer(
        ExpectBox(texts::ResultCaption(), texts::Result(field, 1, false), {IDOK}, IconInformation),
        IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_EQ(ReadFileA8(At("chosen.bin")), "B123456789ABCDEF");
    EXPECT_EQ(ReadFileA8(At("t.bin")), Original);
}

} // namespace
