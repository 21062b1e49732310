// Pixel source translation: every viewer depth and byte order, the BGR233
// colour map, rectangles at the frame's edges and the buffer bounds; the
// encoders' pixel source over a lent frame.
#include "Server/pixel_translate.h"

#include <gtest/gtest.h>

#include "Server/pixel_source.h"
#include "Server/server_state.h"
#include "Server/viewer_record.h"

#include <cstring>
#include <memory>
#include <vector>

namespace zev::server {
namespace {

constexpr int W = 5, H = 4;
const PixelFormat kServer{};  // 32 bpp, depth 24, little endian, red 16 green 8 blue 0

struct Rgb {
    int r, g, b;
};

// The colour of frame pixel (x, y), y from the top; includes the extremes.
Rgb colourAt(int x, int y) {
    if (x == 0 && y == 0) return {255, 255, 255};
    if (x == 1 && y == 0) return {0, 0, 0};
    if (x == 2 && y == 0) return {255, 0, 0};
    if (x == 3 && y == 0) return {0, 0, 255};
    return {(x * 53 + y * 7) % 256, (x * 11 + y * 71) % 256, (x * 97 + y * 29) % 256};
}

// A frame stored bottom-up (the reader takes either row order), bytes blue,
// green, red, `fourth`.
std::vector<uint8_t> makeFrame(uint8_t fourth = 0) {
    std::vector<uint8_t> f(size_t(W) * H * 4);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const Rgb c = colourAt(x, y);
            uint8_t* p = &f[(size_t(H - 1 - y) * W + x) * 4];
            p[0] = uint8_t(c.b);
            p[1] = uint8_t(c.g);
            p[2] = uint8_t(c.r);
            p[3] = fourth;
        }
    return f;
}

// The bytes a viewer of format f expects for colour c, computed directly.
void expectedPixel(const Rgb& c, const PixelFormat& f, std::vector<uint8_t>& out) {
    auto comp = [](int v, int max) { return uint32_t((v * max + 127) / 255); };
    const uint32_t v = comp(c.r, f.redMax) << f.redShift | comp(c.g, f.greenMax) << f.greenShift |
                       comp(c.b, f.blueMax) << f.blueShift;
    const int n = f.bitsPerPixel / 8;
    for (int i = 0; i < n; ++i) {
        const int shift = f.bigEndian ? 8 * (n - 1 - i) : 8 * i;
        out.push_back(uint8_t(v >> shift));
    }
}

std::vector<uint8_t> expectedRect(int x, int y, int w, int h, const PixelFormat& f) {
    std::vector<uint8_t> out;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) expectedPixel(colourAt(col, row), f, out);
    return out;
}

struct FormatCase {
    const char* name;
    PixelFormat format;
    const char* reader;
};

const FormatCase kFormats[] = {
        {"server format", kServer, "rfbTranslateNone"},
        {"32 big endian", {32, 24, 1, 1, 255, 255, 255, 16, 8, 0, {}}, "rfbTranslateWithRGBTables32to32"},
        {"32 RGBX", {32, 24, 0, 1, 255, 255, 255, 0, 8, 16, {}}, "rfbTranslateWithRGBTables32to32"},
        {"32 big endian RGBX", {32, 24, 1, 1, 255, 255, 255, 24, 16, 8, {}}, "rfbTranslateWithRGBTables32to32"},
        {"16 565 little endian", {16, 16, 0, 1, 31, 63, 31, 11, 5, 0, {}}, "rfbTranslateWithRGBTables32to16"},
        {"16 565 big endian", {16, 16, 1, 1, 31, 63, 31, 11, 5, 0, {}}, "rfbTranslateWithRGBTables32to16"},
        {"16 555 depth 15", {16, 15, 0, 1, 31, 31, 31, 10, 5, 0, {}}, "rfbTranslateWithRGBTables32to16"},
        {"8 BGR233 true colour", BGR233Format, "rfbTranslateWithRGBTables32to8"},
        {"8 RGB332 true colour", {8, 8, 0, 1, 7, 7, 3, 5, 2, 0, {}}, "rfbTranslateWithRGBTables32to8"},
};

struct RectCase {
    int x, y, w, h;
};
const RectCase kRects[] = {
        {0, 0, W, H},      // whole frame
        {3, 2, 2, 2},      // bottom-right corner
        {0, H - 1, W, 1},  // last row
        {W - 1, 0, 1, H},  // last column
        {1, 1, 3, 2},      // inside
        {0, 0, 1, 1},      // first pixel
};

