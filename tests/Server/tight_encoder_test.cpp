// Tight encoder: round trips through the viewer-side decoder, the compact
// length, band splitting of oversized JPEGs, buffer growth failure and reuse,
// and the same bytes when compressed in place into an update from a lent frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "Server/encoder.h"
#include "Server/pixel_source.h"
#include "Server/pixel_translate.h"
#include "Server/tight_encoder.h"
#include "Server/tight_output.h"
#include "Server/viewer_stats.h"
#include "gateway/tight_decoder.h"

using namespace zev::server;
using zev::gateway::MemorySource;
using zev::gateway::TightDecoder;

namespace {

// A frame of server-format pixels (bytes B, G, R, X) with a stride.
struct Frame {
    int w, h;
    size_t stride;
    std::vector<uint8_t> px;
    Frame(int w_, int h_, size_t pad = 0) : w(w_), h(h_), stride(w_ * 4 + pad), px(stride * h_, 0xEE) {}
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        uint8_t* p = &px[y * stride + x * 4];
        p[0] = b, p[1] = g, p[2] = r, p[3] = 0x5A;  // the fourth byte must be ignored
    }
    uint8_t channel(int x, int y, int c) const { return px[y * stride + x * 4 + (2 - c)]; }
    TightPixels rect(int x0 = 0, int y0 = 0) const { return {px.data(), stride, x0, y0, w, h}; }
};

// Smooth gradients plus noise, like a photo or video frame.
Frame photoFrame(int w, int h, int noise, unsigned seed = 1) {
    Frame f(w, h, 8);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> n(-noise, noise);
    auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f.set(x, y, clamp(x * 255 / w + n(rng)), clamp(y * 255 / h + n(rng)),
                  clamp(128 + static_cast<int>(60 * std::sin(x * 0.05 + y * 0.03)) + n(rng)));
    return f;
}

// Random bytes: the worst case for every compressor.
Frame noiseFrame(int w, int h, unsigned seed = 7) {
    Frame f(w, h);
    std::mt19937 rng(seed);
    for (auto& b : f.px) b = static_cast<uint8_t>(rng());
    return f;
}

struct DecodedRect {
    int x, y, w, h;
    TightDecoder::Form form;
    size_t dataLength;  // compact length value or raw byte count
};

// Reads every Tight rectangle in bytes, decodes it into rgb (frame-sized), and
// lists what it found.
std::vector<DecodedRect> decodeAll(const std::vector<uint8_t>& bytes, TightDecoder& dec, int frameW, int frameH,
                                   std::vector<uint8_t>& rgb) {
    std::vector<DecodedRect> out;
    rgb.resize(static_cast<size_t>(frameW) * frameH * 3);
    MemorySource src(bytes);
    while (src.remaining() > 0) {
        uint8_t hdr[12];
        EXPECT_TRUE(src.readExact(hdr, 12));
        DecodedRect r{(hdr[0] << 8) | hdr[1], (hdr[2] << 8) | hdr[3],   (hdr[4] << 8) | hdr[5],
                      (hdr[6] << 8) | hdr[7], TightDecoder::Form::None, 0};
        int32_t enc = (hdr[8] << 24) | (hdr[9] << 16) | (hdr[10] << 8) | hdr[11];
        EXPECT_EQ(enc, 7);
        size_t before = src.remaining();
        std::vector<uint8_t> part;
        if (!dec.decodeRect(src, r.w, r.h, part)) {
            ADD_FAILURE() << "decode: " << dec.error();
            return out;
        }
        r.form = dec.lastForm();
        r.dataLength = before - src.remaining();
        for (int y = 0; y < r.h; ++y)
            std::memcpy(&rgb[((r.y + y) * static_cast<size_t>(frameW) + r.x) * 3], &part[y * r.w * 3], r.w * 3);
        out.push_back(r);
    }
    return out;
}

