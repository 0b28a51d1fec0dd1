// The selfpatch program on Windows: the command line in UTF-16, the output
// readable in any code page.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>
#include <shellapi.h>

#include <iostream>
#include <streambuf>

#include "tool/cli.h"
#include "tool/text_convert.h"

namespace {

// The command line as Windows keeps it, in UTF-16, so that no name is lost
// to the ANSI code page; UTF-8 from here on.
std::vector<std::string> Arguments() {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; i++) args.push_back(WideToUtf8(wide[i]));
    if (wide) LocalFree(wide);
    return args;
}

// The tool's UTF-8 text, readable in any code page: on a console through
// WriteConsoleW, elsewhere (a file, a pipe) as the UTF-8 bytes. Text is
// handed on at each line end and flush, whole characters only.
class ConsoleOutput : public std::streambuf {
public:
    explicit ConsoleOutput(DWORD which) : handle(GetStdHandle(which)) {
        DWORD mode = 0;
        console = handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
    }
    ~ConsoleOutput() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        pending += (char)c;
        if (c == '\n') sync();
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending.append(s, (size_t)n);
        if (pending.find('\n') != std::string::npos) sync();
        return n;
    }
    int sync() override {
        size_t whole = pending.size();
        // A character cut at the end waits for its other bytes.
        size_t back = 0;
        while (back < 3 && back < whole &&
               ((unsigned char)pending[whole - 1 - back] & 0xC0) == 0x80)
            back++;
        if (back < whole) {
            unsigned char lead = (unsigned char)pending[whole - 1 - back];
            size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (need > back + 1) whole -= back + 1;
        }
        std::string text = pending.substr(0, whole);
        pending.erase(0, whole);
        if (text.empty()) return 0;
        DWORD done = 0;
        if (console) {
            std::wstring wide = Utf8ToWide(text);
            return WriteConsoleW(handle, wide.data(), (DWORD)wide.size(), &done, nullptr) ? 0 : -1;
        }
        return WriteFile(handle, text.data(), (DWORD)text.size(), &done, nullptr) ? 0 : -1;
    }

private:
    HANDLE handle;
    bool console;
    std::string pending;
};

} // namespace

int main() {
    std::vector<std::string> args = Arguments();
    // The progress bar goes through stdio: the same bytes on both systems.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    bool terminal = _isatty(_fileno(stderr)) != 0;
    ConsoleOutput outBuffer(STD_OUTPUT_HANDLE), errBuffer(STD_ERROR_HANDLE);
    std::ostream out(&outBuffer), err(&errBuffer);
    int code = ToolMain(args, out, err, terminal);
    out.flush();
    err.flush();
    return code;
}
