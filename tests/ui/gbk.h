// Expected texts are written as UTF-8 in the tests and turned into the GBK
// bytes the patcher shows: glibc iconv natively, the code page 936 tables of
// the system under Windows.
#pragma once

#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

inline std::string Gbk(const std::string& utf8) {
#ifdef _WIN32
    int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), (int)utf8.size(), nullptr, 0);
    if (utf8.empty()) return std::string();
    if (wide <= 0) throw std::runtime_error("not UTF-8: " + utf8);
    std::wstring w(wide, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int)utf8.size(), &w[0], wide);
    int narrow = WideCharToMultiByte(936, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(narrow, '\0');
    WideCharToMultiByte(936, 0, w.data(), wide, &out[0], narrow, nullptr, nullptr);
    return out;
#else
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == (iconv_t)-1) throw std::runtime_error("no GBK converter");
    std::string in = utf8;
    std::string out(in.size() * 2 + 1, '\0');
    char* src = &in[0];
    char* dst = &out[0];
    size_t left = in.size(), room = out.size();
    size_t done = iconv(cd, &src, &left, &dst, &room);
    iconv_close(cd);
    if (done == (size_t)-1) throw std::runtime_error("not convertible to GBK: " + utf8);
    out.resize(out.size() - room);
    return out;
#endif
}