TEST(PixelTranslate, EveryFormatAndRectangle) {
    auto frame = makeFrame();
    const ImageView view = bottomUpView(frame.data(), W, H);
    for (const auto& f : kFormats) {
        const auto setup = chooseTranslation(kServer, f.format);
        ASSERT_TRUE(setup.ok) << f.name;
        EXPECT_FALSE(setup.sendColourMap);
        EXPECT_STREQ(setup.translation.translateName, f.reader) << f.name;
        for (const auto& r : kRects) {
            SCOPED_TRACE(testing::Message() << f.name << " rect " << r.x << "," << r.y << " " << r.w << "x" << r.h);
            const auto want = expectedRect(r.x, r.y, r.w, r.h, f.format);
            ASSERT_EQ(setup.translation.rectBytes(r.w, r.h), want.size());
            // Exactly the rectangle's bytes are written: the guard stays.
            std::vector<uint8_t> dst(want.size() + 16, 0xEE);
            EXPECT_TRUE(readFrameRect(view, r.x, r.y, r.w, r.h, setup.translation, dst.data(), want.size()));
            EXPECT_TRUE(std::equal(want.begin(), want.end(), dst.begin()));
            for (size_t i = want.size(); i < dst.size(); ++i) ASSERT_EQ(dst[i], 0xEE);
        }
    }
}

TEST(PixelTranslate, KnownPixelValues) {
    auto frame = makeFrame(0xAB);  // the unused byte must not leak into colours
    const ImageView view = bottomUpView(frame.data(), W, H);
    auto read = [&](const PixelFormat& f, int x) {
        const auto s = chooseTranslation(kServer, f);
        std::vector<uint8_t> out(s.translation.rectBytes(1, 1));
        readFrameRect(view, x, 0, 1, 1, s.translation, out.data(), out.size());
        return out;
    };
    const PixelFormat rgb565{16, 16, 0, 1, 31, 63, 31, 11, 5, 0, {}};
    const PixelFormat rgb565be{16, 16, 1, 1, 31, 63, 31, 11, 5, 0, {}};
    const PixelFormat be32{32, 24, 1, 1, 255, 255, 255, 16, 8, 0, {}};
    EXPECT_EQ(read(rgb565, 0), (std::vector<uint8_t>{0xFF, 0xFF}));  // white
    EXPECT_EQ(read(rgb565, 2), (std::vector<uint8_t>{0x00, 0xF8}));  // red
    EXPECT_EQ(read(rgb565be, 2), (std::vector<uint8_t>{0xF8, 0x00}));
    EXPECT_EQ(read(rgb565, 3), (std::vector<uint8_t>{0x1F, 0x00}));  // blue
    EXPECT_EQ(read(BGR233Format, 0), (std::vector<uint8_t>{0xFF}));
    EXPECT_EQ(read(BGR233Format, 2), (std::vector<uint8_t>{0x07}));
    EXPECT_EQ(read(BGR233Format, 3), (std::vector<uint8_t>{0xC0}));
    EXPECT_EQ(read(be32, 2), (std::vector<uint8_t>{0x00, 0xFF, 0x00, 0x00}));
    EXPECT_EQ(read(be32, 3), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0xFF}));
}

TEST(PixelTranslate, ColourMappedViewerGetsBGR233) {
    PixelFormat mapped{8, 8, 0, 0, 0, 0, 0, 0, 0, 0, {}};
    const auto s = chooseTranslation(kServer, mapped);
    ASSERT_TRUE(s.ok);
    EXPECT_TRUE(s.sendColourMap);
    EXPECT_EQ(s.viewerFormat, BGR233Format);
    EXPECT_STREQ(s.translation.translateName, "rfbTranslateWithRGBTables32to8");
    // The index written for a colour is the colour-map entry of that colour.
    auto frame = makeFrame();
    const ImageView view = bottomUpView(frame.data(), W, H);
    std::vector<uint8_t> idx(size_t(W) * H);
    ASSERT_TRUE(readFrameRect(view, 0, 0, W, H, s.translation, idx.data(), idx.size()));
    const auto map = bgr233ColourMapMessage();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const uint8_t* e = &map[6 + 6 * size_t(idx[size_t(y) * W + x])];
            const Rgb c = colourAt(x, y);
            // Each map channel is within half a step of the real colour.
            EXPECT_NEAR((e[0] << 8 | e[1]) / 257.0, c.r, 255.0 / 7 / 2 + 1) << x << "," << y;
            EXPECT_NEAR((e[2] << 8 | e[3]) / 257.0, c.g, 255.0 / 7 / 2 + 1) << x << "," << y;
            EXPECT_NEAR((e[4] << 8 | e[5]) / 257.0, c.b, 255.0 / 3 / 2 + 1) << x << "," << y;
        }
}

