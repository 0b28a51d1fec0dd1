// The patcher whatever the system's code page: its Chinese texts read the
// same, and targets named in any script open. Everything here is read and
// written through the wide calls, so that the checks do not depend on the
// code page either. The suite runs with the others under zh_CN (936), and
// alone under en_US (1252) and ja_JP (932), where the 8-bit calls have no
// spelling for most of these texts.
#include "harness.h"

#include <shlobj.h>

namespace {

std::wstring W(const std::string& utf8) { return Utf16From(CP_UTF8, utf8); }
std::wstring FromGbk(const std::string& gbk) { return Utf16From(936, gbk); }

std::wstring TextW(HWND window) {
    LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::vector<wchar_t> buffer((size_t)length + 64, 0);
    SendMessageW(window, WM_GETTEXT, (WPARAM)buffer.size(), (LPARAM)buffer.data());
    return buffer.data();
}

std::wstring ItemW(HWND dialog, int id) {
    HWND control = GetDlgItem(dialog, id);
    return control ? TextW(control) : L"<no control>";
}

// For failure messages: the UTF-8 reading.
std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr,
                                nullptr);
    std::string out((size_t)n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &out[0], n, nullptr, nullptr);
    return out;
}

bool WriteFileW(const std::wstring& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr) &&
              written == bytes.size();
    CloseHandle(file);
    return ok;
}

std::string ReadFileW(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(file, &bytes[0], (DWORD)bytes.size(), &got, nullptr);
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}

// Hands the process a drop of one file with a UTF-16 name (fWide set), as
// the shell drops names in any script.
bool DropWide(Patcher* patcher, HWND window, const std::wstring& name) {
    std::vector<char> block(sizeof(DROPFILES), 0);
    DROPFILES* header = (DROPFILES*)block.data();
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    const char* bytes = (const char*)name.c_str();
    block.insert(block.end(), bytes, bytes + (name.size() + 1) * sizeof(wchar_t));
    block.insert(block.end(), sizeof(wchar_t), 0);
    void* remote = VirtualAllocEx(patcher->process.hProcess, nullptr, block.size(),
                                  MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    SIZE_T written = 0;
    return remote &&
           WriteProcessMemory(patcher->process.hProcess, remote, block.data(), block.size(),
                              &written) &&
           written == block.size() && PostMessageW(window, WM_DROPFILES, (WPARAM)remote, 0);
}

// A name that code page 936 has no spelling for either: the check mark.
const char* const NoGbkName = u8"目标 ✓ ファイル.bin";

struct Locale : E2e {
    std::wstring DirW() const { return W(WinDir()); }

    // A folder with a Chinese name in the test's folder; its Windows path.
    std::wstring ChineseFolder() {
        std::wstring folder = DirW() + W(u8"\\游戏 存档");
        EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) ||
                    GetLastError() == ERROR_ALREADY_EXISTS);
        return folder;
    }

    // The result box of a run that wrote one byte to path, answered.
    void ExpectPatched(const std::wstring& path) {
        MessageBoxView box = {};
        ASSERT_TRUE(WaitMessageBox(&patcher, &box)) << "no box after Start";
        EXPECT_EQ(TextW(box.window), FromGbk(texts::ResultCaption()));
        EXPECT_EQ(ItemW(box.window, 0xFFFF), path + FromGbk(texts::Result("", 1, false)))
            << Utf8(ItemW(box.window, 0xFFFF));
        Answer(box, IDOK);
        EXPECT_EQ(ExpectExit(), 0u);
        EXPECT_EQ(ReadFileW(path), "D" + Original.substr(1));
    }

    // Starts the patcher as exe through the wide call, with the wide
    // argument text, in the test's folder.
    void LaunchW(const PatchSpec& spec, const std::wstring& exe, const std::wstring& arguments) {
        ASSERT_TRUE(WritePatcher(spec, At("patch.exe")));
        ASSERT_TRUE(MoveFileW(W(At("patch.exe")).c_str(), exe.c_str()));
        std::wstring line = L"\"" + exe + L"\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        memset(&patcher, 0, sizeof patcher);
        ASSERT_TRUE(CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   DirW().c_str(), &startup, &patcher.process));
        patcher.running = true;
        main = WaitMainDialog(&patcher);
        ASSERT_TRUE(main) << "the main dialog did not appear";
    }
};

PatchSpec ChineseSpec(int steps) {
    PatchSpec spec;
    spec.windowTitle = Gbk(u8"游戏补丁 1.2");
    spec.headline = Gbk(u8"修正存档错误");
    spec.notes = Gbk(u8"请先关闭游戏。\r\n然后按开始。");
    for (int i = 0; i < steps; i++) {
        StepSpec step = Passing(Gbk(u8"存档.sav"));
        step.checkSize = true; // so that the size text shows
        step.expectedSize = 16;
        step.sizeText = Gbk(u8"16 字节");
        step.dateText = Gbk(u8"2001年1月1日");
        step.showDate = true;
        spec.steps.push_back(step);
    }
    return spec;
}

