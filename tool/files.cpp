#include "tool/files.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

// read() rather than << rdbuf(), so that a failed read (a folder opens on
// Linux and then fails) shows as badbit instead of an empty file.
bool ReadWholeFile(const std::string& utf8Path, std::string* bytes) {
    std::ifstream in(fs::u8path(utf8Path), std::ios::binary);
    if (!in) return false;
    std::string data;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) data.append(buffer, (size_t)in.gcount());
    if (in.bad()) return false;
    *bytes = data;
    return true;
}

bool WriteWholeFile(const std::string& utf8Path, const std::string& bytes) {
    std::ofstream out(fs::u8path(utf8Path), std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes.data(), (std::streamsize)bytes.size());
    out.close();
    return !out.fail();
}