// Mean absolute difference per channel between a frame and decoded RGB.
double meanError(const Frame& f, const std::vector<uint8_t>& rgb) {
    double sum = 0;
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x)
            for (int c = 0; c < 3; ++c) sum += std::abs(f.channel(x, y, c) - rgb[(y * f.w + x) * 3 + c]);
    return sum / (f.w * f.h * 3.0);
}

bool exactlyEqual(const Frame& f, const std::vector<uint8_t>& rgb) { return meanError(f, rgb) == 0; }

// Fails every allocation: growth that cannot be had.
void* failingRealloc(void*, size_t) { return nullptr; }

}  // namespace

TEST(TightCompactLength, EncodesAtTheByteBoundaries) {
    struct Case {
        uint32_t len;
        std::vector<uint8_t> bytes;
    } cases[] = {
            {0, {0x00}},
            {127, {0x7F}},
            {128, {0x80, 0x01}},
            {16383, {0xFF, 0x7F}},
            {16384, {0x80, 0x80, 0x01}},
            {4194303, {0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        uint8_t out[3];
        size_t n = writeTightCompactLength(c.len, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes) << c.len;
        MemorySource src(c.bytes);
        uint32_t back = 0;
        ASSERT_TRUE(zev::gateway::readTightCompactLength(src, back));
        EXPECT_EQ(back, c.len);
    }
}

TEST(TightEncoder, JpegRoundTripWithinBoundsPerQuality) {
    const Frame f = photoFrame(160, 120, 6);
    struct Case {
        int quality;
        double maxMeanError;
    } cases[] = {{100, 2.5}, {55, 5.0}, {5, 16.0}};
    double previous = 0;
    for (const auto& c : cases) {
        TightEncoderState st;
        std::vector<uint8_t> update;
        TightResult r = encodeRectTight(st, f.rect(32, 16), c.quality, {}, update);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.rects, 1);
        EXPECT_EQ(r.bytes, update.size());
        ASSERT_GT(update.size(), 13u);
        EXPECT_EQ(update[0], 0);  // x = 32
        EXPECT_EQ(update[1], 32);
        EXPECT_EQ(update[3], 16);  // y = 16
        EXPECT_EQ(update[12], 0x90);
        TightDecoder dec;
        std::vector<uint8_t> rgb;
        MemorySource src(update.data() + 12, update.size() - 12);
        ASSERT_TRUE(dec.decodeRect(src, f.w, f.h, rgb)) << dec.error();
        EXPECT_EQ(dec.lastForm(), TightDecoder::Form::Jpeg);
        EXPECT_EQ(src.remaining(), 0u);
        double err = meanError(f, rgb);
        EXPECT_LE(err, c.maxMeanError) << "quality " << c.quality;
        EXPECT_GE(err, previous) << "lower quality should not be more faithful";
        previous = err;
    }
}

// Small rectangles: their JPEG does not fit the output buffer, so they come in
// the full-colour form, raw under 12 bytes, deflated from 12 bytes on.
TEST(TightEncoder, FullColourFormIsExact) {
    struct Case {
        int w, h;
        int depth;              // 24: packed to three bytes, 32: four bytes per pixel
        bool expectCompressed;  // data of 12 bytes or more
    } cases[] = {
            {1, 1, 24, false}, {3, 1, 24, false}, {4, 1, 24, true}, {2, 1, 32, false},
            {3, 1, 32, true},  {8, 8, 24, true},  {8, 8, 32, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " depth " << c.depth);
        const Frame f = noiseFrame(c.w, c.h);
        TightEncoderState st;
        TightViewerFormat fmt;
        fmt.depth = c.depth;
        std::vector<uint8_t> update;
        TightResult r = encodeRectTight(st, f.rect(), 100, fmt, update);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.rects, 1);
        EXPECT_EQ(update[12], 0x00);
        const size_t bpp = c.depth == 24 ? 3 : 4;
        const size_t raw = c.w * c.h * bpp;
        if (!c.expectCompressed) {
            EXPECT_EQ(update.size(), 13 + raw);
        }

        zev::gateway::TightPixelFormat vf;
        vf.depth = c.depth;  // depth 32: four-byte pixels, read with the shifts 16/8/0
        TightDecoder dec(vf);
        std::vector<uint8_t> rgb;
        auto rects = decodeAll(update, dec, f.w, f.h, rgb);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].form, TightDecoder::Form::Copy);
        EXPECT_TRUE(exactlyEqual(f, rgb));
    }
}

