/*
 * Gives tests a scratch folder under the system temp directory, plus helpers that read and write
 * whole files as bytes. TempDir builds a new folder name from a random number and a counter and
 * keeps it in path. It deletes the whole tree when it is destroyed. Write and Read turn a name
 * into a path with Join and then call the byte helpers below. PatternBytes makes content that is
 * the same every time for a given seed.
 */
#include "test_files.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

TempDir::TempDir() {
    static int counter;
    std::random_device rd;
    fs::path base = fs::temp_directory_path();
    // Loops until create_directory reports that it made a new folder, so a name that already
    // exists is retried with the next counter value.
    for (;;) {
        fs::path p = base / ("sptest-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        if (fs::create_directory(p)) {
            path = p.generic_string();
            break;
        }
    }
}

TempDir::~TempDir() {
    // Every call takes ec so that the destructor never throws; anything it cannot change or remove
    // is left in place.
    std::error_code ec;
    // Read-only files would stop the removal on Windows.
    for (auto& entry : fs::recursive_directory_iterator(path, ec))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
    std::string full = Join(name);
    WriteFileBytes(full, bytes);
    return full;
}

std::string TempDir::Read(const std::string& name) const { return ReadFileBytes(Join(name)); }

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // Streaming rdbuf copies the file in one go; a file that cannot be opened gives an empty
    // string.
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
}

bool FileExists(const std::string& path) { return fs::exists(path); }

void MakeReadOnly(const std::string& path) {
#ifdef _WIN32
    // On Windows the read-only attribute is set as well, and then the write bits for every class
    // are removed.
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
#endif
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

std::string PatternBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    // Each byte is the low eight bits of one mt19937 draw, so the same seed and size always give
    // the same bytes.
    for (auto& c : s) c = (char)(rng() & 0xFF);
    return s;
}
