#include "Server/pixel_translate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "Server/wire.h"

namespace zev::server {

namespace {

// Reads one pixel of N bytes in the given byte order.
template <int N>
inline uint32_t readPixel(const uint8_t* p, bool bigEndian) {
    if constexpr (N == 1) {
        return p[0];
    } else if constexpr (N == 2) {
        return bigEndian ? uint32_t(p[0]) << 8 | p[1] : uint32_t(p[1]) << 8 | p[0];
    } else {
        return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                         : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
}

// Writes the low N bytes of v in the given byte order.
template <int N>
inline void writePixel(uint8_t* p, uint32_t v, bool bigEndian) {
    if constexpr (N == 1) {
        p[0] = uint8_t(v);
    } else if constexpr (N == 2) {
        p[bigEndian ? 0 : 1] = uint8_t(v >> 8);
        p[bigEndian ? 1 : 0] = uint8_t(v);
    } else {
        if (bigEndian) {
            p[0] = uint8_t(v >> 24);
            p[1] = uint8_t(v >> 16);
            p[2] = uint8_t(v >> 8);
            p[3] = uint8_t(v);
        } else {
            p[0] = uint8_t(v);
            p[1] = uint8_t(v >> 8);
            p[2] = uint8_t(v >> 16);
            p[3] = uint8_t(v >> 24);
        }
    }
}

// Shift that yields 0 instead of undefined behaviour for shifts of 32 or more.
inline uint32_t shiftRight(uint32_t v, unsigned s) { return s < 32 ? v >> s : 0; }
inline uint32_t shiftLeft(uint32_t v, unsigned s) { return s < 32 ? v << s : 0; }

// Scales component value c from 0..inMax to 0..outMax, rounded.
inline uint32_t scaleComponent(uint32_t c, uint32_t inMax, uint32_t outMax) {
    if (inMax == 0) return 0;
    return uint32_t((uint64_t(c) * outMax + inMax / 2) / inMax);
}

// Translates through the tables, for every pair of input and output widths.
template <int IN, int OUT>
void translateWithTables(const TranslateTables* t, const PixelFormat& in, const PixelFormat& out, const uint8_t* ip,
                         uint8_t* op, ptrdiff_t stride, int width, int height) {
    const bool inBE = in.bigEndian != 0, outBE = out.bigEndian != 0;
    if (!t->single.empty()) {
        const uint32_t* table = t->single.data();
        for (int y = 0; y < height; ++y) {
            const uint8_t* p = ip + y * stride;
            for (int x = 0; x < width; ++x, p += IN, op += OUT)
                writePixel<OUT>(op, table[readPixel<IN>(p, inBE)], outBE);
        }
        return;
    }
    const uint32_t* rt = t->red.data();
    const uint32_t* gt = t->green.data();
    const uint32_t* bt = t->blue.data();
    if constexpr (IN == 4) {
        // The server's own layout (bytes blue, green, red, unused): index the
        // tables by byte, with the output byte order fixed per loop.
        if (!inBE && in.redShift == 16 && in.greenShift == 8 && in.blueShift == 0 && in.redMax == 255 &&
            in.greenMax == 255 && in.blueMax == 255) {
            auto rows = [&](auto outBigEndian) {
                for (int y = 0; y < height; ++y) {
                    const uint8_t* p = ip + y * stride;
                    for (int x = 0; x < width; ++x, p += 4, op += OUT)
                        writePixel<OUT>(op, rt[p[2]] | gt[p[1]] | bt[p[0]], outBigEndian());
                }
            };
            if (outBE)
                rows(std::true_type{});
            else
                rows(std::false_type{});
            return;
        }
    }
    const unsigned rs = in.redShift, gs = in.greenShift, bs = in.blueShift;
    const uint32_t rm = in.redMax, gm = in.greenMax, bm = in.blueMax;
    for (int y = 0; y < height; ++y) {
        const uint8_t* p = ip + y * stride;
        for (int x = 0; x < width; ++x, p += IN, op += OUT) {
            const uint32_t v = readPixel<IN>(p, inBE);
            writePixel<OUT>(op, rt[shiftRight(v, rs) & rm] | gt[shiftRight(v, gs) & gm] | bt[shiftRight(v, bs) & bm],
                            outBE);
        }
    }
}

// Output-pixel bits of every value 0..inMax of one component.
std::vector<uint32_t> componentTable(uint32_t inMax, uint32_t outMax, unsigned outShift) {
    std::vector<uint32_t> t(size_t(inMax) + 1);
    for (uint32_t c = 0; c <= inMax; ++c) t[c] = shiftLeft(scaleComponent(c, inMax, outMax), outShift);
    return t;
}

// Output pixel of every input pixel value of an 8- or 16-bit input format.
std::vector<uint32_t> singleTable(const PixelFormat& in, const PixelFormat& out) {
    const size_t n = size_t(1) << in.bitsPerPixel;
    std::vector<uint32_t> t(n);
    for (size_t v = 0; v < n; ++v) {
        const uint32_t pv = uint32_t(v);
        const uint32_t r = scaleComponent(shiftRight(pv, in.redShift) & in.redMax, in.redMax, out.redMax);
        const uint32_t g = scaleComponent(shiftRight(pv, in.greenShift) & in.greenMax, in.greenMax, out.greenMax);
        const uint32_t b = scaleComponent(shiftRight(pv, in.blueShift) & in.blueMax, in.blueMax, out.blueMax);
        t[v] = shiftLeft(r, out.redShift) | shiftLeft(g, out.greenShift) | shiftLeft(b, out.blueShift);
    }
    return t;
}

struct NamedTranslate {
    TranslateFunction function;
    const char* name;
};

// Members of the two families, indexed by input width * 3 + output width
// (0 for 8, 1 for 16, 2 for 32 bits per pixel).
const NamedTranslate kSingleTableFunctions[9] = {
        {rfbTranslateWithSingleTable8to8, "rfbTranslateWithSingleTable8to8"},
        {rfbTranslateWithSingleTable8to16, "rfbTranslateWithSingleTable8to16"},
        {rfbTranslateWithSingleTable8to32, "rfbTranslateWithSingleTable8to32"},
        {rfbTranslateWithSingleTable16to8, "rfbTranslateWithSingleTable16to8"},
        {rfbTranslateWithSingleTable16to16, "rfbTranslateWithSingleTable16to16"},
        {rfbTranslateWithSingleTable16to32, "rfbTranslateWithSingleTable16to32"},
        {rfbTranslateWithSingleTable32to8, "rfbTranslateWithSingleTable32to8"},
        {rfbTranslateWithSingleTable32to16, "rfbTranslateWithSingleTable32to16"},
        {rfbTranslateWithSingleTable32to32, "rfbTranslateWithSingleTable32to32"},
};
const NamedTranslate kRGBTablesFunctions[9] = {
        {rfbTranslateWithRGBTables8to8, "rfbTranslateWithRGBTables8to8"},
        {rfbTranslateWithRGBTables8to16, "rfbTranslateWithRGBTables8to16"},
        {rfbTranslateWithRGBTables8to32, "rfbTranslateWithRGBTables8to32"},
        {rfbTranslateWithRGBTables16to8, "rfbTranslateWithRGBTables16to8"},
        {rfbTranslateWithRGBTables16to16, "rfbTranslateWithRGBTables16to16"},
        {rfbTranslateWithRGBTables16to32, "rfbTranslateWithRGBTables16to32"},
        {rfbTranslateWithRGBTables32to8, "rfbTranslateWithRGBTables32to8"},
        {rfbTranslateWithRGBTables32to16, "rfbTranslateWithRGBTables32to16"},
        {rfbTranslateWithRGBTables32to32, "rfbTranslateWithRGBTables32to32"},
};

bool supportedBpp(int bpp) { return bpp == 8 || bpp == 16 || bpp == 32; }

// Same pixels on the wire: no translation needed.
bool sameFormat(const PixelFormat& in, const PixelFormat& out) {
    if (in.bitsPerPixel != out.bitsPerPixel || in.depth != out.depth) return false;
    if (in.bigEndian != out.bigEndian && out.bitsPerPixel != 8) return false;
    if (in.trueColour != out.trueColour) return false;
    if (!in.trueColour) return true;
    return in.redMax == out.redMax && in.greenMax == out.greenMax && in.blueMax == out.blueMax &&
           in.redShift == out.redShift && in.greenShift == out.greenShift && in.blueShift == out.blueShift;
}

std::string format(const char* fmt, int a) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a);
    return buf;
}

}  // namespace