// The JPEG library refuses images wider than 65500 pixels; its error must not
// end the process: the rectangle goes in the full-colour form instead.
TEST(TightEncoder, JpegLibraryErrorFallsBackToFullColour) {
    const Frame f = noiseFrame(65535, 2);
    TightEncoderState st;
    std::vector<uint8_t> update, rgb;
    TightResult r = encodeRectTight(st, f.rect(), 55, {}, update);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rects, 1);
    EXPECT_EQ(update[12], 0x00);
    TightDecoder dec;
    decodeAll(update, dec, f.w, f.h, rgb);
    EXPECT_TRUE(exactlyEqual(f, rgb));
    // The compressor stays usable after the error.
    const Frame g = photoFrame(64, 48, 4);
    update.clear();
    ASSERT_TRUE(encodeRectTight(st, g.rect(), 55, {}, update).ok);
    EXPECT_EQ(update[12], 0x90);
}

TEST(TightEncoder, FullColourRectanglesContinueOneStream) {
    TightEncoderState st;
    TightDecoder dec;
    for (unsigned i = 0; i < 4; ++i) {
        const Frame f = noiseFrame(8, 8, 100 + i);
        std::vector<uint8_t> update, rgb;
        ASSERT_TRUE(encodeRectTight(st, f.rect(), 55, {}, update).ok);
        auto rects = decodeAll(update, dec, f.w, f.h, rgb);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(dec.lastStream(), 0);
        EXPECT_TRUE(exactlyEqual(f, rgb)) << "rectangle " << i;
    }
}

// A viewer that joins a run mid-stream starts with an empty decoder: after a
// reset request the next deflated rectangle restarts the stream and says so,
// so the newcomer and the viewers already there both decode it.
TEST(TightEncoder, ResetStreamsLetsALateDecoderJoin) {
    TightEncoderState st;
    TightDecoder early;
    std::vector<uint8_t> rgb;
    for (unsigned i = 0; i < 2; ++i) {
        const Frame f = noiseFrame(8, 8, 200 + i);
        std::vector<uint8_t> update;
        ASSERT_TRUE(encodeRectTight(st, f.rect(), 55, {}, update).ok);
        ASSERT_EQ(decodeAll(update, early, f.w, f.h, rgb).size(), 1u);
    }
    st.resetPending = true;
    // Under 12 bytes the data goes uncompressed: the reset waits for a deflated rectangle.
    const Frame tiny = noiseFrame(1, 1, 300);
    std::vector<uint8_t> update;
    ASSERT_TRUE(encodeRectTight(st, tiny.rect(), 55, {}, update).ok);
    EXPECT_EQ(update[12], 0x00);
    EXPECT_TRUE(st.resetPending);

    const Frame f = noiseFrame(8, 8, 301);
    update.clear();
    ASSERT_TRUE(encodeRectTight(st, f.rect(), 55, {}, update).ok);
    EXPECT_EQ(update[12], 0x01);  // stream 0, reset first
    EXPECT_FALSE(st.resetPending);
    TightDecoder late;
    std::vector<uint8_t> lateRgb;
    ASSERT_EQ(decodeAll(update, late, f.w, f.h, lateRgb).size(), 1u);
    EXPECT_TRUE(exactlyEqual(f, lateRgb));
    ASSERT_EQ(decodeAll(update, early, f.w, f.h, rgb).size(), 1u);
    EXPECT_TRUE(exactlyEqual(f, rgb));

    // Both go on decoding the continued stream.
    const Frame g = noiseFrame(8, 8, 302);
    update.clear();
    ASSERT_TRUE(encodeRectTight(st, g.rect(), 55, {}, update).ok);
    EXPECT_EQ(update[12], 0x00);
    for (TightDecoder* d : {&early, &late}) {
        ASSERT_EQ(decodeAll(update, *d, g.w, g.h, rgb).size(), 1u);
        EXPECT_TRUE(exactlyEqual(g, rgb));
    }
}

