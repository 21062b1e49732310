// The viewer-side Tight decoder on hand-built rectangles: every form a Tight
// server may send, and malformed data that must fail cleanly.
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "gateway/tight_decoder.h"

using zev::gateway::MemorySource;
using zev::gateway::TightDecoder;
using zev::gateway::TightPixelFormat;

namespace {

using Bytes = std::vector<uint8_t>;

// Deflates data on a stream of the test's own with a sync flush, as a server would.
class Deflater {
public:
    Deflater() { deflateInit(&zs_, 6); }
    ~Deflater() { deflateEnd(&zs_); }
    Bytes run(const Bytes& in) {
        Bytes out(in.size() + 64);
        zs_.next_in = const_cast<Bytef*>(in.data());
        zs_.avail_in = static_cast<uInt>(in.size());
        zs_.next_out = out.data();
        zs_.avail_out = static_cast<uInt>(out.size());
        deflate(&zs_, Z_SYNC_FLUSH);
        // Only ever shrinks: erase, so the compiler sees no growth to check.
        out.erase(out.end() - static_cast<std::ptrdiff_t>(zs_.avail_out), out.end());
        return out;
    }

private:
    z_stream zs_{};
};

// Appends a compact length and the data.
void appendLengthAndData(Bytes& b, const Bytes& data) {
    uint32_t n = static_cast<uint32_t>(data.size());
    b.push_back(static_cast<uint8_t>((n & 0x7F) | (n > 127 ? 0x80 : 0)));
    if (n > 127) b.push_back(static_cast<uint8_t>(((n >> 7) & 0x7F) | (n > 16383 ? 0x80 : 0)));
    if (n > 16383) b.push_back(static_cast<uint8_t>(n >> 14));
    b.insert(b.end(), data.begin(), data.end());
}

bool decode(TightDecoder& d, const Bytes& b, int w, int h, Bytes& rgb) {
    MemorySource src(b);
    bool ok = d.decodeRect(src, w, h, rgb);
    if (ok) {
        EXPECT_EQ(src.remaining(), 0u) << "bytes left after the rectangle";
    }
    return ok;
}

}  // namespace

TEST(TightDecoder, DecodesFillPaletteAndGradient) {
    TightDecoder d;
    Bytes rgb;
    // Fill: one three-byte colour, red first.
    ASSERT_TRUE(decode(d, {0x80, 10, 20, 30}, 2, 2, rgb)) << d.error();
    EXPECT_EQ(d.lastForm(), TightDecoder::Form::Fill);
    EXPECT_EQ(rgb, (Bytes{10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30}));

    // Two-colour palette, one bit per pixel, most significant bit leftmost, rows
    // padded to whole bytes: 10 x 1 needs 2 bytes (< 12, so uncompressed).
    ASSERT_TRUE(decode(d, {0x40, 0x01, 0x01, 0, 0, 0, 255, 255, 255, 0xA0, 0x40}, 10, 1, rgb)) << d.error();
    EXPECT_EQ(d.lastForm(), TightDecoder::Form::Palette);
    const int bits[10] = {1, 0, 1, 0, 0, 0, 0, 0, 0, 1};
    for (int x = 0; x < 10; ++x) EXPECT_EQ(rgb[3 * x], bits[x] ? 255 : 0) << x;

    // Four-colour palette with byte indices, 4 x 4 = 16 bytes: compressed on stream 1.
    Deflater z1;
    Bytes idx;
    for (int i = 0; i < 16; ++i) idx.push_back(static_cast<uint8_t>(i % 4));
    Bytes pal{0x50, 0x01, 0x03, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    appendLengthAndData(pal, z1.run(idx));
    ASSERT_TRUE(decode(d, pal, 4, 4, rgb)) << d.error();
    EXPECT_EQ(d.lastStream(), 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(rgb[3 * i], 1 + 3 * (i % 4));

    // Gradient on stream 2: a horizontal ramp 0, 10, 20 in every component is
    // sent as the differences from the prediction (left + above - above-left).
    Deflater z2;
    Bytes diffs{0, 0, 0, 10, 10, 10, 10, 10, 10,  // first row: predicted from the left
                0, 0, 0, 0,  0,  0,  0,  0,  0};  // second row: prediction is exact
    Bytes grad{0x60, 0x02};
    appendLengthAndData(grad, z2.run(diffs));
    ASSERT_TRUE(decode(d, grad, 3, 2, rgb)) << d.error();
    EXPECT_EQ(d.lastForm(), TightDecoder::Form::Gradient);
    EXPECT_EQ(rgb, (Bytes{0, 0, 0, 10, 10, 10, 20, 20, 20, 0, 0, 0, 10, 10, 10, 20, 20, 20}));
}

TEST(TightDecoder, ResetBitStartsAStreamAfresh) {
    TightDecoder d;
    Bytes rgb, pixels(4 * 4 * 3, 77);
    for (int round = 0; round < 2; ++round) {
        Deflater fresh;  // a server that reset stream 0 starts a new zlib stream
        Bytes b{static_cast<uint8_t>(round ? 0x01 : 0x00)};
        appendLengthAndData(b, fresh.run(pixels));
        ASSERT_TRUE(decode(d, b, 4, 4, rgb)) << "round " << round << ": " << d.error();
        EXPECT_EQ(rgb, pixels);
    }
}

TEST(TightDecoder, FourBytePixelsUseTheFormatShifts) {
    TightPixelFormat f;
    f.depth = 32;  // not 24: the TPIXEL is the whole 32-bit pixel
    f.bigEndian = true;
    f.redShift = 0;
    f.greenShift = 8;
    f.blueShift = 16;
    TightDecoder d(f);
    Bytes rgb;
    ASSERT_TRUE(decode(d, {0x80, 0x00, 0x30, 0x20, 0x10}, 1, 1, rgb)) << d.error();
    EXPECT_EQ(rgb, (Bytes{0x10, 0x20, 0x30}));
}

TEST(TightDecoder, MalformedDataFailsCleanly) {
    Deflater z;
    Bytes goodZ{0x00};
    appendLengthAndData(goodZ, z.run(Bytes(48, 1)));  // 4x4 copy
    Bytes tooMuch{0x01};
    Deflater z2;
    appendLengthAndData(tooMuch, z2.run(Bytes(60, 1)));  // more than 4x4 pixels
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
            {"empty", {}},
            {"png form", {0xA0}},
            {"invalid form", {0xF0}},
            {"unknown filter", {0x40, 0x03}},
            {"palette of one colour", {0x40, 0x01, 0x00, 1, 2, 3}},
            {"palette index out of range",
             {0x40, 0x01, 0x02, 1, 1, 1, 2, 2, 2, 3, 3, 3, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
            {"short fill", {0x80, 1, 2}},
            {"truncated zlib", Bytes(goodZ.begin(), goodZ.end() - 3)},
            {"zlib garbage", {0x00, 5, 1, 2, 3, 4, 5}},
            {"zlib data too long", tooMuch},
            {"jpeg garbage", {0x90, 4, 1, 2, 3, 4}},
            {"jpeg truncated length", {0x90, 0x80}},
    };
    for (const auto& c : cases) {
        TightDecoder d;
        Bytes rgb;
        MemorySource src(c.bytes);
        EXPECT_FALSE(d.decodeRect(src, 4, 4, rgb)) << c.what;
        EXPECT_FALSE(d.error().empty()) << c.what;
    }
}