TEST(PixelTranslate, ColourMapMessageBytes) {
    const auto m = bgr233ColourMapMessage();
    ASSERT_EQ(m.size(), 1542u);
    EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.begin() + 6), (std::vector<uint8_t>{1, 0, 0, 0, 1, 0}));
    const unsigned rg[8] = {0, 9362, 18724, 28086, 37448, 46810, 56172, 65535};
    const unsigned bl[4] = {0, 21845, 43690, 65535};
    for (unsigned n = 0; n < 256; ++n) {
        const unsigned want[3] = {rg[n % 8], rg[(n / 8) % 8], bl[n / 64]};
        for (int c = 0; c < 3; ++c) {
            const size_t at = 6 + n * 6 + size_t(c) * 2;
            ASSERT_EQ(unsigned(m[at] << 8 | m[at + 1]), want[c]) << "entry " << n << " channel " << c;
        }
    }
}

TEST(PixelTranslate, RefusedFormats) {
    struct Case {
        const char* name;
        PixelFormat input, viewer;
        const char* error;
    };
    const Case cases[] = {
            {"24-bit viewer",
             kServer,
             {24, 24, 0, 1, 255, 255, 255, 16, 8, 0, {}},
             "rfbSetTranslateFunction: client bits per pixel not 8, 16 or 32\n"},
            {"24-bit server",
             {24, 24, 0, 1, 255, 255, 255, 16, 8, 0, {}},
             kServer,
             "rfbSetTranslateFunction: server bits per pixel not 8, 16 or 32\n"},
            {"16-bit colour map",
             kServer,
             {16, 16, 0, 0, 0, 0, 0, 0, 0, 0, {}},
             "rfbSetTranslateFunction: client has colour map but 16-bit - can only cope with 8-bit "
             "colour maps\n"},
            {"32-bit colour map",
             kServer,
             {32, 24, 0, 0, 0, 0, 0, 0, 0, 0, {}},
             "rfbSetTranslateFunction: client has colour map but 32-bit - can only cope with 8-bit "
             "colour maps\n"},
    };
    for (const auto& c : cases) {
        const auto s = chooseTranslation(c.input, c.viewer);
        EXPECT_FALSE(s.ok) << c.name;
        EXPECT_EQ(s.error, c.error) << c.name;
    }
}

TEST(PixelTranslate, ReaderChoice) {
    const PixelFormat rgb565{16, 16, 0, 1, 31, 63, 31, 11, 5, 0, {}};
    PixelFormat bgr233be = BGR233Format;
    bgr233be.bigEndian = 1;
    PixelFormat depth32 = kServer;
    depth32.depth = 32;
    struct Case {
        PixelFormat in, out;
        const char* reader;
    };
    const Case cases[] = {
            {kServer, kServer, "rfbTranslateNone"},
            {kServer, depth32, "rfbTranslateWithRGBTables32to32"},
            {BGR233Format, bgr233be, "rfbTranslateNone"},  // byte order means nothing at 8 bits
            {BGR233Format, rgb565, "rfbTranslateWithSingleTable8to16"},
            {rgb565, kServer, "rfbTranslateWithSingleTable16to32"},
            {rgb565, BGR233Format, "rfbTranslateWithSingleTable16to8"},
    };
    for (const auto& c : cases) {
        const auto s = chooseTranslation(c.in, c.out);
        ASSERT_TRUE(s.ok);
        EXPECT_STREQ(s.translation.translateName, c.reader);
    }
    // A single-table reader: 565 red, green and blue into the server format.
    const auto s = chooseTranslation(rgb565, kServer);
    const uint8_t in[6] = {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00};
    uint8_t out[12] = {};
    s.translation.translate(&s.translation.tables, rgb565, kServer, in, out, 6, 3, 1);
    const uint8_t want[12] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(out, want, 12));
}