void rfbTranslateNone(const TranslateTables*, const PixelFormat& in, const PixelFormat&, const uint8_t* ip, uint8_t* op,
                      ptrdiff_t stride, int width, int height) {
    const size_t rowBytes = size_t(width) * (in.bitsPerPixel / 8);
    for (int y = 0; y < height; ++y, op += rowBytes) std::memcpy(op, ip + y * stride, rowBytes);
}

#define ZEV_DEFINE_READER(family, inBits, outBits)                                                             \
    void rfbTranslateWith##family##inBits##to##outBits(const TranslateTables* t, const PixelFormat& in,        \
                                                       const PixelFormat& out, const uint8_t* ip, uint8_t* op, \
                                                       ptrdiff_t stride, int width, int height) {              \
        translateWithTables<inBits / 8, outBits / 8>(t, in, out, ip, op, stride, width, height);               \
    }
#define ZEV_DEFINE_FAMILY(family)     \
    ZEV_DEFINE_READER(family, 8, 8)   \
    ZEV_DEFINE_READER(family, 8, 16)  \
    ZEV_DEFINE_READER(family, 8, 32)  \
    ZEV_DEFINE_READER(family, 16, 8)  \
    ZEV_DEFINE_READER(family, 16, 16) \
    ZEV_DEFINE_READER(family, 16, 32) \
    ZEV_DEFINE_READER(family, 32, 8)  \
    ZEV_DEFINE_READER(family, 32, 16) \
    ZEV_DEFINE_READER(family, 32, 32)
