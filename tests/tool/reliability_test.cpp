// `selfpatch apply` against what a hostile machine does to it: a full disk,
// a backup that does not fit, FIFOs and devices as targets, a file past
// 2 GiB, a second run on the same target, a run killed while it copies the
// backup, a read that fails in the middle of a run, and a bytes-written
// count past 2^31. The disks are real (a small tmpfs, mounted when the
// tests run as root) wherever the OS can play the part; the rest goes
// through the tool's file-layer seam.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <sstream>

#include "tests/core/memory_files.h"
#include "tool/apply.h"
#include "tool/patch_model.h"
#include "tool_support.h"

#ifdef __linux__
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace {

const char* const WriteFailed = " - 文件写入失败，补丁没有完成！";
const char* const Restored = "\r\n原文件已从备份恢复。";
const char* const OpenFailed = " - 文件没有被发现，或文件访问错误！";

// A patch of one step per target name, each step the ops given (TOML).
std::string Steps(const std::vector<std::string>& targets, const std::string& ops) {
    std::string toml;
    for (const std::string& t : targets) toml += "[[steps]]\ntarget = '" + t + "'\n" + ops;
    return toml;
}

std::string WriteOp(int64_t offset, const std::string& data) {
    return "[[steps.ops]]\nkind = \"write\"\noffset = " + std::to_string(offset) + "\ndata = \"" +
           data + "\"\n";
}

// --- the bytes-written count (any platform) ------------------------------------

// One 1-byte match replaced by 255 bytes, over a file of 'A's large enough
// that the count passes 2^31. The file lives in memory: on a real disk the
// eight million writes take too long for a test. The disk's own tally of
// the bytes it was handed is the oracle.
TEST(BytesWritten, CountPastTwoGigabytesIsTrueInTheReportAndTheText) {
    const size_t size = 8600000; // 8.6 M matches x 255 bytes > 2^31
    PatchOp op{};
    op.kind = OpReplaceAll;
    op.offset = 0;
    std::string data(255, 'A');
    SetText(&op.data, data.data(), data.size());
    SetText(&op.pattern, "A", 1);
    PatchData patch{};
    patch.header.stepCount = 1;
    patch.steps[0].opCount = 1;
    patch.steps[0].ops = &op;

    MemoryDisk disk;
    disk.files["big.bin"] = std::string(size, 'A');
    FileLayer files = MemoryFileLayer(&disk);
    ApplyOptions options;
    options.backup = false;
    options.files = &files;
    std::vector<StepReport> reports;
    std::ostringstream err;
    EXPECT_EQ(ApplyPatch(patch, {"big.bin"}, options, &reports, err), 0) << err.str();
    ASSERT_EQ(reports.size(), 1u);
    const StepReport& r = reports[0];
    EXPECT_GT(r.written, (int64_t)INT32_MAX);
    // The disk was handed the count's bytes and, before them, the zeros that
    // reserve the room the last replacement grows the file by.
    int64_t reserved = (int64_t)disk.files["big.bin"].size() - (int64_t)size;
    EXPECT_EQ(reserved, 254);
    EXPECT_EQ(r.written + reserved, disk.bytesWritten);
    EXPECT_EQ(r.written % 255, 0);
    EXPECT_EQ(r.status, StepPatched);
    std::string count = "[" + std::to_string(r.written) + " 字节被写入]";
    EXPECT_NE(r.message.find(count), std::string::npos) << r.message;
}

// --- a read that fails in step 2 of 3 (any platform) ------------------------------

// The OS's layer, except that reads of one file fail with EIO: a disk with
// one bad file.
struct BadFile {
    std::string path;
    std::vector<intptr_t> handles;
    uint32_t lastError = 0;
};

BadFile* Bad(void* c) { return (BadFile*)c; }
bool Pass(void* c, bool ok) {
    if (!ok) Bad(c)->lastError = OsFileLayer.lastError(nullptr);
    return ok;
}
bool BadOpen(void* c, const char* path, FileAccess access, PlatformFile* file) {
    if (!Pass(c, OsFileLayer.open(nullptr, path, access, file))) return false;
    if (Bad(c)->path == path) Bad(c)->handles.push_back(file->handle);
    return true;
}
bool BadSize(void* c, PlatformFile f, int32_t* size) {
    return Pass(c, OsFileLayer.size(nullptr, f, size));
}
bool BadSeek(void* c, PlatformFile f, int32_t at) {
    return Pass(c, OsFileLayer.seek(nullptr, f, at));
}
bool BadRead(void* c, PlatformFile f, void* buffer, int32_t count, int32_t* got) {
    for (intptr_t h : Bad(c)->handles) {
        if (h != f.handle) continue;
        *got = 0;
        Bad(c)->lastError = EIO;
        return false;
    }
    return Pass(c, OsFileLayer.read(nullptr, f, buffer, count, got));
}
bool BadWrite(void* c, PlatformFile f, const void* b, int32_t n) {
    return Pass(c, OsFileLayer.write(nullptr, f, b, n));
}
bool BadSetEnd(void* c, PlatformFile f) { return Pass(c, OsFileLayer.setEnd(nullptr, f)); }
bool BadFlush(void* c, PlatformFile f) { return Pass(c, OsFileLayer.flush(nullptr, f)); }
bool BadClose(void* c, PlatformFile f) {
    auto& hs = Bad(c)->handles;
    hs.erase(std::remove(hs.begin(), hs.end(), f.handle), hs.end());
    return Pass(c, OsFileLayer.close(nullptr, f));
}
bool BadCreate(void* c, const char* p, PlatformFile m, PlatformFile* f) {
    return Pass(c, OsFileLayer.createNew(nullptr, p, m, f));
}
bool BadRename(void* c, const char* a, const char* b) {
    return Pass(c, OsFileLayer.renameNoReplace(nullptr, a, b));
}
bool BadRemove(void* c, const char* p) { return Pass(c, OsFileLayer.remove(nullptr, p)); }
bool BadLock(void* c, PlatformFile f) { return Pass(c, OsFileLayer.lock(nullptr, f)); }
uint32_t BadLastError(void* c) { return Bad(c)->lastError; }
bool BadRenameReplace(void* c, const char* a, const char* b) {
    return Pass(c, OsFileLayer.renameReplace(nullptr, a, b));
}

TEST(FailureInTheMiddle, EarlierStepsAreReportedAsTheyEndedAndTheRunStops) {
    ToolDir t;
    std::string first = t.Write("first.bin", "abcdef"), second = t.Write("second.bin", "ghijkl"),
                third = t.Write("third.bin", "mnopqr");
    // The second step checks its CRC, so its first read is the checksum's.
    std::string toml = Steps({"first.bin"}, WriteOp(0, "X")) +
                       "[[steps]]\ntarget = 'second.bin'\ncrc = 0\n" + WriteOp(0, "Y") +
                       Steps({"third.bin"}, WriteOp(0, "Z"));
    std::string patcher = t.Patcher("p", toml);
    PatchData patch{};
    std::string bytes = ReadFileBytes(patcher);
    int32_t at = FindMarker((const uint8_t*)bytes.data(), (int32_t)bytes.size(), PatchMarkerBytes);
    ASSERT_GE(at, 0);
    ASSERT_EQ(ReadPatchData((const uint8_t*)bytes.data(), (int32_t)bytes.size(), at + MarkerLength,
                            &patch)
                  .status,
              PatchReadOk);

    BadFile bad;
    bad.path = second;
    FileLayer files = {&bad,      BadOpen,   BadSize,  BadSeek,      BadRead,
                       BadWrite,  BadSetEnd, BadFlush, BadClose,     BadCreate,
                       BadRename, BadRemove, BadLock,  BadLastError, BadRenameReplace};
    ApplyOptions options;
    options.files = &files;
    std::vector<StepReport> reports;
    std::ostringstream err;
    EXPECT_EQ(ApplyPatch(patch, {first, second, third}, options, &reports, err), 4);
    ReleaseOperations(&patch);
    ASSERT_EQ(reports.size(), 2u) << err.str();
    EXPECT_EQ(reports[0].status, StepPatched);
    EXPECT_EQ(reports[0].written, 1);
    EXPECT_TRUE(reports[0].backupMade);
    EXPECT_EQ(reports[1].status, StepFailed);
    EXPECT_EQ(reports[1].error, RunReadFailed);
    EXPECT_FALSE(reports[1].reason.empty());
    EXPECT_NE(err.str().find("reason: "), std::string::npos) << err.str();
    EXPECT_EQ(ReadFileBytes(first), "Xbcdef");
    EXPECT_EQ(ReadFileBytes(second), "ghijkl");
    EXPECT_EQ(ReadFileBytes(third), "mnopqr");
    EXPECT_FALSE(FileExists(second + ".bak"));
    EXPECT_FALSE(FileExists(third + ".bak"));
}

#ifdef __linux__

// --- a small disk of its own --------------------------------------------------

// A tmpfs of a few hundred KiB mounted in a temporary folder: a disk that
// can be filled in a moment. Only root can mount one.
class SmallDisk : public ::testing::Test {
protected:
    ToolDir t;
    std::string disk;
    bool mounted = false;
    int fillers = 0;

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a small disk needs root";
        disk = t.Join("disk");
        ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
        mounted = true;
    }
    void TearDown() override {
        if (mounted) umount2(disk.c_str(), MNT_DETACH);
    }
    std::string On(const std::string& name) const { return disk + "/" + name; }
    std::string Filler(int i) const { return On("filler-" + std::to_string(i)); }

    // Fills the disk with files of one 4 KiB page each until no page is left.
    void Fill() {
        std::string page(4096, 'f');
        for (;;) {
            int fd = open(Filler(fillers).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            ASSERT_GE(fd, 0) << strerror(errno);
            ssize_t n = write(fd, page.data(), page.size());
            close(fd);
            if (n != (ssize_t)page.size()) {
                unlink(Filler(fillers).c_str());
                break;
            }
            fillers++;
        }
        ASSERT_GT(fillers, 0);
    }
    // Gives pages back to the disk, one filler each.
    void Free(int pages) {
        for (int i = 0; i < pages; i++) ASSERT_EQ(unlink(Filler(--fillers).c_str()), 0);
    }
};

const size_t TargetSize = 16384; // four pages

// A write in place, then a write that needs a page the disk no longer has:
// the room is reserved before anything is written, so the run fails with
// the file as it was, and says so.
TEST_F(SmallDisk, AGrowingWriteOnAFullDiskFailsBeforeChangingAByte) {
    std::string original = PatternBytes(TargetSize, 8);
    std::string target = On("t.bin");
    WriteFileBytes(target, original);
    std::string patcher =
        t.Patcher("p", Steps({target}, WriteOp(0, "HELLO") + WriteOp(TargetSize + 8192, "GROW")));
    Fill();
    Free(4); // room for the backup, not for the growth

    ToolRun r = RunTool({"apply", patcher, "--json"});
    EXPECT_EQ(r.code, 4) << r.err;
    nlohmann::json step = nlohmann::json::parse(r.out)["steps"][0];
    EXPECT_EQ(step["status"], "failed");
    EXPECT_EQ(step["error"], "write");
    EXPECT_EQ(step["restored"], false);
    EXPECT_EQ(step["changed"], false);
    EXPECT_EQ(step["backup"], target + ".bak");
    EXPECT_EQ(step["backup_error"], nullptr);
    EXPECT_EQ(step["message"], target + WriteFailed + "\r\n原文件没有被修改。");
    EXPECT_NE(r.err.find(strerror(ENOSPC)), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(target), original);
    EXPECT_EQ(ReadFileBytes(target + ".bak"), original);
    EXPECT_FALSE(FileExists(target + ".bak.partial"));
}

// The same again, run twice more: the second run takes the first one's
// backup (it holds this very original) and still changes nothing; once
// there is room, the third patches.
TEST_F(SmallDisk, ARetryUsesTheFirstRunsBackup) {
    std::string original = PatternBytes(TargetSize, 11);
    std::string target = On("t.bin");
    WriteFileBytes(target, original);
    // The step checks its original, so a backup can be known to hold it.
    std::string checks = "size = " + std::to_string(TargetSize) + "\ncrc = \"" +
                         Crc32Hex(Crc32Of(original)) + "\"\n";
    std::string patcher = t.Patcher(
        "p", Steps({target}, checks + WriteOp(0, "HELLO") + WriteOp(TargetSize + 8192, "GROW")));
    Fill();
    Free(4);
    EXPECT_EQ(RunTool({"apply", patcher, "--json"}).code, 4);

    ToolRun r = RunTool({"apply", patcher, "--json"});
    EXPECT_EQ(r.code, 4) << r.err;
    nlohmann::json step = nlohmann::json::parse(r.out)["steps"][0];
    EXPECT_EQ(step["changed"], false);
    EXPECT_EQ(step["backup"], target + ".bak");
    EXPECT_EQ(step["backup_error"], nullptr);
    EXPECT_EQ(ReadFileBytes(target), original);

    Free(fillers);
    r = RunTool({"apply", patcher, "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["steps"][0]["status"], "patched");
    EXPECT_EQ(ReadFileBytes(target + ".bak"), original);
}

// No room for the backup: the run says so and patches all the same, as the
// patcher does without a word.
TEST_F(SmallDisk, ABackupThatDoesNotFitIsReportedAndNoPartOfItStays) {
    std::string original = PatternBytes(TargetSize, 9);
    std::string target = On("t.bin");
    WriteFileBytes(target, original);
    std::string patcher = t.Patcher("p", Steps({target}, WriteOp(0, "HELLO")));
    Fill();

    ToolRun r = RunTool({"apply", patcher, "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    nlohmann::json step = nlohmann::json::parse(r.out)["steps"][0];
    EXPECT_EQ(step["status"], "patched");
    EXPECT_EQ(step["backup"], nullptr);
    EXPECT_EQ(step["backup_error"], strerror(ENOSPC));
    EXPECT_NE(r.err.find(std::string("no backup made: ") + strerror(ENOSPC)), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileBytes(target), "HELLO" + original.substr(5));
    EXPECT_FALSE(FileExists(target + ".bak"));
    EXPECT_FALSE(FileExists(target + ".bak.partial"));
}

// Three steps, the second on the full disk: the JSON holds the first as it
// ended and the second as failed, complete, and the third never ran.
TEST_F(SmallDisk, JsonOfAFailureInStepTwoOfThreeIsComplete) {
    std::string first = t.Write("first.bin", "abcdef"), third = t.Write("third.bin", "ghijkl");
    std::string second = On("second.bin");
    std::string original = PatternBytes(TargetSize, 10);
    WriteFileBytes(second, original);
    std::string patcher = t.Patcher("p", Steps({first}, WriteOp(0, "XY")) +
                                             Steps({second}, WriteOp(TargetSize + 8192, "GROW")) +
                                             Steps({third}, WriteOp(0, "Z")));
    Fill();
    Free(4);

    ToolRun r = RunTool({"apply", patcher, "--json"});
    EXPECT_EQ(r.code, 4) << r.err;
    nlohmann::json steps = nlohmann::json::parse(r.out)["steps"];
    ASSERT_EQ(steps.size(), 2u) << r.out;
    EXPECT_EQ(steps[0]["status"], "patched");
    EXPECT_EQ(steps[0]["bytes_written"], 2);
    EXPECT_EQ(steps[0]["backup"], first + ".bak");
    EXPECT_EQ(steps[1]["status"], "failed");
    EXPECT_EQ(steps[1]["error"], "write");
    EXPECT_EQ(steps[1]["restored"], false);
    EXPECT_EQ(steps[1]["changed"], false);
    EXPECT_EQ(ReadFileBytes(first), "XYcdef");
    EXPECT_EQ(ReadFileBytes(second), original);
    EXPECT_EQ(ReadFileBytes(third), "ghijkl");
}

// --- the real program, with a limit on how long it may take ---------------------------

struct Spawned {
    pid_t pid;
    std::string outPath, errPath;
};

Spawned Spawn(const TempDir& dir, const std::vector<std::string>& args) {
    Spawned s = {-1, dir.Join("stdout"), dir.Join("stderr")};
    std::vector<std::string> copies(args);
    std::string exe = SP_TOOL_EXE;
    std::vector<char*> argv = {&exe[0]};
    for (std::string& a : copies) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    s.pid = fork();
    if (s.pid == 0) {
        int out = open(s.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(s.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    return s;
}

// Waits for the program to end; a program that hangs is killed, and the run
// counts as failed (-1), so a hang fails the test instead of the suite.
ToolRun Finish(const Spawned& s, int limitSeconds) {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    while (waitpid(s.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(s.pid, SIGKILL);
            waitpid(s.pid, &status, 0);
            ADD_FAILURE() << "selfpatch still ran after " << limitSeconds << " s";
            return {-1, "", ""};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {code, ReadFileBytes(s.outPath), ReadFileBytes(s.errPath)};
}

// --- targets that are not regular files -----------------------------------------------

struct OddTarget {
    const char* name;
    std::string path; // empty: a FIFO made in the folder
};

void PrintTo(const OddTarget& target, std::ostream* out) { *out << target.name; }

class NotARegularFile : public ::testing::TestWithParam<OddTarget> {};

// A FIFO would block an open for writing until a reader came, and a device
// has no size of its own: each is refused at the open check, at once.
TEST_P(NotARegularFile, IsRefusedAtTheOpenCheckWithoutHanging) {
    ToolDir t;
    std::string target = GetParam().path;
    if (target.empty()) {
        target = t.Join("fifo");
        ASSERT_EQ(mkfifo(target.c_str(), 0644), 0);
    }
    struct stat before;
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    std::string patcher = t.Patcher("p", Steps({"unused.bin"}, WriteOp(0, "X")));
    ToolRun r = Finish(Spawn(t.dir, {"apply", patcher, target, "--json"}), 20);
    EXPECT_EQ(r.code, 1) << r.err;
    if (r.code != 1) return;
    nlohmann::json step = nlohmann::json::parse(r.out)["steps"][0];
    EXPECT_EQ(step["status"], "failed");
    EXPECT_EQ(step["error"], "open");
    EXPECT_EQ(step["message"], target + OpenFailed);
    EXPECT_EQ(step["backup"], nullptr);
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(target + ".bak"));
    EXPECT_FALSE(FileExists(target + ".bak.partial"));
    struct stat after;
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
}

INSTANTIATE_TEST_SUITE_P(Targets, NotARegularFile,
                         ::testing::Values(OddTarget{"Fifo", ""}, OddTarget{"DevNull", "/dev/null"},
                                           OddTarget{"DevZero", "/dev/zero"},
                                           OddTarget{"DevFull", "/dev/full"}),
                         [](const ::testing::TestParamInfo<OddTarget>& info) {
                             return info.param.name;
                         });

// --- a file past 2 GiB ---------------------------------------------------------------

// A sparse file of 3 GiB takes no room on the disk; a run that copied it to
// a backup or read it for a checksum would make it dense. The open check
// refuses it before either.
TEST(LargeFile, ThreeGigabytesAreRefusedAtTheOpenCheckBeforeAnyBackup) {
    ToolDir t;
    std::string target = t.Join("huge.bin");
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 3LL << 30), 0);
    close(fd);
    std::string patcher = t.Patcher("p", Steps({"unused.bin"}, "crc = 0\n" + WriteOp(0, "X")));

    ToolRun r = RunTool({"apply", patcher, target, "--json"});
    EXPECT_EQ(r.code, 1) << r.err;
    nlohmann::json step = nlohmann::json::parse(r.out)["steps"][0];
    EXPECT_EQ(step["status"], "failed");
    EXPECT_EQ(step["error"], "open");
    EXPECT_NE(r.err.find("2 GiB or larger"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(target + ".bak"));
    EXPECT_FALSE(FileExists(target + ".bak.partial"));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 3LL << 30);
    EXPECT_EQ(st.st_blocks, 0) << "the file was written to";
}

// --- two runs on one target -----------------------------------------------------------

// Another run holds the target's lock (here the test, by the same flock a
// run takes): the second run refuses at once with a reason, touches
// nothing, and runs normally once the lock is gone.
TEST(TwoRuns, TheSecondRunOnALockedTargetRefusesAndTouchesNothing) {
    ToolDir t;
    std::string target = t.Write("t.bin", "abcdef");
    std::string patcher = t.Patcher("p", Steps({"unused.bin"}, WriteOp(0, "X")));
    int holder = open(target.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

    ToolRun r = RunTool({"apply", patcher, target, "--json"});
    EXPECT_EQ(r.code, 1) << r.err;
    nlohmann::json step = nlohmann::json::parse(r.out)["steps"][0];
    EXPECT_EQ(step["status"], "failed");
    EXPECT_EQ(step["error"], "open");
    EXPECT_NE(r.err.find("another run is patching this file"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(target), "abcdef");
    EXPECT_FALSE(FileExists(target + ".bak"));

    close(holder);
    r = RunTool({"apply", patcher, target});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(target), "Xbcdef");
    EXPECT_EQ(ReadFileBytes(target + ".bak"), "abcdef");
}

// --- killed while the backup is copied ------------------------------------------------

// Whether the file holds only zero bytes, read a block at a time.
bool AllZeros(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    std::vector<char> block(1 << 20);
    bool zeros = true;
    ssize_t n;
    while (zeros && (n = read(fd, block.data(), block.size())) > 0)
        for (ssize_t i = 0; i < n && zeros; i++) zeros = block[(size_t)i] == 0;
    close(fd);
    return zeros;
}

// kill -9 the moment the copy's temporary file appears (inotify tells): a
// large target keeps the copy going long enough for the kill to land in it.
// Nothing is left under the backup's name, the target is as it was, and the
// next run clears the leftover and makes a whole backup.
TEST(Killed, DuringTheBackupLeavesNoFileUnderTheBackupsName) {
    ToolDir t;
    const off_t size = 256 << 20;
    std::string target = t.Join("big.bin");
    int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
    std::string patcher = t.Patcher("p", Steps({"unused.bin"}, WriteOp(0, "X")));

    int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, t.dir.path.c_str(), IN_CREATE), 0);
    TempDir outputs;
    Spawned s = Spawn(outputs, {"apply", patcher, target});
    bool seen = false;
    alignas(inotify_event) char events[4096];
    while (!seen) {
        pollfd ready = {watch, POLLIN, 0};
        if (poll(&ready, 1, 20000) != 1) break; // the copy never started
        ssize_t n = read(watch, events, sizeof events);
        if (n <= 0) break;
        for (char* p = events; p < events + n;) {
            inotify_event* e = (inotify_event*)p;
            if (e->len && std::string(e->name) == "big.bin.bak.partial") seen = true;
            p += sizeof(inotify_event) + e->len;
        }
    }
    kill(s.pid, SIGKILL);
    int status = 0;
    waitpid(s.pid, &status, 0);
    close(watch);
    ASSERT_TRUE(seen) << "the copy did not start: " << ReadFileBytes(s.errPath);
    ASSERT_TRUE(WIFSIGNALED(status))
        << "the run ended before the kill: " << ReadFileBytes(s.errPath);

    EXPECT_FALSE(FileExists(target + ".bak"));
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    EXPECT_TRUE(AllZeros(target));

    ToolRun r = RunTool({"apply", patcher, target});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(FileExists(target + ".bak.partial"));
    ASSERT_EQ(stat((target + ".bak").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, size);
    EXPECT_TRUE(AllZeros(target + ".bak"));
}

#endif // __linux__

} // namespace
