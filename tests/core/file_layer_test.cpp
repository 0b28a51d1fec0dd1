// The file layer as the engine and the run use it, on the real OS: this
// suite also runs on the Windows build under Wine, where sharing modes and
// read-only files are the system's own.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/backup.h"
#include "test_files.h"

namespace {

// The backup copy as the run makes it, through the OS's own file layer.
bool FileCopyNoOverwrite(const char* from, const char* to) {
    uint32_t error = 0;
    PlatformFile in, copy;
    if (!FileOpenExisting(from, FileReadOnly, &in)) return false;
    bool made = CopyToNewFile(&OsFileLayer, in, to, &copy, &error);
    if (made) FileClose(copy);
    FileClose(in);
    return made;
}

TEST(FileLayer, OpensOnlyExistingFiles) {
    TempDir dir;
    PlatformFile f;
    EXPECT_FALSE(FileOpenExisting(dir.Join("missing").c_str(), FileReadWrite, &f));
    EXPECT_NE(FileLastError(), 0u);
    EXPECT_FALSE(FileExists(dir.Join("missing")));
    EXPECT_FALSE(FileOpenExisting(dir.Join("missing").c_str(), FileReadOnly, &f));
    EXPECT_FALSE(FileOpenExisting(dir.path.c_str(), FileReadWrite, &f)); // a folder
}

TEST(FileLayer, ReadOnlyFileOpensForReadingOnly) {
    TempDir dir;
    std::string path = dir.Write("ro.bin", "data");
    MakeReadOnly(path);
    PlatformFile f;
    ASSERT_FALSE(FileOpenExisting(path.c_str(), FileReadWrite, &f));
    ASSERT_TRUE(FileOpenExisting(path.c_str(), FileReadOnly, &f));
    EXPECT_TRUE(FileClose(f));
}

TEST(FileLayer, SizeSeekReadWriteAndEnd) {
    TempDir dir;
    std::string path = dir.Write("f.bin", "0123456789");
    PlatformFile f;
    ASSERT_TRUE(FileOpenExisting(path.c_str(), FileReadWrite, &f));
    int32_t size = -1;
    ASSERT_TRUE(FileSize(f, &size));
    EXPECT_EQ(size, 10);
    char buf[16];
    int32_t got = -1;
    ASSERT_TRUE(FileSeek(f, 8));
    ASSERT_TRUE(FileRead(f, buf, 16, &got));
    EXPECT_EQ(std::string(buf, got), "89");
    ASSERT_TRUE(FileRead(f, buf, 16, &got));
    EXPECT_EQ(got, 0); // the end
    ASSERT_TRUE(FileSeek(f, 12));
    ASSERT_TRUE(FileRead(f, buf, 16, &got));
    EXPECT_EQ(got, 0);                  // beyond the end
    ASSERT_TRUE(FileWrite(f, "ab", 2)); // a write beyond the end grows the file
    ASSERT_TRUE(FileSeek(f, 3));
    ASSERT_TRUE(FileSetEnd(f)); // cut
    ASSERT_TRUE(FileSize(f, &size));
    EXPECT_EQ(size, 3);
    ASSERT_TRUE(FileSeek(f, 6));
    ASSERT_TRUE(FileSetEnd(f)); // grow
    EXPECT_FALSE(FileSeek(f, -1));
    ASSERT_TRUE(FileClose(f));
    EXPECT_EQ(ReadFileBytes(path), std::string("012\0\0\0", 6));
}

// One run's lock keeps a second run off the file until it is let go; it
// hinders no one's reading or writing.
TEST(FileLayer, RunLockKeepsASecondRunOff) {
    TempDir dir;
    std::string path = dir.Write("t.bin", "data");
    // Both read-only: on Windows a holder that writes keeps every other
    // opener out by its share mode already; the lock is for the gap before.
    PlatformFile guard, second;
    ASSERT_TRUE(FileOpenExisting(path.c_str(), FileReadOnly, &guard));
    ASSERT_TRUE(FileLock(guard));
    ASSERT_TRUE(FileOpenExisting(path.c_str(), FileReadOnly, &second));
    EXPECT_FALSE(FileLock(second));
    EXPECT_EQ(FileLastError(), FileErrorLocked);
    char first = 0;
    int32_t got = 0;
    EXPECT_TRUE(FileRead(second, &first, 1, &got)); // reading is not hindered
    EXPECT_EQ(first, 'd');
    ASSERT_TRUE(FileClose(guard));
    ASSERT_TRUE(FileLock(second));
    EXPECT_TRUE(FileClose(second));
}

TEST(FileLayer, GrowingWriteFillsTheGapWithZeros) {
    TempDir dir;
    std::string path = dir.Write("f.bin", "ab");
    PlatformFile f;
    ASSERT_TRUE(FileOpenExisting(path.c_str(), FileReadWrite, &f));
    ASSERT_TRUE(FileSeek(f, 5));
    ASSERT_TRUE(FileWrite(f, "z", 1));
    ASSERT_TRUE(FileClose(f));
    EXPECT_EQ(ReadFileBytes(path), std::string("ab\0\0\0z", 6));
}

#ifdef _WIN32
// Names in scripts no ANSI code page holds at once reach the file through
// the UTF-8 filling: created, renamed, opened, locked and removed.
TEST(FileLayer, Utf8LayerTakesAnyName) {
    TempDir dir;
    const FileLayer& f = *Utf8FileLayer();
    std::string name = dir.Join("\xE6\x96\x87\xE4\xBB\xB6-\xCE\xB1\xCE\xB2-\xD0\xB6.bin");
    std::string moved = dir.Join("\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.bak");
    PlatformFile model = {0}, file;
    ASSERT_TRUE(f.createNew(nullptr, name.c_str(), model, &file));
    ASSERT_TRUE(f.write(nullptr, file, "data", 4));
    ASSERT_TRUE(f.close(nullptr, file));
    EXPECT_FALSE(f.createNew(nullptr, name.c_str(), model, &file)); // never over an existing name
    ASSERT_TRUE(f.renameNoReplace(nullptr, name.c_str(), moved.c_str()));
    ASSERT_TRUE(f.open(nullptr, moved.c_str(), FileReadOnly, &file));
    PlatformFile second;
    ASSERT_TRUE(f.lock(nullptr, file));
    ASSERT_TRUE(f.open(nullptr, moved.c_str(), FileReadOnly, &second));
    EXPECT_FALSE(f.lock(nullptr, second));
    EXPECT_EQ(f.lastError(nullptr), FileErrorLocked);
    char buffer[8];
    int32_t got = 0;
    ASSERT_TRUE(f.read(nullptr, file, buffer, 8, &got));
    EXPECT_EQ(std::string(buffer, got), "data");
    ASSERT_TRUE(f.close(nullptr, file));
    ASSERT_TRUE(f.close(nullptr, second));
    EXPECT_TRUE(f.remove(nullptr, moved.c_str()));
    EXPECT_FALSE(f.open(nullptr, moved.c_str(), FileReadOnly, &file));
}

// What a holder of the target lets others do: read, but not write.
TEST(FileLayer, HeldFileCanBeReadButNotOpenedForWriting) {
    TempDir dir;
    std::string path = dir.Write("held.bin", "data");
    for (FileAccess holderAccess : {FileReadWrite, FileReadOnly}) {
        PlatformFile holder, second;
        ASSERT_TRUE(FileOpenExisting(path.c_str(), holderAccess, &holder));
        EXPECT_FALSE(FileOpenExisting(path.c_str(), FileReadWrite, &second));
        if (holderAccess == FileReadOnly) {
            ASSERT_TRUE(FileOpenExisting(path.c_str(), FileReadOnly, &second));
            FileClose(second);
        } else {
            // A writer holds it: our read-only open shares reading only and fails.
            EXPECT_FALSE(FileOpenExisting(path.c_str(), FileReadOnly, &second));
        }
        FileClose(holder);
    }
}
#endif

TEST(FileLayer, CopyNeverOverwrites) {
    TempDir dir;
    std::string from = dir.Write("t.exe", "new contents");
    std::string to = dir.Write("t.exe.bak", "old backup");
    EXPECT_FALSE(FileCopyNoOverwrite(from.c_str(), to.c_str()));
    EXPECT_EQ(ReadFileBytes(to), "old backup");
    std::string fresh = dir.Join("fresh.bak");
    ASSERT_TRUE(FileCopyNoOverwrite(from.c_str(), fresh.c_str()));
    EXPECT_EQ(ReadFileBytes(fresh), "new contents");
    EXPECT_FALSE(FileCopyNoOverwrite(dir.Join("missing").c_str(), dir.Join("m.bak").c_str()));
    EXPECT_FALSE(FileExists(dir.Join("m.bak")));
}

} // namespace

#ifndef _WIN32
#include <unistd.h>

namespace {

// A backup name that is a link, even a dangling one, is an existing name:
// the copy refuses it and the file behind it stays as it was.
TEST(FileLayer, CopyNeverWritesThroughALink) {
    TempDir dir;
    std::string from = dir.Write("t.exe", "new contents");
    std::string victim = dir.Write("victim", "precious");
    std::string link = dir.Join("t.exe.bak");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_FALSE(FileCopyNoOverwrite(from.c_str(), link.c_str()));
    EXPECT_EQ(ReadFileBytes(victim), "precious");
    std::string dangling = dir.Join("d.bak");
    ASSERT_EQ(symlink(dir.Join("nowhere").c_str(), dangling.c_str()), 0);
    EXPECT_FALSE(FileCopyNoOverwrite(from.c_str(), dangling.c_str()));
    EXPECT_FALSE(FileExists(dir.Join("nowhere")));
}

} // namespace
#endif
