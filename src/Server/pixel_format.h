// The RFB pixel format record shared by the protocol and the encoders.
#pragma once

#include <cstdint>

namespace zev::server {

struct PixelFormat {
    uint8_t bitsPerPixel = 32;
    uint8_t depth = 24;
    uint8_t bigEndian = 0;
    uint8_t trueColour = 1;
    uint16_t redMax = 255, greenMax = 255, blueMax = 255;
    uint8_t redShift = 16, greenShift = 8, blueShift = 0;
    uint8_t pad[3] = {0, 0, 0};
    bool operator==(const PixelFormat&) const = default;
};

// Decodes the 16 wire bytes (big-endian U16 fields).
PixelFormat pixelFormatFromWire(const uint8_t* b);
// Encodes the format as its 16 wire bytes.
void pixelFormatToWire(const PixelFormat& pf, uint8_t* b);
// Why a viewer's format cannot be served, or null when it can: bits per pixel
// 8, 16 or 32, depth 1 to bits per pixel, colour fields inside the pixel, and
// a colour map only at 8 bits.
const char* pixelFormatProblem(const PixelFormat& pf);

// The 8-bit true-colour format forced on colour-map viewers (maxima 7/7/3, shifts 0/3/6).
extern const PixelFormat BGR233Format;

}  // namespace zev::server