// A JPEG longer than the compact length can carry is sent as bands of whole
// rows, each its own Tight rectangle with a JPEG that fits.
TEST(TightEncoder, OversizedJpegIsSplitIntoBandsThatFit) {
    const Frame f = photoFrame(96, 200, 40);
    TightEncoderState whole;
    std::vector<uint8_t> one, oneRgb;
    ASSERT_TRUE(encodeRectTight(whole, f.rect(), 100, {}, one).ok);
    const size_t fullJpeg = one.size();
    TightDecoder wholeDec;
    decodeAll(one, wholeDec, f.w, f.h, oneRgb);
    const double wholeError = meanError(f, oneRgb);

    for (uint32_t limit : {static_cast<uint32_t>(fullJpeg / 2), static_cast<uint32_t>(fullJpeg / 7)}) {
        SCOPED_TRACE(limit);
        TightEncoderState st;
        st.maxDataLength = limit;
        std::vector<uint8_t> update{0xAB};  // bytes already in the update stay in front
        TightResult r = encodeRectTight(st, f.rect(0, 40), 100, {}, update);
        ASSERT_TRUE(r.ok);
        EXPECT_GE(r.rects, 2);
        EXPECT_EQ(update[0], 0xAB);
        EXPECT_EQ(r.bytes, update.size() - 1);

        std::vector<uint8_t> bytes(update.begin() + 1, update.end()), rgb;
        // The frame's rows 40.. are where the bands land; decode into a taller frame.
        TightDecoder dec;
        auto rects = decodeAll(bytes, dec, f.w, f.h + 40, rgb);
        ASSERT_EQ(static_cast<int>(rects.size()), r.rects);
        int nextY = 40;
        for (const auto& rc : rects) {
            EXPECT_EQ(rc.x, 0);
            EXPECT_EQ(rc.w, f.w);
            EXPECT_EQ(rc.y, nextY);  // bands follow one another, top to bottom
            nextY += rc.h;
            EXPECT_EQ(rc.form, TightDecoder::Form::Jpeg);
            EXPECT_LE(rc.dataLength, limit + 4u);  // control byte and compact length besides
        }
        EXPECT_EQ(nextY, 40 + f.h);
        std::vector<uint8_t> band(rgb.begin() + 40 * f.w * 3, rgb.end());
        EXPECT_LE(meanError(f, band), wholeError + 0.5);
    }
}

// The real limit: a large noisy frame at quality 100 has a JPEG past 4194303
// bytes, which the compact length cannot carry.
TEST(TightEncoder, JpegPastTheCompactLengthLimitComesInBands) {
    const Frame f = noiseFrame(2048, 1536);
    TightEncoderState st;
    std::vector<uint8_t> update, rgb;
    TightResult r = encodeRectTight(st, f.rect(), 100, {}, update);
    ASSERT_TRUE(r.ok);
    EXPECT_GE(r.rects, 2);
    EXPECT_GT(update.size(), static_cast<size_t>(kTightMaxCompactLength));
    TightDecoder dec;
    auto rects = decodeAll(update, dec, f.w, f.h, rgb);
    ASSERT_EQ(static_cast<int>(rects.size()), r.rects);
    int rows = 0;
    for (const auto& rc : rects) {
        EXPECT_EQ(rc.form, TightDecoder::Form::Jpeg);
        EXPECT_LE(rc.dataLength, kTightMaxCompactLength + 4u);
        rows += rc.h;
    }
    EXPECT_EQ(rows, f.h);
}