TEST(PixelTranslate, OutOfFrameAndShortBuffers) {
    auto frame = makeFrame();
    const ImageView view = bottomUpView(frame.data(), W, H);
    const auto s = chooseTranslation(kServer, PixelFormat{16, 16, 0, 1, 31, 63, 31, 11, 5, 0, {}});

    // Too small a destination: nothing written.
    std::vector<uint8_t> small(2 * 2 * 2 - 1, 0xEE);
    EXPECT_FALSE(readFrameRect(view, 0, 0, 2, 2, s.translation, small.data(), small.size()));
    for (uint8_t b : small) EXPECT_EQ(b, 0xEE);

    // Reaching past the right and bottom edges: the outside part is black.
    std::vector<uint8_t> dst(3 * 3 * 2, 0xEE);
    EXPECT_FALSE(readFrameRect(view, 3, 2, 3, 3, s.translation, dst.data(), dst.size()));
    const auto inside = expectedRect(3, 2, 2, 2, s.translation.output);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            const uint8_t* p = &dst[(size_t(row) * 3 + col) * 2];
            if (row < 2 && col < 2) {
                EXPECT_EQ(p[0], inside[(size_t(row) * 2 + col) * 2]);
                EXPECT_EQ(p[1], inside[(size_t(row) * 2 + col) * 2 + 1]);
            } else {
                EXPECT_EQ(p[0] | p[1], 0) << row << "," << col;
            }
        }

    // Wholly outside, or a negative origin: black.
    std::vector<uint8_t> out(2 * 2 * 2, 0xEE);
    EXPECT_FALSE(readFrameRect(view, 10, 10, 2, 2, s.translation, out.data(), out.size()));
    for (uint8_t b : out) EXPECT_EQ(b, 0);
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_FALSE(readFrameRect(view, -1, 0, 2, 2, s.translation, out.data(), out.size()));
    EXPECT_EQ(out[0] | out[1], 0);
    EXPECT_NE(out[2] | out[3], 0);  // pixel (0, 0) is white

    // No frame published yet.
    EXPECT_FALSE(readFrameRect(ImageView{nullptr, 0, W, H}, 0, 0, 2, 2, s.translation, out.data(), out.size()));
}

TEST(PixelTranslate, PrintPixelFormatText) {
    EXPECT_EQ(PrintPixelFormat(kServer),
              "  32 bpp, depth 24, little endian\n"
              "  true colour: max r 255 g 255 b 255, shift r 16 g 8 b 0\n");
    EXPECT_EQ(PrintPixelFormat({16, 16, 1, 1, 31, 63, 31, 11, 5, 0, {}}),
              "  16 bpp, depth 16, big endian\n"
              "  true colour: max r 31 g 63 b 31, shift r 11 g 5 b 0\n");
    EXPECT_EQ(PrintPixelFormat(BGR233Format),
              "  8 bpp, depth 8\n"
              "  true colour: max r 7 g 7 b 3, shift r 0 g 3 b 6\n");
    EXPECT_EQ(PrintPixelFormat({8, 8, 0, 0, 0, 0, 0, 0, 0, 0, {}}),
              "  8 bpp, depth 8\n"
              "  uses a colour map (not true colour).\n");
    EXPECT_EQ(PrintPixelFormat({1, 1, 1, 0, 0, 0, 0, 0, 0, 0, {}}),
              "  1 bpp, most sig bit in each byte is leftmost on the screen.\n");
}

TEST(PixelTranslate, HostileShiftsStayInsideThePixel) {
    // A viewer's shifts past its pixel width must not be undefined behaviour.
    const PixelFormat odd{16, 16, 0, 1, 65535, 255, 1, 40, 12, 33, {}};
    const auto s = chooseTranslation(kServer, odd);
    ASSERT_TRUE(s.ok);
    auto frame = makeFrame();
    std::vector<uint8_t> out(size_t(W) * H * 2 + 4, 0xEE);
    EXPECT_TRUE(readFrameRect(bottomUpView(frame.data(), W, H), 0, 0, W, H, s.translation, out.data(), out.size() - 4));
    for (size_t i = out.size() - 4; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE);
}