ZEV_DEFINE_FAMILY(SingleTable)
ZEV_DEFINE_FAMILY(RGBTables)
#undef ZEV_DEFINE_FAMILY
#undef ZEV_DEFINE_READER

TranslateSetup chooseTranslation(const PixelFormat& input, const PixelFormat& viewer) {
    TranslateSetup s;
    if (!supportedBpp(input.bitsPerPixel)) {
        s.error = "rfbSetTranslateFunction: server bits per pixel not 8, 16 or 32\n";
        return s;
    }
    if (!supportedBpp(viewer.bitsPerPixel)) {
        s.error = "rfbSetTranslateFunction: client bits per pixel not 8, 16 or 32\n";
        return s;
    }
    s.viewerFormat = viewer;
    if (!viewer.trueColour) {
        if (viewer.bitsPerPixel != 8) {
            s.error =
                    format("rfbSetTranslateFunction: client has colour map but %d-bit - can only cope with "
                           "8-bit colour maps\n",
                           viewer.bitsPerPixel);
            return s;
        }
        s.sendColourMap = true;
        s.viewerFormat = BGR233Format;
    }
    PixelTranslation& t = s.translation;
    t.input = input;
    t.output = s.viewerFormat;
    if (sameFormat(input, s.viewerFormat)) {
        t.translate = rfbTranslateNone;
        t.translateName = "rfbTranslateNone";
        s.ok = true;
        return s;
    }
    const int i = input.bitsPerPixel / 16, o = s.viewerFormat.bitsPerPixel / 16;
    const bool single = input.bitsPerPixel < 16 || (input.bitsPerPixel == 16 && rfbEconomicTranslate == 0);
    const NamedTranslate& r = (single ? kSingleTableFunctions : kRGBTablesFunctions)[i * 3 + o];
    t.translate = r.function;
    t.translateName = r.name;
    const PixelFormat& out = s.viewerFormat;
    if (single) {
        t.tables.single = singleTable(input, out);
    } else {
        t.tables.red = componentTable(input.redMax, out.redMax, out.redShift);
        t.tables.green = componentTable(input.greenMax, out.greenMax, out.greenShift);
        t.tables.blue = componentTable(input.blueMax, out.blueMax, out.blueShift);
    }
    s.ok = true;
    return s;
}