TEST(TightEncoder, OversizedFullColourIsSplitToo) {
    // 8x8 noise goes full colour (its JPEG overflows the fresh buffer); with a
    // limit below its deflate output it must come in bands, still exact.
    const Frame f = noiseFrame(8, 8);
    TightEncoderState st;
    st.maxDataLength = 100;
    std::vector<uint8_t> update, rgb;
    TightResult r = encodeRectTight(st, f.rect(), 100, {}, update);
    ASSERT_TRUE(r.ok);
    EXPECT_GE(r.rects, 2);
    TightDecoder dec;
    auto rects = decodeAll(update, dec, f.w, f.h, rgb);
    ASSERT_EQ(static_cast<int>(rects.size()), r.rects);
    for (const auto& rc : rects) EXPECT_EQ(rc.form, TightDecoder::Form::Copy);
    EXPECT_TRUE(exactlyEqual(f, rgb));
}

TEST(TightEncoder, BufferThatCannotGrowFailsCleanly) {
    const Frame small = photoFrame(32, 32, 4);
    const Frame large = photoFrame(64, 64, 4);
    TightEncoderState st;
    std::vector<uint8_t> update{1, 2, 3, 4};

    // Fresh state, no memory: nothing is appended, nothing recorded.
    st.reallocFn = failingRealloc;
    TightResult r = encodeRectTight(st, small.rect(), 55, {}, update);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.rects, 0);
    EXPECT_EQ(update, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(st.output.size(), 0u);
    EXPECT_EQ(st.inputBuffer(8, 8), nullptr);
    EXPECT_EQ(st.input.size(), 0u);

    // Grown once, then a larger rectangle cannot grow it: the old size stays and
    // the smaller rectangle still encodes.
    st.reallocFn = std::realloc;
    ASSERT_TRUE(encodeRectTight(st, large.rect(), 55, {}, update).ok);
    const size_t grown = st.output.size();
    const uint8_t* mem = st.output.data();
    update.assign({9});
    st.reallocFn = failingRealloc;
    const Frame larger = photoFrame(128, 64, 4);
    EXPECT_FALSE(encodeRectTight(st, larger.rect(), 55, {}, update).ok);
    EXPECT_EQ(update, std::vector<uint8_t>{9});
    EXPECT_EQ(st.output.size(), grown);
    EXPECT_EQ(st.output.data(), mem);
    TightResult again = encodeRectTight(st, small.rect(), 55, {}, update);
    EXPECT_TRUE(again.ok);
    EXPECT_EQ(again.rects, 1);
}

TEST(TightEncoder, ReusesBuffersAcrossFrames) {
    TightEncoderState st;
    std::vector<uint8_t> update;
    update.reserve(1 << 20);
    TightDecoder dec;
    const uint8_t* outMem = nullptr;
    const uint8_t* inMem = nullptr;
    size_t outSize = 0;
    size_t heapAfterFirst = 0;
    for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        uint8_t* in = st.inputBuffer(200, 150);
        ASSERT_NE(in, nullptr);
        const Frame f = photoFrame(200, 150, 5, frame);
        for (int y = 0; y < f.h; ++y) std::memcpy(in + y * 800, &f.px[y * f.stride], 800);
        update.clear();
        const size_t cap = update.capacity();
        TightResult r = encodeRectTight(st, {in, 800, 0, 0, 200, 150}, frame % 2 ? 55 : 100, {}, update);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(update.capacity(), cap);
        if (frame == 0) {
            outMem = st.output.data();
            inMem = st.input.data();
            outSize = st.output.size();
            heapAfterFirst = st.jpegHeapAllocations();
            EXPECT_GT(heapAfterFirst, 0u);  // the first image sizes the compressor's arena
        } else {
            EXPECT_EQ(st.jpegHeapAllocations(), heapAfterFirst);  // later ones reuse it
            EXPECT_EQ(st.output.data(), outMem);
            EXPECT_EQ(st.input.data(), inMem);
            EXPECT_EQ(st.output.size(), outSize);
        }
        std::vector<uint8_t> rgb;
        auto rects = decodeAll(update, dec, f.w, f.h, rgb);
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].form, TightDecoder::Form::Jpeg);
        EXPECT_LE(meanError(f, rgb), 5.0);
    }
    // A smaller rectangle later leaves the grown buffers as they are.
    const Frame tiny = photoFrame(16, 16, 2);
    update.clear();
    ASSERT_TRUE(encodeRectTight(st, tiny.rect(), 100, {}, update).ok);
    EXPECT_EQ(st.output.size(), outSize);
}