// The encoders' pixel source reads the lent frame where it lies, translated
// or as it is, and black (never what the buffer held) without a frame, without
// a usable format or outside the frame.
TEST(FramePixelSource, ReadsTheLentFrameAndBlackWithoutOne) {
    std::vector<uint8_t> frame = makeFrame();
    const ImageView view = bottomUpView(frame.data(), W, H);
    PixelFormat rgb565;
    rgb565.bitsPerPixel = 16;
    rgb565.depth = 16;
    rgb565.redMax = 31, rgb565.greenMax = 63, rgb565.blueMax = 31;
    rgb565.redShift = 11, rgb565.greenShift = 5, rgb565.blueShift = 0;
    const TranslateSetup setup = chooseTranslation(kServer, rgb565);
    ASSERT_TRUE(setup.ok);

    FramePixelSource source(view, &setup.translation, rgb565);
    EXPECT_EQ(source.frame().top, view.top);
    std::vector<uint8_t> got(3 * 2 * 2, 0xAB), want(3 * 2 * 2);
    EXPECT_TRUE(source.readPixels(got.data(), 2, 1, 3, 2));
    ASSERT_TRUE(readFrameRect(view, 2, 1, 3, 2, setup.translation, want.data(), want.size()));
    EXPECT_EQ(got, want);
    std::vector<uint8_t> own(2 * 2 * 4, 0xAB);
    EXPECT_TRUE(source.readFramePixels(own.data(), 1, 2, 2, 2));
    for (int y = 0; y < 2; ++y) EXPECT_EQ(0, std::memcmp(&own[size_t(y) * 8], view.pixel(1, 2 + y), 8)) << "row " << y;

    const std::vector<uint8_t> black16(3 * 2 * 2, 0), black32(2 * 2 * 4, 0);
    struct Case {
        const char* name;
        ImageView view;
        const PixelTranslation* translation;
        int x, y;  // of a 2 x 2 frame read
    } cases[] = {
            {"no frame", ImageView{}, &setup.translation, 0, 0},
            {"no usable format", view, nullptr, 0, 0},
            {"outside the frame", view, &setup.translation, W - 1, H - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FramePixelSource s(c.view, c.translation, rgb565);
        if (c.view.top == nullptr || c.translation == nullptr) {
            got.assign(got.size(), 0xAB);
            EXPECT_FALSE(s.readPixels(got.data(), 2, 1, 3, 2));
            EXPECT_EQ(got, black16);
        }
        if (c.view.top == nullptr || c.x > 0) {
            own.assign(own.size(), 0xAB);
            EXPECT_FALSE(s.readFramePixels(own.data(), c.x, c.y, 2, 2));
            EXPECT_EQ(own, black32);
        }
    }
}

// What the last pixelReader call was handed.
struct ReaderCall {
    const uint8_t* frameTop = nullptr;
    int x = -1, y = -1, w = 0, h = 0;
} lastRead;

bool recordingReader(rfbClientRec*, const ImageView& frame, uint8_t*, int x, int y, int w, int h) {
    lastRead = {frame.top, x, y, w, h};
    return true;
}

// Over a viewer record the source reads through the viewer's pixelReader,
// handing it the lent frame. A viewer whose format is not usable (no
// pixelReader, whatever translation it held before) reads black of its own
// pixel size: the buffers are exact, so ASan shows any overrun.
TEST(FramePixelSource, ReadsThroughTheViewersPixelReader) {
    std::vector<uint8_t> frame = makeFrame();
    const ImageView view = bottomUpView(frame.data(), W, H);
    const auto server = std::make_unique<ServerState>();
    rfbClientRec viewer(*server);
    viewer.viewerFormat = BGR233Format;
    rfbSetPixelReader(&viewer);
    ASSERT_NE(viewer.pixelReader, nullptr);

    FramePixelSource source(view, viewer);
    EXPECT_EQ(source.frame().top, view.top);
    EXPECT_EQ(source.translation(), &viewer.translation);
    std::vector<uint8_t> got(3 * 2, 0xAB), want(3 * 2);
    EXPECT_TRUE(source.readPixels(got.data(), 2, 1, 3, 2));
    ASSERT_TRUE(readFrameRect(view, 2, 1, 3, 2, viewer.translation, want.data(), want.size()));
    EXPECT_EQ(got, want);

    viewer.pixelReader = recordingReader;
    EXPECT_TRUE(FramePixelSource(view, viewer).readPixels(got.data(), 4, 5, 3, 2));
    EXPECT_EQ(lastRead.frameTop, view.top);
    EXPECT_EQ(lastRead.x, 4);
    EXPECT_EQ(lastRead.y, 5);
    EXPECT_EQ(lastRead.w, 3);
    EXPECT_EQ(lastRead.h, 2);

    const TranslateSetup wide = chooseTranslation(kServer, kServer);
    ASSERT_TRUE(wide.ok);
    viewer.translation = wide.translation;  // 4 bytes a pixel: would overrun
    viewer.pixelReader = nullptr;
    FramePixelSource unusable(view, viewer);
    EXPECT_EQ(unusable.translation(), nullptr);
    got.assign(got.size(), 0xAB);
    EXPECT_FALSE(unusable.readPixels(got.data(), 2, 1, 3, 2));
    EXPECT_EQ(got, std::vector<uint8_t>(3 * 2, 0));
    got.assign(got.size(), 0xAB);
    EXPECT_FALSE(readViewerPixels(&viewer, view, got.data(), 2, 1, 3, 2));
    EXPECT_EQ(got, std::vector<uint8_t>(3 * 2, 0));
}

}  // namespace
}  // namespace zev::server
