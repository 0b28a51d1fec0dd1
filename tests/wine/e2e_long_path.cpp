// A target path longer than the 254 bytes the field is read with: the cut
// path can name another file that exists, and that file must not be
// patched. The run refuses such a path at the open check, and the message
// shows the cut path as it shows every path.
#include "harness.h"

namespace {

// A canary whose full path is exactly the first 254 bytes of the path typed.
struct LongPath : E2e {
    std::string canary, typed;
    void SetUp() override {
        std::string prefix = WinDir() + "\\";
        size_t nameLength = 254 - prefix.size();
        ASSERT_LT(nameLength, 250u) << "the temporary folder's path is too short";
        std::string name(nameLength - 4, 's');
        name += ".dat";
        canary = prefix + name;
        ASSERT_EQ(canary.size(), 254u);
        ASSERT_TRUE(WriteFileA8(canary, Original));
        typed = canary + ".old";
    }
    // Starts a patch that writes "ZZ" at 0, names path in the field and
    // presses Start.
    MessageBoxView StartOn(const std::string& path) {
        StepSpec step = Passing("x.bin");
        step.ops = {{OpWrite, 0, "ZZ", ""}};
        Launch(OneStep(step));
        SetControlText(main, IdTarget, path);
        return PressStart();
    }
};

TEST_F(LongPath, CutPrefixNamingAnotherFileIsNotOpened) {
    for (bool longerFileExists : {false, true}) {
        if (longerFileExists) {
            ASSERT_TRUE(WriteFileA8(typed, Original));
        }
        MessageBoxView box = StartOn(typed);
        EXPECT_EQ(box.caption, texts::ErrorCaption()) << Describe(box);
        EXPECT_EQ(box.text, texts::OpenFailed(canary)) << Describe(box);
        Answer(box, IDOK);
        EXPECT_EQ(ReadFileA8(canary), Original);
        EXPECT_FALSE(ExistsA8(canary + ".bak"));
        if (longerFileExists) {
            EXPECT_EQ(ReadFileA8(typed), Original);
        }
        // The step stays current: the path can be corrected.
        ExpectAtStep(1, 1);
        SendMessageA(main, WM_CLOSE, 0, 0);
        EXPECT_EQ(ExpectExit(), 0u);
    }
}

// A path of exactly 254 bytes is whole, and is patched.
TEST_F(LongPath, PathOf254BytesIsPatched) {
    MessageBoxView box = StartOn(canary);
    EXPECT_EQ(box.caption, texts::ResultCaption()) << Describe(box);
    Answer(box, IDOK);
    EXPECT_EQ(ExpectExit(), 0u);
    EXPECT_EQ(ReadFileA8(canary), "ZZ" + Original.substr(2));
}

} // namespace