TEST(TightEncoder, RejectsRectanglesItCannotDescribe) {
    TightEncoderState st;
    std::vector<uint8_t> update;
    std::vector<uint8_t> px(16, 0);
    EXPECT_FALSE(encodeRectTight(st, {px.data(), 8, 0, 0, 0, 1}, 55, {}, update).ok);
    EXPECT_FALSE(encodeRectTight(st, {px.data(), 4, 0, 0, 2, 1}, 55, {}, update).ok);  // stride too short
    EXPECT_FALSE(encodeRectTight(st, {nullptr, 8, 0, 0, 2, 1}, 55, {}, update).ok);
    EXPECT_TRUE(update.empty());
}

// A viewer of 16 or 8 bits a pixel reads full-colour pixels in its own
// format: 4-byte pixels would desynchronise its stream.
TEST(TightEncoder, FullColourGoesInTheViewersFormat) {
    PixelFormat rgb565{16, 16, 0, 1, 31, 63, 31, 11, 5, 0, {0, 0, 0}};
    PixelFormat rgb565Big = rgb565;
    rgb565Big.bigEndian = 1;
    struct Case {
        const char* name;
        PixelFormat format;
        int w, h;
    } cases[] = {// Under 64 bytes of frame pixels no JPEG is tried: full colour, as sent
                 // (under 12 bytes of data) or deflated.
                 {"rgb565 2x1", rgb565, 2, 1},
                 {"rgb565 3x3", rgb565, 3, 3},
                 {"rgb565 big-endian 3x3", rgb565Big, 3, 3},
                 {"bgr233 3x3", BGR233Format, 3, 3},
                 {"bgr233 4x3", BGR233Format, 4, 3}};
    PixelFormat frameFormat;  // 32 bits, BGRX in memory on this host
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TranslateSetup setup = chooseTranslation(frameFormat, c.format);
        ASSERT_TRUE(setup.ok);
        const Frame f = noiseFrame(c.w, c.h);
        std::vector<uint8_t> expected(setup.translation.rectBytes(c.w, c.h));
        setup.translation.translate(&setup.translation.tables, setup.translation.input, setup.translation.output,
                                    f.px.data(), expected.data(), static_cast<ptrdiff_t>(f.stride), c.w, c.h);
        TightEncoderState st;
        TightViewerFormat fmt{c.format.depth, c.format.redMax, c.format.greenMax, c.format.blueMax, &setup.translation};
        std::vector<uint8_t> update;
        TightResult r = encodeRectTight(st, f.rect(), 100, fmt, update);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.rects, 1);
        ASSERT_GE(update.size(), 13u);
        ASSERT_EQ(update[12], 0x00);
        std::vector<uint8_t> data(update.begin() + 13, update.end());
        if (expected.size() >= 12) {
            // Compact length, then a deflate stream ending in a sync flush.
            size_t at = 0, len = 0;
            for (int shift = 0; at < 3; shift += 7) {
                const uint8_t b = data[at++];
                len |= size_t(b & (at == 3 ? 0xFF : 0x7F)) << shift;
                if (!(b & 0x80) || at == 3) break;
            }
            ASSERT_EQ(data.size(), at + len);
            std::vector<uint8_t> out(expected.size() + 16);
            z_stream zs{};
            ASSERT_EQ(inflateInit(&zs), Z_OK);
            zs.next_in = data.data() + at;
            zs.avail_in = static_cast<uInt>(len);
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            inflate(&zs, Z_SYNC_FLUSH);
            out.resize(out.size() - zs.avail_out);
            inflateEnd(&zs);
            data = out;
        }
        EXPECT_EQ(data, expected);
    }
}

