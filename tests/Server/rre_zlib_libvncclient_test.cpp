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
#include "Server/rfb_log.h"
#include "Server/rre_encoder.h"
#include "Server/zlib_encoder.h"

namespace zev::test {
namespace {

// The frame in the server's own 32-bit format (the viewer's here too).
class FrameSource : public server::PixelSource {
public:
    FrameSource(int w, int h) : w_(w), px_(size_t(w) * h * 4) {}
    void paint(unsigned seed) {
        std::mt19937 rng(seed);
        const int h = int(px_.size() / 4 / size_t(w_));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w_; ++x) {
                uint32_t v = 0x305070 + seed;
                if (x > w_ * 3 / 4 && y < h / 4)
                    v = rng() & 0xFFFFFF;
                else if ((x / 11 + y / 6) % 3 == 0)
                    v = 0xE0D0B0;
                else if (rng() % 89 == 0)
                    v = rng() & 0xFFFFFF;
                std::memcpy(&px_[(size_t(y) * w_ + x) * 4], &v, 4);
            }
    }
    uint8_t channel(int x, int y, int c) const { return px_[(size_t(y) * w_ + x) * 4 + size_t(2 - c)]; }
    bool readPixels(uint8_t* dst, int x, int y, int w, int h) override {
        for (int row = 0; row < h; ++row)
            std::memcpy(dst + size_t(row) * w * 4, &px_[(size_t(y + row) * w_ + x) * 4], size_t(w) * 4);
        return true;
    }
    bool readFramePixels(uint8_t* dst, int x, int y, int w, int h) override { return readPixels(dst, x, y, w, h); }
    const server::PixelTranslation* translation() const override { return nullptr; }

private:
    int w_;
    std::vector<uint8_t> px_;
};

struct Case {
    const char* name;
    int32_t encoding;
};

class LibvncclientDecodes : public ::testing::TestWithParam<Case> {};

TEST_P(LibvncclientDecodes, TheEncodersPicturesExactly) {
    const int w = 300, h = 200;
    FrameSource src(w, h);
    LibVncViewer viewer(w, h, 24);
    std::unique_ptr<server::Encoder> enc;
    if (GetParam().encoding == 6)
        enc = std::make_unique<server::ZlibEncoder>();
    else
        enc = std::make_unique<server::RreEncoder>(GetParam().encoding == 4);
    server::PixelFormat format;  // the server's 32-bit format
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
        EXPECT_GT(stats.rectsByEncoding[GetParam().encoding].load(), 0);
        ASSERT_TRUE(viewer.handleUpdate(bytes, int(enc->rectCount(w, h)))) << "seed " << seed;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(viewer.channel(x, y, c), src.channel(x, y, c)) << x << "," << y << " seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoders, LibvncclientDecodes,
                         ::testing::Values(Case{"RRE", 2}, Case{"CoRRE", 4}, Case{"Zlib", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zev::test

#endif  // ZEV_HAVE_LIBVNCCLIENT