std::vector<uint8_t> bgr233ColourMapMessage() {
    std::vector<uint8_t> m;
    m.reserve(6 + 256 * 6);
    WireWriter out(m);
    out.u8(1);  // SetColourMapEntries
    out.u8(0);
    out.u16(0);    // first colour
    out.u16(256);  // colours
    for (unsigned b = 0; b < 4; ++b)
        for (unsigned g = 0; g < 8; ++g)
            for (unsigned r = 0; r < 8; ++r) {
                out.u16(r * 65535 / 7);
                out.u16(g * 65535 / 7);
                out.u16(b * 65535 / 3);
            }
    return m;
}

std::string PrintPixelFormat(const PixelFormat& f) {
    char buf[200];
    if (f.bitsPerPixel == 1) {
        std::snprintf(buf, sizeof buf, "  1 bpp, %s sig bit in each byte is leftmost on the screen.\n",
                      f.bigEndian ? "most" : "least");
        return buf;
    }
    std::string text;
    std::snprintf(buf, sizeof buf, "  %d bpp, depth %d%s\n", f.bitsPerPixel, f.depth,
                  f.bitsPerPixel == 8 ? "" : (f.bigEndian ? ", big endian" : ", little endian"));
    text = buf;
    if (!f.trueColour) {
        text += "  uses a colour map (not true colour).\n";
    } else {
        std::snprintf(buf, sizeof buf, "  true colour: max r %d g %d b %d, shift r %d g %d b %d\n", f.redMax,
                      f.greenMax, f.blueMax, f.redShift, f.greenShift, f.blueShift);
        text += buf;
    }
    return text;
}

bool readFrameRect(const ImageView& frame, int x, int y, int width, int height, const PixelTranslation& translation,
                   uint8_t* dst, size_t dstSize) {
    if (width <= 0 || height <= 0) return true;
    const size_t need = translation.rectBytes(width, height);
    if (dst == nullptr || dstSize < need) return false;
    if (translation.input.bitsPerPixel != 32) {  // the frame holds 4-byte pixels only
        std::memset(dst, 0, need);
        return false;
    }
    const int bpp = translation.bytesPerPixel();
    // The part of the rectangle inside the frame; the rest stays black.
    const int x1 = std::max(x, 0), y1 = std::max(y, 0);
    const int x2 = std::min(x + width, frame.width), y2 = std::min(y + height, frame.height);
    const bool inside = x1 == x && y1 == y && x2 == x + width && y2 == y + height;
    if (!inside) std::memset(dst, 0, need);
    if (x2 <= x1 || y2 <= y1 || frame.top == nullptr) return false;
    const size_t dstRowBytes = size_t(width) * bpp;
    uint8_t* out = dst + size_t(y1 - y) * dstRowBytes + size_t(x1 - x) * bpp;
    const uint8_t* in = frame.pixel(x1, y1);
    const int w = x2 - x1, h = y2 - y1;
    if (w == width) {
        translation.translate(&translation.tables, translation.input, translation.output, in, out, frame.stride, w, h);
    } else {
        // Translate functions write rows packed; a clipped rectangle goes one row at a time.
        for (int row = 0; row < h; ++row)
            translation.translate(&translation.tables, translation.input, translation.output, in + row * frame.stride,
                                  out + row * dstRowBytes, frame.stride, w, 1);
    }
    return inside;
}

}  // namespace zev::server