// A buffer that grows starts black: no byte of it is ever uninitialised.
TEST(TightEncoder, GrownBufferStartsZeroed) {
    TightBuffer b;
    ASSERT_TRUE(b.reserve(16, [](void* p, size_t n) {
        void* q = std::realloc(p, n);
        if (q) std::memset(q, 0xCD, n);  // what fresh heap memory may hold
        return q;
    }));
    for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b.data()[i], 0) << i;
}

// Encoded in place into an update (frame pixels read where they lie, JPEG
// written straight into the update's room, flushed as it fills) the stream is
// byte for byte the one built in a vector, bands included in the header's count.
TEST(TightEncoder, InPlaceIntoAnUpdateGivesTheSameBytes) {
    struct Case {
        int w, h;
        bool photo;
        size_t capacity;     // the update buffer's size
        uint32_t maxLength;  // Tight data limit (bands below it)
    } cases[] = {
            {1, 1, true, 4096, kTightMaxCompactLength},
            {4, 1, false, 4096, kTightMaxCompactLength},
            {8, 8, false, 4096, kTightMaxCompactLength},
            {64, 48, true, 1 << 20, kTightMaxCompactLength},
            {200, 150, true, 1 << 20, kTightMaxCompactLength},
            {320, 240, false, 1 << 20, kTightMaxCompactLength},
            {160, 120, true, 1 << 20, 1500},
            {200, 150, true, 3000, kTightMaxCompactLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " capacity " << c.capacity << " limit " << c.maxLength);
        // A frame larger than the rectangle, top-down and tightly packed.
        const int fw = c.w + 24, fh = c.h + 16, rx = 16, ry = 8;
        const Frame f = c.photo ? photoFrame(fw, fh, 5) : noiseFrame(fw, fh);
        std::vector<uint8_t> packed(size_t(fw) * fh * 4);
        for (int y = 0; y < fh; ++y) std::memcpy(&packed[size_t(y) * fw * 4], &f.px[y * f.stride], size_t(fw) * 4);

        TightEncoderState ref;
        ref.maxDataLength = c.maxLength;
        std::vector<uint8_t> expected;
        const TightPixels rect{&packed[(size_t(ry) * fw + rx) * 4], size_t(fw) * 4, rx, ry, c.w, c.h};
        const TightResult want = encodeRectTight(ref, rect, 100, {}, expected);
        ASSERT_TRUE(want.ok);

        TightRectEncoder enc;
        enc.state.maxDataLength = c.maxLength;
        std::vector<uint8_t> buffer(c.capacity), sent;
        int fill = 0;
        buffer[0] = 0, buffer[1] = 0, buffer[2] = 0, buffer[3] = 1;  // an update of one rectangle
        fill = 4;
        UpdateBuffer update(
                buffer, fill,
                [&] {
                    sent.insert(sent.end(), buffer.begin(), buffer.begin() + fill);
                    fill = 0;
                },
                true);
        PixelFormat format;  // the frame's own: 32 bits, depth 24
        FramePixelSource pixels(topDownView(packed.data(), fw, fh), nullptr, format);
        ViewerStats stats;
        ASSERT_TRUE(enc.writeRect({rx, ry, c.w, c.h}, update, {format, 100, pixels, stats}));
        sent.insert(sent.end(), buffer.begin(), buffer.begin() + fill);
        ASSERT_GE(sent.size(), 4u);
        EXPECT_EQ(load16(sent.data() + 2), unsigned(want.rects));
        EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 4, sent.end()), expected);
        EXPECT_EQ(stats.rectsByEncoding[kEncodingTight], want.rects);
        EXPECT_EQ(stats.bytesByEncoding[kEncodingTight], int64_t(expected.size()));
    }
}
