// Temporary files for tests, on Linux and under Wine alike.
#pragma once

#include <stdint.h>

#include <string>

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Writes bytes to name inside the folder and returns the full path.
    std::string Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;
    std::string Join(const std::string& name) const { return path + "/" + name; }
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
void MakeReadOnly(const std::string& path);

// Deterministic bytes that seldom repeat short patterns.
std::string PatternBytes(size_t size, uint32_t seed);
