// Patchers built for the end-to-end tests: the patcher.exe of this build
// tree with a block appended from PatchData records made here, and the
// small target files they work on.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "patchdata/trailer.h"
#include "patchdata/patchdata.h"

struct OpSpec {
    uint8_t kind;
    int32_t offset;
    std::string data;
    std::string pattern;
};

struct StepSpec {
    std::string targetName;
    bool checkSize;
    uint32_t expectedSize;
    bool checkCrc;
    uint32_t expectedCrc;
    std::vector<OpSpec> ops;
    std::string sizeText = "1 KB";
    std::string dateText = "2001-01-01";
    bool showDate = false;
    std::string filter;
};

struct PatchSpec {
    std::string windowTitle = "Test patch";
    std::string headline = "Headline";
    std::string notes = "Notes";
    std::string aboutText = "About";
    std::string link1Caption, link1Target, link2Caption, link2Target;
    bool scrambled = false;
    std::vector<StepSpec> steps;
};

// The path of the patcher.exe that these tests drive.
const std::string& PatcherExe();

// Writes a patcher for spec to path: the patcher's bytes, the marker, the
// body. Returns false when patcher.exe cannot be read.
bool WritePatcher(const PatchSpec& spec, const std::string& path);

// The block body for spec as the block writer makes it (without the
// marker), and a patcher with any body after the marker, so that a test can
// damage a good body.
std::string PatchBody(const PatchSpec& spec);
std::string MarkerBytes();
bool WritePatcherWithBody(const std::string& body, const std::string& path);

// The integrity trailer that build and diff append after a body: the
// body's length and CRC-32, and for each step the result it promises (one
// entry a step; known false where the writer would not know it). A test
// passes whatever results it likes, true or not.
std::string TrailerFor(const std::string& body, const std::vector<StepResult>& results);

// The patcher's bytes unchanged, and with garbage after the marker.
bool WriteBarePatcher(const std::string& path);
bool WriteDamagedPatcher(const std::string& path);

uint32_t Crc32Of(const std::string& bytes);

// The content of the target files most tests patch.
extern const std::string Original;

// A patch of the one step given.
PatchSpec OneStep(const StepSpec& step);

// A step with no checks and no operations: it passes on any file that
// opens and writes nothing.
StepSpec Passing(const std::string& name);

// A step that writes data at offset into a file expected to hold content
// (both checks on), for the common case.
StepSpec WriteStep(const std::string& targetName, const std::string& content, int32_t offset,
                   const std::string& data);

// Files by 8-bit (GBK) path, through the ANSI Win32 calls the patcher uses.
bool WriteFileA8(const std::string& path, const std::string& bytes);
std::string ReadFileA8(const std::string& path);
bool ExistsA8(const std::string& path);
bool MakeDirA8(const std::string& path);
// A new file of size zero bytes, sparse on the Linux side: quick to make,
// and large enough to keep a run's backup copy going for a while.
bool MakeLargeFileA8(const std::string& path, int32_t size);
// The file's first byte, or -1 when it cannot be read; a large file is not
// read whole.
int FirstByteA8(const std::string& path);

// Converts a path of this build (a Unix path under Wine) to one Windows
// programs take.
std::string WindowsPath(const std::string& path);
