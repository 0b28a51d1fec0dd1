// A .ico file made in the test: square 32-bit images, each one solid
// colour, so that whoever shows it can be checked pixel by pixel.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct IcoImage {
    int size;       // width and height, 1 to 256
    uint32_t color; // 0xAARRGGBB
};

inline void IcoPut16(std::string* b, uint32_t v) {
    b->push_back((char)(v & 0xFF));
    b->push_back((char)(v >> 8 & 0xFF));
}
inline void IcoPut32(std::string* b, uint32_t v) {
    IcoPut16(b, v & 0xFFFF);
    IcoPut16(b, v >> 16);
}

// One image as an icon holds it: a BITMAPINFOHEADER of twice the height,
// the pixels bottom-up, then the AND mask (all zeros: every pixel shows).
inline std::string IcoImageBytes(const IcoImage& image) {
    std::string b;
    uint32_t s = (uint32_t)image.size, maskRow = (s + 31) / 32 * 4;
    for (uint32_t v : {40u, s, 2 * s}) IcoPut32(&b, v);
    IcoPut16(&b, 1);
    IcoPut16(&b, 32);
    for (uint32_t v : {0u, s * s * 4 + maskRow * s, 0u, 0u, 0u, 0u}) IcoPut32(&b, v);
    for (uint32_t i = 0; i < s * s; i++) IcoPut32(&b, image.color);
    b.append(maskRow * s, '\0');
    return b;
}

inline std::string IcoBytes(const std::vector<IcoImage>& images) {
    std::string head, data;
    IcoPut16(&head, 0);
    IcoPut16(&head, 1);
    IcoPut16(&head, (uint32_t)images.size());
    uint32_t offset = 6 + 16 * (uint32_t)images.size();
    for (const IcoImage& image : images) {
        std::string bytes = IcoImageBytes(image);
        head.push_back((char)(image.size == 256 ? 0 : image.size));
        head.push_back((char)(image.size == 256 ? 0 : image.size));
        head += std::string(2, '\0');
        IcoPut16(&head, 1);
        IcoPut16(&head, 32);
        IcoPut32(&head, (uint32_t)bytes.size());
        IcoPut32(&head, offset + (uint32_t)data.size());
        data += bytes;
    }
    return head + data;
}
