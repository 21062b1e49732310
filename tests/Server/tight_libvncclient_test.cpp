// Cross-check: an independent viewer library (libvncclient) decodes what the
// Tight encoder produces, fed through a socket pair as a FramebufferUpdate.
#ifdef ZEV_HAVE_LIBVNCCLIENT

#include <gtest/gtest.h>
#include <rfb/rfbclient.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <zlib.h>
#include "Server/libvnc_viewer.h"
#include "Server/tight_encoder.h"
#include "gateway/tight_decoder.h"

using namespace zev::server;
using zev::test::LibVncViewer;

namespace {

// Server-format frame: smooth gradients with noise.
std::vector<uint8_t> makeFrame(int w, int h, int noise, unsigned seed) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> n(-noise, noise);
    auto c = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
            p[2] = c(x * 255 / w + n(rng));
            p[1] = c(y * 255 / h + n(rng));
            p[0] = c(128 + static_cast<int>(50 * std::sin(x * 0.07)) + n(rng));
            p[3] = 0;
        }
    return px;
}

// Mean absolute error per channel between the frame and the viewer's picture.
double meanError(const std::vector<uint8_t>& px, int w, int h, const LibVncViewer& v) {
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(px[(static_cast<size_t>(y) * w + x) * 4 + (2 - c)] - v.channel(x, y, c));
    return sum / (w * h * 3.0);
}

}  // namespace

TEST(TightLibvncclient, DecodesJpegRectangles) {
    const int w = 200, h = 150;
    LibVncViewer viewer(w, h, 24);
    TightEncoderState st;
    for (int quality : {100, 55, 5}) {
        auto px = makeFrame(w, h, 8, static_cast<unsigned>(quality));
        std::vector<uint8_t> update;
        TightResult r = encodeRectTight(st, {px.data(), w * 4u, 0, 0, w, h}, quality, {}, update);
        ASSERT_TRUE(r.ok);
        ASSERT_TRUE(viewer.handleUpdate(update, r.rects)) << "quality " << quality;
        EXPECT_LE(meanError(px, w, h, viewer), quality == 5 ? 16.0 : 5.0) << "quality " << quality;
    }
}

TEST(TightLibvncclient, DecodesFullColourOnOneContinuedStream) {
    for (int depth : {24, 32}) {  // packed three bytes, then four bytes per pixel
        SCOPED_TRACE(depth);
        const int w = 8, h = 8;
        LibVncViewer viewer(w, h, depth);
        TightEncoderState st;
        TightViewerFormat fmt;
        fmt.depth = depth;
        for (unsigned i = 0; i < 3; ++i) {
            auto px = makeFrame(w, h, 100, 40 + i);
            std::vector<uint8_t> update;
            TightResult r = encodeRectTight(st, {px.data(), w * 4u, 0, 0, w, h}, 100, fmt, update);
            ASSERT_TRUE(r.ok);
            ASSERT_EQ(update[12], 0x00);  // full colour
            ASSERT_TRUE(viewer.handleUpdate(update, r.rects));
            EXPECT_EQ(meanError(px, w, h, viewer), 0.0) << "rectangle " << i;
        }
    }
}

TEST(TightLibvncclient, DecodesSplitBandsAsOneUpdate) {
    const int w = 120, h = 96;
    LibVncViewer viewer(w, h, 24);
    TightEncoderState st;
    st.maxDataLength = 3000;
    auto px = makeFrame(w, h, 8, 9);
    std::vector<uint8_t> update;
    TightResult r = encodeRectTight(st, {px.data(), w * 4u, 0, 0, w, h}, 100, {}, update);
    ASSERT_TRUE(r.ok);
    ASSERT_GE(r.rects, 2);
    ASSERT_TRUE(viewer.handleUpdate(update, r.rects));
    EXPECT_LE(meanError(px, w, h, viewer), 5.0);
}

// Our viewer-side decoder reads the forms our encoder never sends (fill,
// palette, gradient) exactly as libvncclient does.
TEST(TightLibvncclient, AgreesWithOurDecoderOnEveryForm) {
    const int w = 12, h = 5;
    std::vector<uint8_t> src(w * h * 3);
    std::mt19937 rng(11);
    for (auto& b : src) b = static_cast<uint8_t>(rng() % 40 + 100);
    z_stream zs{};
    deflateInit(&zs, 6);
    auto deflated = [&](const std::vector<uint8_t>& in) {
        std::vector<uint8_t> out(in.size() + 64);
        zs.next_in = const_cast<Bytef*>(in.data());
        zs.avail_in = static_cast<uInt>(in.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, Z_SYNC_FLUSH);
        out.resize(out.size() - zs.avail_out);
        std::vector<uint8_t> b;
        uint32_t n = static_cast<uint32_t>(out.size());
        b.push_back(static_cast<uint8_t>((n & 0x7F) | (n > 127 ? 0x80 : 0)));
        if (n > 127) b.push_back(static_cast<uint8_t>(n >> 7));
        b.insert(b.end(), out.begin(), out.end());
        return b;
    };
    std::vector<uint8_t> indices(w * h);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i * 7 % 5);
    std::vector<uint8_t> bitmap(((w + 7) / 8) * h);
    for (size_t i = 0; i < bitmap.size(); ++i) bitmap[i] = static_cast<uint8_t>(0x5A ^ i);

    std::vector<std::vector<uint8_t>> payloads;
    payloads.push_back({0x80, 200, 100, 50});  // fill
    {
        std::vector<uint8_t> p{0x40, 0x01, 0x04, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
        auto d = deflated(indices);
        p.insert(p.end(), d.begin(), d.end());
        payloads.push_back(p);  // five-colour palette
    }
    {
        std::vector<uint8_t> p{0x40, 0x01, 0x01, 1, 2, 3, 250, 240, 230};
        p.insert(p.end(), bitmap.begin(), bitmap.end());
        payloads.push_back(p);  // two-colour bitmap, 10 bytes: sent uncompressed
    }
    {
        std::vector<uint8_t> p{0x40, 0x02};
        auto d = deflated(src);
        p.insert(p.end(), d.begin(), d.end());
        payloads.push_back(p);  // gradient
    }
    {
        std::vector<uint8_t> p{0x00};
        auto d = deflated(src);
        p.insert(p.end(), d.begin(), d.end());
        payloads.push_back(p);  // copy without an explicit filter
    }
    deflateEnd(&zs);

    LibVncViewer viewer(w, h, 24);
    zev::gateway::TightDecoder ours;
    for (size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> rect{0, 0, 0, 0, 0, w, 0, h, 0, 0, 0, 7};
        rect.insert(rect.end(), payloads[i].begin(), payloads[i].end());
        ASSERT_TRUE(viewer.handleUpdate(rect, 1));
        std::vector<uint8_t> rgb;
        zev::gateway::MemorySource in(payloads[i]);
        ASSERT_TRUE(ours.decodeRect(in, w, h, rgb)) << ours.error();
        EXPECT_EQ(in.remaining(), 0u);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(rgb[(y * w + x) * 3 + c], viewer.channel(x, y, c)) << x << "," << y << " c" << c;
    }
}

#endif  // ZEV_HAVE_LIBVNCCLIENT
