// Cross-check: an independent viewer library (libvncclient) decodes what the
// RRE, CoRRE and Zlib encoders produce, exactly.
#ifdef ZEV_HAVE_LIBVNCCLIENT

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Server/encoder.h"
#include "Server/libvnc_viewer.h"
#include "Server/rre_encoder.h"
#include "Server/viewer_stats.h"
#include "Server/zlib_encoder.h"

namespace zev::test {
namespace {

// A picture already in the viewer's format: B bytes a pixel.
class FrameSource : public server::PixelSource {
public:
    FrameSource(int w, int h, int bytesPerPixel) : w_(w), h_(h), B_(bytesPerPixel), px_(size_t(w) * h * B_) {}
    void paint(unsigned seed) {
        std::mt19937 rng(seed);
        const uint32_t mask = B_ == 4 ? 0xFFFFFF : (1u << (8 * B_)) - 1;
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x) {
                uint32_t v = (0x305070 + seed) & mask;
                if (x > w_ * 3 / 4 && y < h_ / 4)
                    v = rng() & mask;
                else if ((x / 11 + y / 6) % 3 == 0)
                    v = 0xE0D0B0 & mask;
                else if (rng() % 89 == 0)
                    v = rng() & mask;
                std::memcpy(&px_[(size_t(y) * w_ + x) * B_], &v, size_t(B_));
            }
    }
    uint32_t pixel(int x, int y) const {
        uint32_t v = 0;
        std::memcpy(&v, &px_[(size_t(y) * w_ + x) * B_], size_t(B_));
        return v;
    }
    bool readPixels(uint8_t* dst, int x, int y, int w, int h) override {
        for (int row = 0; row < h; ++row)
            std::memcpy(dst + size_t(row) * w * B_, &px_[(size_t(y + row) * w_ + x) * B_], size_t(w) * B_);
        return true;
    }
    bool readFramePixels(uint8_t*, int, int, int, int) override { return false; }
    const server::PixelTranslation* translation() const override { return nullptr; }

private:
    int w_, h_, B_;
    std::vector<uint8_t> px_;
};

struct Case {
    const char* name;
    int32_t encoding;
    int bpp;
};

class LibvncclientDecodes : public ::testing::TestWithParam<Case> {};

TEST_P(LibvncclientDecodes, TheEncodersPicturesExactly) {
    const Case& c = GetParam();
    const int w = 300, h = 200;
    FrameSource src(w, h, c.bpp / 8);
    LibVncViewer viewer(w, h, 24);
    server::PixelFormat format;  // the server's 32-bit format, or
    if (c.bpp == 16) {           // RGB565
        viewer.useFormat(16, 16, 31, 63, 31, 11, 5, 0);
        format.bitsPerPixel = 16, format.depth = 16;
        format.redMax = 31, format.greenMax = 63, format.blueMax = 31;
        format.redShift = 11, format.greenShift = 5, format.blueShift = 0;
    } else if (c.bpp == 8) {  // BGR233
        viewer.useFormat(8, 8, 7, 7, 3, 0, 3, 6);
        format.bitsPerPixel = 8, format.depth = 8;
        format.redMax = 7, format.greenMax = 7, format.blueMax = 3;
        format.redShift = 0, format.greenShift = 3, format.blueShift = 6;
    }
    std::unique_ptr<server::Encoder> enc;
    if (c.encoding == 6)
        enc = std::make_unique<server::ZlibEncoder>();
    else
        enc = std::make_unique<server::RreEncoder>(c.encoding == 4);
    // Two updates: the Zlib stream carries on from the first into the second.
    for (unsigned seed : {1u, 2u}) {
        src.paint(seed);
        std::vector<uint8_t> buf(1 << 20), bytes;
        int fill = 0;
        server::UpdateBuffer update(
                buf, fill, [&] { bytes.insert(bytes.end(), buf.begin(), buf.begin() + fill); }, false);
        server::ViewerStats stats{};
        ASSERT_TRUE(enc->writeRect({0, 0, w, h}, update, {format, 100, src, stats}));
        bytes.insert(bytes.end(), buf.begin(), buf.begin() + fill);
        EXPECT_GT(stats.rectsByEncoding[c.encoding].load(), 0);
        ASSERT_TRUE(viewer.handleUpdate(bytes, int(enc->rectCount(w, h)))) << "seed " << seed;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(viewer.pixel(x, y), src.pixel(x, y)) << x << "," << y << " seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, LibvncclientDecodes,
                         ::testing::Values(Case{"RRE_32", 2, 32}, Case{"RRE_16", 2, 16}, Case{"RRE_8", 2, 8},
                                           Case{"CoRRE_32", 4, 32}, Case{"CoRRE_16", 4, 16}, Case{"CoRRE_8", 4, 8},
                                           Case{"Zlib_32", 6, 32}, Case{"Zlib_16", 6, 16}, Case{"Zlib_8", 6, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zev::test

#endif  // ZEV_HAVE_LIBVNCCLIENT
