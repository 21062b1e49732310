// Translation of the published frame's pixels into a viewer's pixel format,
// the viewer-format checks, the BGR233 colour map sent to colour-mapped
// viewers and the server-log description of a format. Pure: the viewer record
// keeps the chosen translation; the caller holds the frame's locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Server/image_view.h"
#include "Server/pixel_format.h"

namespace zev::server {

// Lookup tables of one translation. SingleTable functions map a whole input
// pixel value (8 or 16 bits) through `single`; RGBTables functions map each
// input colour component through `red`, `green` and `blue` and OR the results.
struct TranslateTables {
    std::vector<uint32_t> single;
    std::vector<uint32_t> red, green, blue;
};

// Translates width x height pixels from inAddress (rows bytesBetweenInputLines
// apart; negative for bottom-up storage) in format `in` to outAddress, packed
// row after row, in format `out`.
using TranslateFunction = void (*)(const TranslateTables* tables, const PixelFormat& in, const PixelFormat& out,
                                   const uint8_t* inAddress, uint8_t* outAddress, ptrdiff_t bytesBetweenInputLines,
                                   int width, int height);

// Copies pixels unchanged (viewer format equal to the input format).
void rfbTranslateNone(const TranslateTables*, const PixelFormat&, const PixelFormat&, const uint8_t*, uint8_t*,
                      ptrdiff_t, int, int);

#define ZEV_DECLARE_READER(name)                                                                                   \
    void name(const TranslateTables*, const PixelFormat&, const PixelFormat&, const uint8_t*, uint8_t*, ptrdiff_t, \
              int, int);
ZEV_DECLARE_READER(rfbTranslateWithSingleTable8to8)
ZEV_DECLARE_READER(rfbTranslateWithSingleTable8to16)
ZEV_DECLARE_READER(rfbTranslateWithSingleTable8to32)
ZEV_DECLARE_READER(rfbTranslateWithSingleTable16to8)
ZEV_DECLARE_READER(rfbTranslateWithSingleTable16to16)
ZEV_DECLARE_READER(rfbTranslateWithSingleTable16to32)
ZEV_DECLARE_READER(rfbTranslateWithSingleTable32to8)
ZEV_DECLARE_READER(rfbTranslateWithSingleTable32to16)
ZEV_DECLARE_READER(rfbTranslateWithSingleTable32to32)
ZEV_DECLARE_READER(rfbTranslateWithRGBTables8to8)
ZEV_DECLARE_READER(rfbTranslateWithRGBTables8to16)
ZEV_DECLARE_READER(rfbTranslateWithRGBTables8to32)
ZEV_DECLARE_READER(rfbTranslateWithRGBTables16to8)
ZEV_DECLARE_READER(rfbTranslateWithRGBTables16to16)
ZEV_DECLARE_READER(rfbTranslateWithRGBTables16to32)
ZEV_DECLARE_READER(rfbTranslateWithRGBTables32to8)
ZEV_DECLARE_READER(rfbTranslateWithRGBTables32to16)
ZEV_DECLARE_READER(rfbTranslateWithRGBTables32to32)
#undef ZEV_DECLARE_READER

// 16-bit input uses a single 65536-entry table unless this is set.
inline constexpr int rfbEconomicTranslate = 0;

// One viewer's translation: the formats, the chosen function and its tables.
struct PixelTranslation {
    PixelFormat input;
    PixelFormat output;
    TranslateFunction translate = rfbTranslateNone;
    const char* translateName = "rfbTranslateNone";
    TranslateTables tables;

    // Bytes one translated pixel takes (1, 2 or 4).
    int bytesPerPixel() const { return output.bitsPerPixel / 8; }
    // Bytes a translated width x height rectangle takes.
    size_t rectBytes(int width, int height) const { return size_t(width) * size_t(height) * size_t(bytesPerPixel()); }
};

// Outcome of checking a viewer's format against the input format.
struct TranslateSetup {
    bool ok = false;
    // Server-log text of the refusal (the viewer is then closed).
    std::string error;
    // An 8-bit colour-mapped viewer: log "setting the client's color map to
    // BGR233\n", send bgr233ColourMapMessage() and treat it as BGR233Format.
    bool sendColourMap = false;
    // The viewer's format from now on.
    PixelFormat viewerFormat;
    PixelTranslation translation;
};

// Checks the formats and chooses the function that turns input-format pixels
// into the viewer's format: rfbTranslateNone for an equal format, else the
// SingleTable or RGBTables member for the two bit depths, with its tables built.
TranslateSetup chooseTranslation(const PixelFormat& input, const PixelFormat& viewer);

// The SetColourMapEntries message (1542 bytes) giving a colour-mapped viewer
// the 256 colours of BGR233Format.
std::vector<uint8_t> bgr233ColourMapMessage();

// The server-log lines describing a format.
std::string PrintPixelFormat(const PixelFormat& format);

// Reads the rectangle (x, y, width, height) of the published frame (pixels in
// translation.input format, 4 bytes each) and writes it translated into dst,
// top row first, packed (translation.rectBytes(width, height) bytes). The
// part of a rectangle reaching outside the frame is black and the result is
// false; a dstSize below what the rectangle needs gets nothing written and false.
bool readFrameRect(const ImageView& frame, int x, int y, int width, int height, const PixelTranslation& translation,
                   uint8_t* dst, size_t dstSize);

}  // namespace zev::server
