#include "Server/pixel_format.h"

namespace zev::server {

const PixelFormat BGR233Format = {8, 8, 0, 1, 7, 7, 3, 0, 3, 6, {0, 0, 0}};

PixelFormat pixelFormatFromWire(const uint8_t* b) {
    PixelFormat pf;
    pf.bitsPerPixel = b[0];
    pf.depth = b[1];
    pf.bigEndian = b[2] ? 1 : 0;
    pf.trueColour = b[3] ? 1 : 0;
    pf.redMax = static_cast<uint16_t>(b[4] << 8 | b[5]);
    pf.greenMax = static_cast<uint16_t>(b[6] << 8 | b[7]);
    pf.blueMax = static_cast<uint16_t>(b[8] << 8 | b[9]);
    pf.redShift = b[10];
    pf.greenShift = b[11];
    pf.blueShift = b[12];
    pf.pad[0] = b[13];
    pf.pad[1] = b[14];
    pf.pad[2] = b[15];
    return pf;
}

void pixelFormatToWire(const PixelFormat& pf, uint8_t* b) {
    b[0] = pf.bitsPerPixel;
    b[1] = pf.depth;
    b[2] = pf.bigEndian;
    b[3] = pf.trueColour;
    b[4] = static_cast<uint8_t>(pf.redMax >> 8);
    b[5] = static_cast<uint8_t>(pf.redMax);
    b[6] = static_cast<uint8_t>(pf.greenMax >> 8);
    b[7] = static_cast<uint8_t>(pf.greenMax);
    b[8] = static_cast<uint8_t>(pf.blueMax >> 8);
    b[9] = static_cast<uint8_t>(pf.blueMax);
    b[10] = pf.redShift;
    b[11] = pf.greenShift;
    b[12] = pf.blueShift;
    b[13] = pf.pad[0];
    b[14] = pf.pad[1];
    b[15] = pf.pad[2];
}

namespace {

// Number of bits needed for values up to `max`.
int bitLength(unsigned max) {
    int n = 0;
    while (max) {
        ++n;
        max >>= 1;
    }
    return n;
}

}  // namespace

const char* pixelFormatProblem(const PixelFormat& pf) {
    const int bpp = pf.bitsPerPixel;
    if (bpp != 8 && bpp != 16 && bpp != 32) return "bits per pixel not 8, 16 or 32";
    if (pf.depth == 0 || pf.depth > bpp) return "depth out of range";
    if (!pf.trueColour) return bpp == 8 ? nullptr : "colour map with more than 8 bits per pixel";
    const struct {
        unsigned max, shift;
    } c[3] = {{pf.redMax, pf.redShift}, {pf.greenMax, pf.greenShift}, {pf.blueMax, pf.blueShift}};
    for (const auto& f : c) {
        if (f.max == 0) return "colour maximum of 0";
        if (f.shift >= static_cast<unsigned>(bpp) || f.shift + bitLength(f.max) > static_cast<unsigned>(bpp))
            return "colour shift out of range";
    }
    return nullptr;
}

}  // namespace zev::server
