// The in-memory layer laid over real files: a run through it reads the file
// as the writes left it, and leaves the file on disk as it was.
#include <gtest/gtest.h>

#include <string>

#include "memory_files.h"
#include "test_files.h"

namespace {

struct Overlaid {
    TempDir dir;
    std::string path = dir.Write("t.bin", "0123456789");
    MemoryDisk disk;
    FileLayer layer = MemoryFileLayer(&disk);
    PlatformFile file{};
    Overlaid() {
        disk.base = &OsFileLayer;
        EXPECT_TRUE(layer.open(&disk, path.c_str(), FileReadWrite, &file));
    }
    void WriteAt(int32_t at, const std::string& bytes) {
        ASSERT_TRUE(layer.seek(&disk, file, at));
        ASSERT_TRUE(layer.write(&disk, file, bytes.data(), (int32_t)bytes.size()));
    }
    void CutAt(int32_t at) {
        ASSERT_TRUE(layer.seek(&disk, file, at));
        ASSERT_TRUE(layer.setEnd(&disk, file));
    }
    std::string Seen() {
        std::string bytes;
        EXPECT_TRUE(MemoryContents(&disk, path, &bytes));
        return bytes;
    }
};

TEST(MemoryDisk, WritesCutsAndGrowthStayInMemory) {
    Overlaid o;
    o.WriteAt(2, "ab");
    o.WriteAt(3, "XYZ"); // overlaps the first write and joins it
    EXPECT_EQ(o.Seen(), "01aXYZ6789");
    o.WriteAt(12, "!"); // past the end: the gap reads as zeros
    EXPECT_EQ(o.Seen(), std::string("01aXYZ6789\0\0!", 13));
    o.CutAt(4); // hides the file and the writes past it
    o.CutAt(7); // and a growth after a cut reads as zeros, not as the old bytes
    EXPECT_EQ(o.Seen(), std::string("01aX\0\0\0", 7));
    int32_t size = 0;
    ASSERT_TRUE(o.layer.size(&o.disk, o.file, &size));
    EXPECT_EQ(size, 7);
    EXPECT_TRUE(o.layer.close(&o.disk, o.file));
    EXPECT_EQ(ReadFileBytes(o.path), "0123456789");
}

// Writes of every shape (inside an extent, reaching it from before or
// after, bridging several, apart from all) read as a plain model of the file
// does, and the extents stay disjoint and apart.
TEST(MemoryDisk, WritesMergeAsAModelOfTheFileReads) {
    Overlaid o;
    std::string model = "0123456789";
    uint32_t seed = 7;
    auto next = [&seed](uint32_t n) { return ((seed = seed * 1103515245u + 12345u) >> 16) % n; };
    for (int i = 0; i < 3000; i++) {
        int32_t at = (int32_t)next(90), count = (int32_t)next(12) + 1;
        std::string bytes(count, (char)('a' + i % 26));
        o.WriteAt(at, bytes);
        if (model.size() < (size_t)(at + count)) model.resize(at + count, '\0');
        model.replace(at, count, bytes);
        ASSERT_EQ(o.Seen(), model) << "write " << i;
    }
    const OverlaidFile& f = o.disk.overlaid.begin()->second;
    int64_t end = -2;
    for (const auto& e : f.extents) {
        EXPECT_GT(e.first, end) << "extents touch or overlap at " << e.first;
        end = e.first + (int64_t)e.second.size();
    }
}

TEST(MemoryDisk, AnOverlaidFileCannotBeMadeRenamedOrRemoved) {
    Overlaid o;
    PlatformFile copy;
    std::string other = o.dir.Join("u.bin");
    EXPECT_FALSE(o.layer.createNew(&o.disk, other.c_str(), o.file, &copy));
    EXPECT_FALSE(o.layer.renameNoReplace(&o.disk, o.path.c_str(), other.c_str()));
    EXPECT_FALSE(o.layer.remove(&o.disk, o.path.c_str()));
    EXPECT_EQ(o.layer.lastError(&o.disk), (uint32_t)FileErrorNotRegular);
    std::string missing = o.dir.Join("none.bin");
    PlatformFile none;
    EXPECT_FALSE(o.layer.open(&o.disk, missing.c_str(), FileReadOnly, &none));
    EXPECT_EQ(ReadFileBytes(o.path), "0123456789");
}

} // namespace
