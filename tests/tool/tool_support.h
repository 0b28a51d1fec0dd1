// What the tool's tests share: running a command in-process, a small fake
// stub to append blocks to, and running the real selfpatch program.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "patchdata/patchdata.h"
#include "tests/core/test_files.h"

struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

// A file by UTF-8 name on every system (the wide API on Windows, so that
// any name works in any code page); WriteNamed returns the path.
std::string WriteNamed(const std::string& utf8Path, const std::string& bytes);
std::string ReadNamed(const std::string& utf8Path);

// ToolMain with the given arguments (no program name), as if stderr were
// not a terminal.
ToolRun RunTool(const std::vector<std::string>& args);

// A command that must fail: the exit code it ends with and a piece of what
// it says on stderr.
struct CommandFailure {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string error;
};

// Runs the command in-process and checks its exit code and message.
void ExpectFailure(const CommandFailure& c);

// A stand-in for patcher.exe: a few hundred bytes that hold no marker,
// with the headers of a PE32 GUI program. The tool only checks those and
// copies the rest.
std::string FakeStubBytes();

// A folder with the fake stub in it, and the commands that take one.
struct ToolDir {
    TempDir dir;
    std::string stub;
    ToolDir();
    std::string Join(const std::string& name) const { return dir.Join(name); }
    // By UTF-8 name.
    std::string Write(const std::string& name, const std::string& bytes) const;
    // build NAME.toml (written from toml) -o NAME.exe --stub ...
    ToolRun Build(const std::string& name, const std::string& toml) const;
    // Builds and expects success; returns the patcher's path.
    std::string Patcher(const std::string& name, const std::string& toml) const;
    // inspect --json, parsed; the test fails when the command does.
    nlohmann::json InspectJson(const std::string& patcher) const;
};

// The marker, and twelve bytes that the scrambling turns into it.
std::string MarkerBytes();
std::string MarkerUnderScrambling();

// Bytes as a TOML hex string "41 42 43".
std::string HexOf(const std::string& bytes);

// Runs the real selfpatch program (SP_TOOL_EXE) with args (UTF-8), its
// stdout and stderr caught whole.
ToolRun RunProgram(const std::vector<std::string>& args);
