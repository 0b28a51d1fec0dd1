// The conversions through iconv.
#include <errno.h>
#include <iconv.h>

#include "tool/text_convert_os.h"

namespace {

// Converts all of in through a fresh descriptor, 256 output bytes at a time. When lossy, each
// input byte iconv rejects becomes U+FFFD and is stepped over. When not lossy, the first rejection
// sets ok to false and returns what came before it. A failed iconv_open gives an empty result with
// ok false.
std::string Iconv(const char* to, const char* from, const std::string& in, bool lossy, bool* ok) {
    *ok = true;
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1) {
        *ok = false;
        return std::string();
    }
    // Closed however this ends, memory running out included.
    struct Closer {
        iconv_t cd;
        ~Closer() { iconv_close(cd); }
    } closer = {cd};
    std::string out;
    char buffer[256];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof buffer;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        // Output made before an error is kept, so text ahead of a bad byte survives.
        out.append(buffer, (size_t)(dst - buffer));
        // E2BIG only means the buffer is full; the loop empties it and goes on. Any other error
        // means an input byte that cannot be converted.
        if (r == (size_t)-1 && errno != E2BIG) {
            if (!lossy) {
                *ok = false;
                break;
            }
            out += "\xEF\xBF\xBD"; // U+FFFD for the byte that is not GBK
            src++;
            left--;
        }
    }
    return out;
}

} // namespace

bool OneCharToGbk(const std::string& utf8Char, std::string* out) {
    bool ok = false;
    // Fails for the whole character or not at all, so out never gets part of one.
    std::string g = Iconv("CP936", "UTF-8", utf8Char, false, &ok);
    if (!ok) return false;
    *out += g;
    return true;
}

std::string GbkToUtf8Lossy(const std::string& gbk) {
    bool ok = false;
    // Lossy, so ok only turns false when iconv_open fails, and then the result is empty.
    return Iconv("UTF-8", "CP936", gbk, true, &ok);
}
