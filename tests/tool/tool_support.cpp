/*
 * Helpers for the tool's tests: files read and written by UTF-8 name, the tool run in-process with
 * its streams caught as strings, a fake PE stub, and the real program run as a child process.
 * ToolDir ties these together: its constructor writes the stub into a fresh folder, Build writes
 * the TOML beside it and runs build against that stub, and Patcher and InspectJson also expect
 * exit code 0. RunProgram differs from RunTool: it sends the child's stdout and stderr to files in
 * a temporary folder and reads them back after the child ends.
 */
#include "tool_support.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <filesystem>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "patchdata/patchdata.h"
#include "tool/cli.h"

namespace {

// Opens in binary mode, so the bytes written and read are exact, with no newline translation on
// Windows.
FILE* OpenNamed(const std::string& utf8Path, bool write) {
#ifdef _WIN32
    // _wfopen: the C++ streams of this toolchain open by the ANSI name.
    std::wstring wide = std::filesystem::u8path(utf8Path).wstring();
    return _wfopen(wide.c_str(), write ? L"wb" : L"rb");
#else
    return fopen(utf8Path.c_str(), write ? "wb" : "rb");
#endif
}

} // namespace

std::string WriteNamed(const std::string& utf8Path, const std::string& bytes) {
    FILE* f = OpenNamed(utf8Path, true);
    EXPECT_TRUE(f != nullptr) << "cannot write " << utf8Path;
    // The failed EXPECT already marks the test; the path is still returned so the caller can go
    // on.
    if (!f) return utf8Path;
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
    return utf8Path;
}

std::string ReadNamed(const std::string& utf8Path) {
    FILE* f = OpenNamed(utf8Path, false);
    // A file that cannot be opened reads as empty, just like an empty file.
    if (!f) return std::string();
    std::string bytes;
    char buffer[65536];
    // Reads 64 KiB at a time and stops at the first read that returns nothing.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

ToolRun RunTool(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    // false runs the tool as if stderr were not a terminal.
    int code = ToolMain(args, out, err, false);
    return {code, out.str(), err.str()};
}

void ExpectFailure(const CommandFailure& c) {
    SCOPED_TRACE(c.name);
    ToolRun r = RunTool(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
}

std::string FakeStubBytes() {
    // The headers build checks: MZ, its pointer at 0x3C to "PE\0\0", the
    // optional header's PE32 magic and the GUI subsystem (2).
    std::string stub(0x40, '\0');
    stub[0] = 'M';
    stub[1] = 'Z';
    // e_lfanew is 32-bit little-endian, and its upper bytes are already zero, so this puts the PE
    // signature straight after the 64-byte DOS header.
    stub[0x3C] = 0x40;
    std::string pe = std::string("PE\0\0", 4) + std::string(20, '\0') + std::string(96, '\0');
    pe[4] = 0x4C; // i386
    pe[5] = 0x01;
    // The optional header begins at 24, after the 4-byte signature and the 20-byte file header,
    // and the subsystem sits 68 bytes into it. Each 16-bit field is written low byte first, so
    // 0x0B, 0x01 is 0x10B.
    pe[24] = 0x0B; // PE32
    pe[25] = 0x01;
    pe[24 + 68] = 2; // GUI
    stub += pe;
    // 20 copies of a 34-byte sentence and 16 zeros, so the stub is 64 + 120 + 680 + 16 = 880
    // bytes.
    for (int i = 0; i < 20; i++) stub += "fake patcher stub, no block here. ";
    stub += std::string(16, '\0');
    return stub;
}

ToolDir::ToolDir() { stub = dir.Write("stub.exe", FakeStubBytes()); }

std::string ToolDir::Write(const std::string& name, const std::string& bytes) const {
    return WriteNamed(Join(name), bytes);
}

ToolRun ToolDir::Build(const std::string& name, const std::string& toml) const {
    std::string desc = dir.Write(name + ".toml", toml);
    // The result is returned unchecked, so tests of failing builds can read its code and stderr.
    return RunTool({"build", desc, "-o", Join(name + ".exe"), "--stub", stub});
}

std::string ToolDir::Patcher(const std::string& name, const std::string& toml) const {
    ToolRun r = Build(name, toml);
    EXPECT_EQ(r.code, 0) << r.err;
    return Join(name + ".exe");
}

nlohmann::json ToolDir::InspectJson(const std::string& patcher) const {
    ToolRun r = RunTool({"inspect", patcher, "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    // Returns a null value instead of parsing the error output as JSON.
    if (r.code != 0) return nlohmann::json();
    return nlohmann::json::parse(r.out);
}

std::string MarkerBytes() { return std::string((const char*)PatchMarkerBytes, MarkerLength); }

std::string MarkerUnderScrambling() {
    std::string bytes = MarkerBytes();
    // Byte i is XORed with i + 1: the first with 0x01, the second with 0x02, and so on.
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(bytes[i] ^ (char)(i + 1));
    return bytes;
}

std::string HexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        // Puts a space only between bytes, in uppercase, so 0x0A 0xFF gives "0A FF".
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

#ifdef _WIN32

namespace {

HANDLE InheritableFile(const std::string& path) {
    // bInheritHandle TRUE, together with the TRUE passed to CreateProcessW, lets the child write
    // to these handles.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return std::wstring();
    // The first call only measures the UTF-16 length, and the second fills the buffer of that
    // size.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), nullptr, 0);
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &wide[0], n);
    return wide;
}

} // namespace

ToolRun RunProgram(const std::vector<std::string>& args) {
    // The build tree names the program by its Linux path; Wine shows the
    // Linux root as drive Z:.
    std::string exe = SP_TOOL_EXE;
    if (!exe.empty() && exe[0] == '/') exe = "Z:" + exe;
    std::string line = "\"" + exe + "\"";
    for (const std::string& a : args) line += " \"" + a + "\"";
    TempDir dir;
    std::string outPath = dir.Join("stdout"), errPath = dir.Join("stderr");
    HANDLE out = InheritableFile(outPath), err = InheritableFile(errPath);
    if (out == INVALID_HANDLE_VALUE || err == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "cannot make the output files";
        return {-1, "", ""};
    }
    // The wide call: the arguments reach the program in UTF-16, whatever
    // the ANSI code page can spell.
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    std::wstring command = Wide(line);
    BOOL started = CreateProcessW(Wide(exe).c_str(), &command[0], nullptr, nullptr, TRUE, 0,
                                  nullptr, nullptr, &si, &pi);
    // Closes the parent's copies whether or not the start succeeded; the child keeps its own.
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
        ADD_FAILURE() << "cannot start " << exe << " (error " << GetLastError() << ")";
        return {-1, "", ""};
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    // Read only after the wait, when the child has finished writing.
    return {(int)code, ReadFileBytes(outPath), ReadFileBytes(errPath)};
}

#else

ToolRun RunProgram(const std::vector<std::string>& args) {
    TempDir dir;
    std::string outPath = dir.Join("stdout"), errPath = dir.Join("stderr");
    std::vector<char*> argv;
    std::string exe = SP_TOOL_EXE;
    argv.push_back(&exe[0]);
    // execv takes non-const char pointers, so argv points into these copies, and fork duplicates
    // them for the child.
    std::vector<std::string> copies(args);
    for (std::string& a : copies) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // If the output files cannot be set up, the child exits with 127 and never runs the
        // program; a failed execv below does the same.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        ADD_FAILURE() << "cannot run " << exe;
        return {-1, "", ""};
    }
    // A child ended by a signal reports -1.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {code, ReadFileBytes(outPath), ReadFileBytes(errPath)};
}

#endif
