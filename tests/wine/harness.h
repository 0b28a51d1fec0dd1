// The frame every end-to-end test shares: a temporary folder, one patcher
// built into it and started there, the system's texts in GBK, and checks
// that say what went wrong in a person's words.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/test_files.h"
#include "driver.h"
#include "fixtures.h"
#include "tests/gbk.h"

// The system's texts.
namespace texts {
std::string ErrorCaption();  // 错误
std::string ResultCaption(); // " 补丁进程成功"
std::string SkipCaption();   // P处理失败
std::string SkipQuestion();
std::string NoFileChosen();
std::string Placeholder();
std::string OpenFailed(const std::string& path);
std::string SizeMismatch(const std::string& path);
std::string CrcMismatch(const std::string& path);
std::string Result(const std::string& path, int written, bool truncated);
std::string Ready(int step, int steps); // the status line of a step, 1-based
std::string StartCaption();             // 开始(&S)
std::string NextStep();                 // 下步 >
std::string LastStep();                 // 结束
std::string StepInfo(const std::string& name, const std::string& size, const std::string& date);
std::string BrowseTitle();
std::string AboutTitle();
std::string Welcome();
std::string DamagedBlock();
std::string CheckingCrc(); // 正在检查 CRC32...
// The fixed texts of the main dialog's template and the About box's OK.
std::string CancelCaption(); // 取消(&C)
std::string AboutCaption();  // 关于(&A)...
std::string BackupLabel();   // 如果可能的话创建文件备份
std::string TargetLabel();   // 目标文件：
std::string AboutOk();       // 确定
} // namespace texts

class E2e : public ::testing::Test {
protected:
    TempDir dir;
    Patcher patcher = {};
    HWND main = nullptr;

    void TearDown() override;

    // The folder as a Windows path, and a file in it.
    std::string WinDir() const;
    std::string At(const std::string& name) const;

    // Builds the patcher for spec as name in the folder, starts it there
    // with the argument text and waits for its main dialog.
    void Launch(const PatchSpec& spec, const std::string& arguments = "",
                const std::string& name = "patch.exe");
    // Starts an executable already in the folder, without waiting.
    void StartOnly(const std::string& name, const std::string& arguments = "");

    // Presses Start and returns the box that follows.
    MessageBoxView PressStart();
    // Waits for the next box and checks it against caption, text and
    // buttons; the icon too when one is given.
    MessageBoxView ExpectBox(const std::string& caption, const std::string& text,
                             const std::vector<int>& buttons, BoxIcon icon);
    void Answer(const MessageBoxView& box, int id);
    // Waits for the process to end and returns its exit code (or fails).
    DWORD ExpectExit(int limitMs = DefaultWaitMs);
    void ExpectIdle();
    // The status line and Start caption of step (1-based) of steps.
    void ExpectAtStep(int step, int steps);
};

// A trace of the box for failure messages.
std::string Describe(const MessageBoxView& box);

// A small disk of its own, made by ./run as root (a Windows program cannot
// mount one) and named in SP_FULL_DISK by its Linux path; Wine shows it
// under Z:. A test works in a folder of its own on it, fills it with files
// of one 4 KiB page each, and leaves nothing behind.
struct SmallDisk {
    std::string folder; // empty until Open
    int fillers = 0;
    // A folder named prefix-PID on the disk; false when there is no disk.
    bool Open(const std::string& prefix);
    std::string On(const std::string& name) const { return folder + "\\" + name; }
    std::string Filler(int i) const { return On("filler-" + std::to_string(i)); }
    // Files of one page each, until the disk takes no more.
    void Fill();
    // The last pages filled, given back.
    void Free(int pages);
    // Removes the fillers, the target and its backups, and the folder: at
    // the end of the test, once the patcher has ended.
    void Clear();
    ~SmallDisk() { Clear(); }
};
