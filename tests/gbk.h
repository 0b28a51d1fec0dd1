// GBK for the tests: expected texts are written as UTF-8 and turned into
// the GBK bytes the patcher shows, and GBK bytes are read back as UTF-8.
// glibc's iconv converts natively, the code page 936 tables of the system
// under Windows, so that the expectations never share the patcher's own
// constants.
#pragma once

#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

#ifdef _WIN32
// UTF-16 to GBK; Wine hands some texts of another process only in UTF-16.
inline std::string GbkFromUtf16(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    int narrow =
        WideCharToMultiByte(936, 0, wide.data(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string out((size_t)narrow, '\0');
    WideCharToMultiByte(936, 0, wide.data(), (int)wide.size(), &out[0], narrow, nullptr, nullptr);
    return out;
}

inline std::wstring Utf16From(UINT codePage, const std::string& bytes) {
    if (bytes.empty()) return std::wstring();
    int wide = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), (int)bytes.size(),
                                   nullptr, 0);
    if (wide <= 0)
        throw std::runtime_error("not in code page " + std::to_string(codePage) + ": " + bytes);
    std::wstring out((size_t)wide, L'\0');
    MultiByteToWideChar(codePage, 0, bytes.data(), (int)bytes.size(), &out[0], wide);
    return out;
}
#else
inline std::string Iconv(const char* to, const char* from, const std::string& bytes) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        throw std::runtime_error(std::string("no converter from ") + from + " to " + to);
    std::string in = bytes;
    std::string out(in.size() * 3 + 1, '\0');
    char* src = &in[0];
    char* dst = &out[0];
    size_t left = in.size(), room = out.size();
    size_t done = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    if (done == (size_t)-1)
        throw std::runtime_error(std::string("not convertible to ") + to + ": " + bytes);
    out.resize(out.size() - room);
    return out;
}
#endif

// The GBK bytes of a UTF-8 text; throws when it is not UTF-8 or has a
// character GBK lacks.
inline std::string Gbk(const std::string& utf8) {
#ifdef _WIN32
    return GbkFromUtf16(Utf16From(CP_UTF8, utf8));
#else
    return Iconv("GBK", "UTF-8", utf8);
#endif
}

// The UTF-8 reading of GBK bytes, or "<not GBK>" when they are not GBK,
// so that a table of texts reports each bad one and goes on.
inline std::string Utf8FromGbk(const std::string& gbk) {
    try {
#ifdef _WIN32
        std::wstring wide = Utf16From(936, gbk);
        if (wide.empty()) return std::string();
        int narrow = WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), nullptr, 0,
                                         nullptr, nullptr);
        std::string out((size_t)narrow, '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), (int)wide.size(), &out[0], narrow, nullptr,
                            nullptr);
        return out;
#else
        return Iconv("UTF-8", "GBK", gbk);
#endif
    } catch (const std::runtime_error&) {
        return "<not GBK>";
    }
}