TEST_F(Locale, TheDialogsTextsReadAsWritten) {
    for (int steps : {1, 2}) {
        SCOPED_TRACE(steps);
        Launch(ChineseSpec(steps));
        EXPECT_EQ(TextW(main), W(u8"游戏补丁 1.2"));
        EXPECT_EQ(ItemW(main, IdCaption), W(u8"修正存档错误"));
        EXPECT_EQ(ItemW(main, IdNotes), W(u8"请先关闭游戏。\r\n然后按开始。"));
        EXPECT_EQ(ItemW(main, IdStepInfo),
                  W(u8"文件名字：存档.sav\r\n文件大小：16 字节\r\n文件日期：2001年1月1日"));
        EXPECT_EQ(ItemW(main, IdStart), W(steps == 1 ? u8"开始(&S)" : u8"下步 >"));
        EXPECT_EQ(ItemW(main, IdBackup), W(u8"如果可能的话创建文件备份"));
        EXPECT_EQ(ItemW(main, IdCancel), W(u8"取消(&C)"));
        EXPECT_EQ(ItemW(main, IdTarget), W(u8"存档.sav"));
        EXPECT_EQ(ItemW(main, IdStatus), FromGbk(texts::Ready(1, steps)));
        SendMessageW(main, WM_CLOSE, 0, 0);
        EXPECT_EQ(ExpectExit(), 0u);
    }
}

TEST_F(Locale, AMissingFileIsReportedInChinese) {
    Launch(ChineseSpec(1));
    std::wstring missing = DirW() + W(u8"\\没有.bin");
    SetWindowTextW(GetDlgItem(main, IdTarget), missing.c_str());
    ClickButton(main, IdStart);
    MessageBoxView box = {};
    ASSERT_TRUE(WaitMessageBox(&patcher, &box));
    EXPECT_EQ(TextW(box.window), W(u8"错误"));
    EXPECT_EQ(ItemW(box.window, 0xFFFF), missing + W(u8" - 文件没有被发现，或文件访问错误！"))
        << Utf8(ItemW(box.window, 0xFFFF));
    Answer(box, IDOK);
    ExpectIdle();
}

TEST_F(Locale, AStepsTargetUnderAChineseFolderIsPatched) {
    std::wstring target = ChineseFolder() + W(u8"\\存档.sav");
    ASSERT_TRUE(WriteFileW(target, Original));
    Launch(OneStep(WriteStep(GbkFromUtf16(target), Original, 0, "D")));
    EXPECT_EQ(ItemW(main, IdTarget), target);
    ClickButton(main, IdStart);
    ExpectPatched(target);
    EXPECT_EQ(ReadFileW(target + L".bak"), Original);
}

TEST_F(Locale, ATypedTargetWithoutAGbkSpellingIsPatched) {
    std::wstring target = ChineseFolder() + L"\\" + W(NoGbkName);
    ASSERT_TRUE(WriteFileW(target, Original));
    Launch(OneStep(WriteStep("x.bin", Original, 0, "D")));
    SetWindowTextW(GetDlgItem(main, IdTarget), target.c_str());
    ClickButton(main, IdStart);
    ExpectPatched(target);
    EXPECT_EQ(ReadFileW(target + L".bak"), Original);
}

TEST_F(Locale, ADroppedTargetWithoutAGbkSpellingIsPatched) {
    std::wstring target = ChineseFolder() + L"\\" + W(NoGbkName);
    ASSERT_TRUE(WriteFileW(target, Original));
    Launch(OneStep(WriteStep("x.bin", Original, 0, "D")));
    ASSERT_TRUE(DropWide(&patcher, main, target));
    ASSERT_TRUE(FlushPosted(main, IdTarget)) << "the drop was not handled";
    EXPECT_EQ(ItemW(main, IdTarget), target);
    ClickButton(main, IdStart);
    ExpectPatched(target);
}

// The patcher itself in that folder too: it reads its own file for the block.
TEST_F(Locale, ACommandLineTargetIsPatched) {
    std::wstring target = ChineseFolder() + L"\\" + W(NoGbkName);
    ASSERT_TRUE(WriteFileW(target, Original));
    LaunchW(OneStep(WriteStep("x.bin", Original, 0, "D")), ChineseFolder() + W(u8"\\补丁.exe"),
            L"\"" + target + L"\"");
    EXPECT_EQ(ItemW(main, IdTarget), target);
    ClickButton(main, IdStart);
    ExpectPatched(target);
}

} // namespace
